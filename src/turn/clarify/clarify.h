// Clarification rules: which routes a pending clarification may resolve to in each phase, the
// check of a completion's clarification offer against the session's phase, and the phase change
// that answering a clarification makes.
#pragma once

#include <string>
#include <string_view>

#include "support/errors/errors.h"
#include "turn/session/session.h"

namespace clarify {

// The flow whose clarification targets apply: "main", "workspace_select" or "file_select".
using BaseFlowKind = std::string;
inline constexpr std::string_view kFlowMain = "main";
inline constexpr std::string_view kFlowWorkspaceSelect = "workspace_select";
inline constexpr std::string_view kFlowFileSelect = "file_select";

// "selection" gives "workspace_select", "file_selection" gives "file_select", anything else "main".
BaseFlowKind BaseFlowKindFromPhase(std::string_view phase);

// Whether the trimmed target is allowed for the flow kind (compared with case).
bool ClarifyTargetAllowed(std::string_view kind, std::string_view target);

// No error, or "clarify requires non-empty clarifyTargetResolution" for a blank target, or
// "clarify targetResolution is not allowed for this base phase".
errors::Status ValidateClarifyTargetResolution(std::string_view kind, std::string_view target);

// ValidateClarifyTargetResolution for the flow kind of the session's phase.
errors::Status ValidateForBasePhase(std::string_view phase, std::string_view target);

// The phase change of an answered clarification, by its target (compared exactly, untrimmed):
// "workspace_select" opens the hit list, "file_select" the path list, "edit" leaves the hit list
// when in it; any other target changes nothing. The overlay itself is left for the caller.
void ApplyResolvedBasePhaseTransition(session::VoiceSession& s, std::string_view target);

}  // namespace clarify
