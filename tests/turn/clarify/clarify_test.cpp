// Clarification targets by phase, the offer check, and the phase change of an answer.
#include "turn/clarify/clarify.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace clarify {
namespace {

// Only the exact lowercase phase names map to their own flows; empty, differently cased or unknown
// phases all fall back to main.
TEST(ClarifyTest, FlowKindFromPhase) {
  struct Row {
    const char* phase;
    const char* want;
  };
  const Row rows[] = {
      {"selection", "workspace_select"}, {"file_selection", "file_select"}, {"main", "main"},
      {"", "main"},                      {"Selection", "main"},             {"other", "main"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phase);
    EXPECT_EQ(BaseFlowKindFromPhase(row.phase), row.want);
  }
}

// The target is trimmed before checking, but kind and target are matched case-sensitively. A blank
// target gives the blank message even for an unknown kind, so blankness is checked before the
// kind. ClarifyTargetAllowed is expected to agree with the validator on every row.
TEST(ClarifyTest, ValidateTargets) {
  constexpr const char* kBlank = "clarify requires non-empty clarifyTargetResolution";
  constexpr const char* kRefused = "clarify targetResolution is not allowed for this base phase";
  struct Row {
    const char* kind;
    const char* target;
    const char* want;  // "" when allowed
  };
  const Row rows[] = {
      {"main", "question", ""},
      {"main", "file_select", ""},
      {"main", " workspace_select\t", ""},
      {"main", "edit", kRefused},
      {"main", "Question", kRefused},
      {"workspace_select", "edit", ""},
      {"workspace_select", "question", kRefused},
      {"file_select", "move", ""},
      {"file_select", "open", ""},
      {"file_select", "rename", ""},
      {"file_select", "create_file", ""},
      {"file_select", "create_folder", ""},
      {"file_select", "edit", kRefused},
      {"other", "question", kRefused},
      {"main", "", kBlank},
      {"other", "  \n", kBlank},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " / " + row.target);
    EXPECT_EQ(ClarifyTargetAllowed(row.kind, row.target), std::string(row.want).empty());
    errors::Status got = ValidateClarifyTargetResolution(row.kind, row.target);
    if (std::string(row.want).empty()) {
      EXPECT_TRUE(got.has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), row.want);
    }
  }
  // By phase: "edit" belongs to the hit list only.
  EXPECT_TRUE(ValidateForBasePhase("selection", "edit").has_value());
  EXPECT_FALSE(ValidateForBasePhase("main", "edit").has_value());
  EXPECT_FALSE(ValidateForBasePhase("", "edit").has_value());
}

// Fills both the hit list and the file selection, so any field a transition clears shows up when
// whole sessions are compared.
session::VoiceSession Busy(std::string phase) {
  session::VoiceSession s;
  s.BasePhase = std::move(phase);
  s.SearchResults = {{"a.go", 1, 2, "x", 3}, {"b.go", 4, 5, "y", 6}};
  s.ActiveSearchIndex = 1;
  s.PendingDirectiveApply = session::DirectiveApplyBatch{"core-3", 2};
  s.FileSelectionPaths = {"src", "src/a.go"};
  s.FileSelectionIsDir = {true, false};
  s.FileSelectionIndex = 1;
  s.FileSelectionFocus = "src/a.go";
  return s;
}

// Each row starts the expected session from an identical Busy one and changes only what the
// transition should touch. EXPECT_EQ on the whole session then also proves that nothing else
// moved. Unlike validation, the target here is not trimmed, and targets without a transition leave
// the session as it was.
TEST(ClarifyTest, ResolvedTransition) {
  struct Row {
    const char* name;
    std::string phase;
    std::string target;
    std::function<void(session::VoiceSession&)> expect;
  };
  const Row rows[] = {
      {"workspace_select opens the hit list", "main", "workspace_select",
       [](session::VoiceSession& w) {
         w.BasePhase = "selection";
         w.FileSelectionPaths.clear();
         w.FileSelectionIndex = 0;
         w.FileSelectionFocus.clear();
       }},
      {"file_select opens the path list", "main", "file_select",
       [](session::VoiceSession& w) {
         w.BasePhase = "file_selection";
         w.SearchResults.clear();
         w.ActiveSearchIndex = 0;
         w.PendingDirectiveApply.reset();
       }},
      {"edit leaves the hit list", "selection", "edit",
       [](session::VoiceSession& w) {
         w.BasePhase = "main";
         w.SearchResults.clear();
         w.ActiveSearchIndex = 0;
         w.PendingDirectiveApply.reset();
       }},
      {"edit in main changes nothing", "main", "edit", [](session::VoiceSession&) {}},
      {"targets are not trimmed", "main", " file_select", [](session::VoiceSession&) {}},
      {"other targets change nothing", "selection", "rename", [](session::VoiceSession&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = Busy(row.phase);
    session::VoiceSession want = Busy(row.phase);
    row.expect(want);
    ApplyResolvedBasePhaseTransition(s, row.target);
    EXPECT_EQ(s, want);
  }
}

}  // namespace
}  // namespace clarify
