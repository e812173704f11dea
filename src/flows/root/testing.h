// The question route's prompt and schema, for their tests. Only the root module and its tests
// include this header.
#pragma once

#include <string>

#include "support/json/json.h"

namespace root::testing {

// The question prompt, trimmed.
std::string QuestionSystemPrompt();
json::Object QuestionResponseSchema();

}  // namespace root::testing
