// The root flow's internals: the question route's prompt and schema, which its tests check too. Only the root module and its tests
// include this header.
#pragma once

#include <string>

#include "support/json/json.h"

namespace root::internal {

// The question prompt, trimmed.
std::string QuestionSystemPrompt();
json::Object QuestionResponseSchema();

}  // namespace root::internal
