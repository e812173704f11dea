// The host's control requests.
#include "turn/controlrequest/controlrequest.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/json/json.h"

namespace controlrequest {
namespace {

// Unlike the clarify test's helper, this one also sets a clarification overlay, so the rows show
// which requests drop it.
session::VoiceSession Busy(std::string phase) {
  session::VoiceSession s;
  s.BasePhase = std::move(phase);
  s.SearchResults = {{"a.go", 1, 2, "x", 3}, {"b.go", 1, 2, "y", 3}};
  s.ActiveSearchIndex = 1;
  s.PendingDirectiveApply = session::DirectiveApplyBatch{"core-3", 2};
  s.Clarify = session::ClarifyOverlay{"edit", "Which one?", "edit it"};
  s.FileSelectionPaths = {"src", "src/a.go"};
  s.FileSelectionIsDir = {true, false};
  s.FileSelectionIndex = 1;
  s.FileSelectionFocus = "src/a.go";
  return s;
}

// Closing the hit list also drops any pending directive batch and resets the index to 0.
void CloseHits(session::VoiceSession& w) {
  w.SearchResults.clear();
  w.ActiveSearchIndex = 0;
  w.PendingDirectiveApply.reset();
}

void CloseFiles(session::VoiceSession& w) {
  w.FileSelectionPaths.clear();
  w.FileSelectionIndex = 0;
  w.FileSelectionFocus.clear();
}

// completion_json is compared byte for byte with json::ToString, so member order and spelling
// matter. cancel_selection drops the clarification and the hit list, and returns to main only from
// selection. cancel_file_selection keeps the clarification and returns to main only from
// file_selection. Request names match case-sensitively. An unknown request gives {"success":false}
// and leaves the session untouched.
TEST(HandleTest, ControlRequests) {
  struct Row {
    const char* name;
    std::string phase;
    std::string request;
    bool handled;
    const char* completion_json;  // the completion as written on the wire
    std::function<void(session::VoiceSession&)> expect;
  };
  const Row rows[] = {
      {"cancel_clarify", "selection", "cancel_clarify", true,
       R"({"success":true,"summary":"Clarification cancelled","uiDisposition":"hidden"})",
       [](session::VoiceSession& w) { w.Clarify.reset(); }},
      {"cancel_selection in selection", "selection", "cancel_selection", true,
       R"({"success":true,"summary":"Search session closed","uiDisposition":"browse","search":{"closed":true}})",
       [](session::VoiceSession& w) {
         w.Clarify.reset();
         CloseHits(w);
         w.BasePhase = "main";
       }},
      {"cancel_selection in file selection keeps the phase", "file_selection", "cancel_selection", true,
       R"({"success":true,"summary":"Search session closed","uiDisposition":"browse","search":{"closed":true}})",
       [](session::VoiceSession& w) {
         w.Clarify.reset();
         CloseHits(w);
       }},
      {"cancel_file_selection keeps the clarification", "file_selection", "cancel_file_selection", true,
       R"({"success":true,"summary":"File selection closed","uiDisposition":"browse","fileSelection":{"closed":true}})",
       [](session::VoiceSession& w) {
         CloseFiles(w);
         w.BasePhase = "main";
       }},
      {"cancel_file_selection in selection keeps the phase", "selection", "cancel_file_selection", true,
       R"({"success":true,"summary":"File selection closed","uiDisposition":"browse","fileSelection":{"closed":true}})",
       [](session::VoiceSession& w) { CloseFiles(w); }},
      {"capitals are not a control request", "selection", "CANCEL_CLARIFY", false, R"({"success":false})",
       [](session::VoiceSession&) {}},
      {"mixed case", "selection", "Cancel_Selection", false, R"({"success":false})", [](session::VoiceSession&) {}},
      {"unknown", "main", "cancel_everything", false, R"({"success":false})", [](session::VoiceSession&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = Busy(row.phase);
    session::VoiceSession want = Busy(row.phase);
    // want starts as the same busy session and receives only the expected changes, so comparing
    // whole sessions catches any extra change Handle makes.
    row.expect(want);
    Result got = Handle(s, row.request);
    EXPECT_EQ(got.handled, row.handled);
    EXPECT_EQ(json::ToString(got.completion), row.completion_json);
    EXPECT_EQ(s, want);
  }
}

}  // namespace
}  // namespace controlrequest
