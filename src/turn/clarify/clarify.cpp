// Clarification rules.
#include "turn/clarify/clarify.h"

#include <array>

#include "support/text/text.h"

namespace clarify {

// Phases are compared exactly, untrimmed: "Selection" or " selection" gives "main".
BaseFlowKind BaseFlowKindFromPhase(std::string_view phase) {
  if (phase == session::kBasePhaseSelection) return BaseFlowKind(kFlowWorkspaceSelect);
  if (phase == session::kBasePhaseFileSelection) return BaseFlowKind(kFlowFileSelect);
  return BaseFlowKind(kFlowMain);
}

// Only the target is trimmed; the kind is compared exactly, and a kind outside the three flows
// allows no target at all. For example, "edit" is allowed only from the hit list, and "open" only
// from the path list.
bool ClarifyTargetAllowed(std::string_view kind, std::string_view target) {
  static constexpr std::array<std::string_view, 3> kMainTargets{"question", "file_select", "workspace_select"};
  static constexpr std::array<std::string_view, 1> kWorkspaceTargets{"edit"};
  static constexpr std::array<std::string_view, 5> kFileTargets{"move", "open", "rename", "create_file",
                                                                "create_folder"};
  const std::string_view t = text::TrimSpace(target);
  auto in = [t](const auto& list) {
    for (auto v : list) {
      if (v == t) return true;
    }
    return false;
  };
  if (kind == kFlowMain) return in(kMainTargets);
  if (kind == kFlowWorkspaceSelect) return in(kWorkspaceTargets);
  if (kind == kFlowFileSelect) return in(kFileTargets);
  return false;
}

errors::Status ValidateClarifyTargetResolution(std::string_view kind, std::string_view target) {
  // The blank check runs first, so a target of only white space gets the "non-empty" message
  // rather than "not allowed".
  if (text::IsBlank(target)) return errors::Fail("clarify requires non-empty clarifyTargetResolution");
  if (!ClarifyTargetAllowed(kind, target)) {
    return errors::Fail("clarify targetResolution is not allowed for this base phase");
  }
  return {};
}

errors::Status ValidateForBasePhase(std::string_view phase, std::string_view target) {
  return ValidateClarifyTargetResolution(BaseFlowKindFromPhase(phase), target);
}

// Each branch clears the list state of the flow being left. Opening the hit list drops the path
// list and its focus. Opening the path list, or leaving the hit list, drops the hits and any
// in-flight apply batch. "edit" from any phase but the hit list leaves everything as it is.
void ApplyResolvedBasePhaseTransition(session::VoiceSession& s, std::string_view target) {
  if (target == kFlowWorkspaceSelect) {
    s.BasePhase = session::kBasePhaseSelection;
    s.FileSelectionPaths.clear();
    s.FileSelectionIndex = 0;
    s.FileSelectionFocus.clear();
  } else if (target == kFlowFileSelect) {
    s.BasePhase = session::kBasePhaseFileSelection;
    s.SearchResults.clear();
    s.ActiveSearchIndex = 0;
    s.PendingDirectiveApply.reset();
  } else if (target == "edit" && s.BasePhase == session::kBasePhaseSelection) {
    s.BasePhase = session::kBasePhaseMain;
    s.SearchResults.clear();
    s.ActiveSearchIndex = 0;
    s.PendingDirectiveApply.reset();
  }
}

}  // namespace clarify
