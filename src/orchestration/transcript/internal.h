// The transcript service's internals: inner steps the service uses and its tests may call. Only
// the transcript module and its tests include this header.
#pragma once

#include <string_view>

#include "flows/table/flows.h"

namespace transcript::internal {

// The flow of the session's phase: "selection" -> "workspace_select", "file_selection" ->
// "file_select", anything else (the empty phase included) -> "root".
flows::ID basePhaseToFlow(std::string_view phase);

}  // namespace transcript::internal
