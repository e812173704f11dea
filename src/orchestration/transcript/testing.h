// The transcript service's inner steps, for their tests. Only the transcript module and its
// tests include this header.
#pragma once

#include <string_view>

#include "flows/table/flows.h"

namespace transcript::testing {

// The flow of the session's phase: "selection" -> "workspace_select", "file_selection" ->
// "file_select", anything else (the empty phase included) -> "root".
flows::ID basePhaseToFlow(std::string_view phase);

}  // namespace transcript::testing
