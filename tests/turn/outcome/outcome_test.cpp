// Folding a successful completion into the session: each rule, and the order in which an
// earlier rule hides a later one.
#include "turn/outcome/outcome.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace outcome {
namespace {

using protocol::VoiceTranscriptCompletion;
using protocol::VoiceTranscriptFileListHit;
using protocol::VoiceTranscriptFileSearchState;
using protocol::VoiceTranscriptSearchHit;
using protocol::VoiceTranscriptWorkspaceSearchState;

// A session with something in every list, so a rule that touches too much shows.
session::VoiceSession Busy(std::string phase) {
  session::VoiceSession s;
  s.BasePhase = std::move(phase);
  // Two held hits with an active index of 1, so a fold that clears the list or resets the index is
  // visible.
  s.SearchResults = {{"old.go", 7, 1, "old", 2}, {"old2.go", 8, 0, "old2", 0}};
  s.ActiveSearchIndex = 1;
  // A batch in flight, which no fold may touch.
  s.PendingDirectiveApply = session::DirectiveApplyBatch{"core-3", 2};
  s.FileSelectionPaths = {"old/a", "old/b"};
  s.FileSelectionIsDir = {true, false};
  s.FileSelectionIndex = 1;
  s.FileSelectionFocus = "old/b";
  return s;
}

// Three hits: the first path is padded with spaces to show that paths are kept as received, and
// the second lacks its last field, which folds to 0.
VoiceTranscriptWorkspaceSearchState Hits(std::optional<int64_t> active) {
  VoiceTranscriptWorkspaceSearchState st;
  st.results = {
      VoiceTranscriptSearchHit{" a.go ", 1, 2, "first", 5},
      VoiceTranscriptSearchHit{"b.go", 3, 4, "", std::nullopt},
      VoiceTranscriptSearchHit{"c.go", 5, 6, "third", 0},
  };
  st.activeIndex = active;
  return st;
}

// The folded path comes from the first field, trimmed: "  src  " becomes "src", and "src/x.go" is
// kept even though its second field is empty.
VoiceTranscriptFileSearchState Files(std::optional<int64_t> active) {
  VoiceTranscriptFileSearchState st;
  st.results = {
      VoiceTranscriptFileListHit{"  src  ", "src", true},
      VoiceTranscriptFileListHit{"src/x.go", "", false},
  };
  st.activeIndex = active;
  return st;
}

// The expected session after the search state folds: hits copied with paths as received, the index
// set, the phase "selection", and the file list left as it was.
void FoldedHits(session::VoiceSession& w, int64_t active) {
  w.SearchResults = {{" a.go ", 1, 2, "first", 5}, {"b.go", 3, 4, "", 0}, {"c.go", 5, 6, "third", 0}};
  w.ActiveSearchIndex = active;
  w.BasePhase = "selection";
}

// The expected session after a path list folds: paths trimmed, focus set to the path at the active
// index, search hits cleared and the phase "file_selection".
void FoldedFiles(session::VoiceSession& w, int64_t active) {
  w.FileSelectionPaths = {"src", "src/x.go"};
  w.FileSelectionIsDir = {true, false};
  w.FileSelectionIndex = active;
  w.FileSelectionFocus = w.FileSelectionPaths[static_cast<size_t>(active)];
  w.BasePhase = "file_selection";
  w.SearchResults.clear();
  w.ActiveSearchIndex = 0;
}

// Empties the file list, leaving phase and search hits to the caller.
void NoFiles(session::VoiceSession& w) {
  w.FileSelectionPaths.clear();
  w.FileSelectionIsDir.clear();
  w.FileSelectionIndex = 0;
  w.FileSelectionFocus.clear();
}

TEST(ApplyTest, Rules) {
  struct Row {
    const char* name;
    std::string phase;
    std::function<void(VoiceTranscriptCompletion&)> completion;
    std::function<void(session::VoiceSession&)> expect;
  };
  // A completion carrying a clarification offer together with both lists, so a stored offer
  // visibly stops the lists from folding.
  auto offer = [](std::string target, std::string summary) {
    return [target, summary](VoiceTranscriptCompletion& c) {
      c.summary = summary;
      c.clarify = protocol::VoiceTranscriptClarifyOffer{target};
      c.search = Hits(1);
      c.fileSelection = Files(1);
    };
  };
  // An offer counts only with a non-blank summary and target on a successful completion. A stored
  // offer keeps the target as received, trims the summary, adds Apply's third argument and folds
  // nothing else. A phase that refuses the offer leaves the session unchanged. An offer that does
  // not count lets the search state fold, even in a failed completion. Any activeIndex below 0, at
  // or past the count, or absent becomes 0.
  const Row rows[] = {
      // Rule 2: a clarification offer.
      {"offer allowed in selection is stored and hides the lists", "selection", offer(" edit ", "  Which one?  "),
       [](session::VoiceSession& w) { w.Clarify = session::ClarifyOverlay{" edit ", "Which one?", "rename it"}; }},
      {"offer refused by its phase folds nothing at all", "main", offer("edit", "Which one?"),
       [](session::VoiceSession&) {}},
      {"offer with a blank summary is no offer: the search state folds", "main", offer("edit", "  "),
       [](session::VoiceSession& w) { FoldedHits(w, 1); }},
      {"offer with a blank target is no offer", "main", offer(" ", "Which one?"),
       [](session::VoiceSession& w) { FoldedHits(w, 1); }},
      {"offer in a failed completion is no offer", "main",
       [offer](VoiceTranscriptCompletion& c) {
         offer("question", "Which one?")(c);
         c.success = false;
       },
       [](session::VoiceSession& w) { FoldedHits(w, 1); }},
      {"offer allowed in file selection is stored, untrimmed target", "file_selection", offer("move\t", "Where to?"),
       [](session::VoiceSession& w) { w.Clarify = session::ClarifyOverlay{"move\t", "Where to?", "rename it"}; }},
      // Rule 3: search results.
      {"search results win over a file list; paths as received", "file_selection",
       [](VoiceTranscriptCompletion& c) {
         // Search results take precedence over a path list in the same completion.
         c.search = Hits(2);
         c.fileSelection = Files(1);
       },
       [](session::VoiceSession& w) { FoldedHits(w, 2); }},
      {"activeIndex past the end gives 0", "main", [](VoiceTranscriptCompletion& c) { c.search = Hits(5); },
       [](session::VoiceSession& w) { FoldedHits(w, 0); }},
      {"activeIndex equal to the count gives 0", "main", [](VoiceTranscriptCompletion& c) { c.search = Hits(3); },
       [](session::VoiceSession& w) { FoldedHits(w, 0); }},
      {"activeIndex -1 gives 0", "main", [](VoiceTranscriptCompletion& c) { c.search = Hits(-1); },
       [](session::VoiceSession& w) { FoldedHits(w, 0); }},
      {"absent activeIndex gives 0", "main", [](VoiceTranscriptCompletion& c) { c.search = Hits(std::nullopt); },
       [](session::VoiceSession& w) { FoldedHits(w, 0); }},
      // Rule 4: a closed or empty search.
      {"noHits in file selection returns to main and keeps the path list", "file_selection",
       [](VoiceTranscriptCompletion& c) {
         // A search with noHits clears the hits and returns to main, and the path list it carries
         // is not folded, so the held file list stays.
         c.search.emplace().noHits = true;
         c.fileSelection = Files(0);
       },
       [](session::VoiceSession& w) {
         w.SearchResults.clear();
         w.ActiveSearchIndex = 0;
         w.BasePhase = "main";
       }},
      {"closed search", "selection", [](VoiceTranscriptCompletion& c) { c.search.emplace().closed = true; },
       [](session::VoiceSession& w) {
         w.SearchResults.clear();
         w.ActiveSearchIndex = 0;
         w.BasePhase = "main";
       }},
      // Rule 5: nothing more.
      {"no states at all", "selection", [](VoiceTranscriptCompletion&) {}, [](session::VoiceSession&) {}},
      {"a bare search state alone changes nothing", "selection",
       [](VoiceTranscriptCompletion& c) { c.search.emplace(); }, [](session::VoiceSession&) {}},
      {"a bare search state without flags does not stop the folding", "main",
       [](VoiceTranscriptCompletion& c) {
         // A search state with no results and no flags is passed over, so the path list still
         // folds.
         c.search.emplace();
         c.fileSelection = Files(1);
       },
       [](session::VoiceSession& w) { FoldedFiles(w, 1); }},
      // Rule 6: a path list.
      {"path list, paths trimmed", "selection", [](VoiceTranscriptCompletion& c) { c.fileSelection = Files(1); },
       [](session::VoiceSession& w) { FoldedFiles(w, 1); }},
      {"path list with activeIndex out of range", "main", [](VoiceTranscriptCompletion& c) { c.fileSelection = Files(2); },
       [](session::VoiceSession& w) { FoldedFiles(w, 0); }},
      {"path results win over the closed flag", "main",
       [](VoiceTranscriptCompletion& c) {
         // Results in a path list are folded even when it is flagged closed.
         c.fileSelection = Files(1);
         c.fileSelection->closed = true;
       },
       [](session::VoiceSession& w) { FoldedFiles(w, 1); }},
      // Rule 7: a closed or empty path list.
      {"closed path list", "file_selection",
       [](VoiceTranscriptCompletion& c) { c.fileSelection.emplace().closed = true; },
       [](session::VoiceSession& w) {
         // A closed or hitless path list clears only the file list and returns to main; search
         // hits are kept.
         NoFiles(w);
         w.BasePhase = "main";
       }},
      {"path list without hits", "selection", [](VoiceTranscriptCompletion& c) { c.fileSelection.emplace().noHits = true; },
       [](session::VoiceSession& w) {
         NoFiles(w);
         w.BasePhase = "main";
       }},
      // Rule 8: an empty path list without flags.
      {"empty path list opens the file phase empty", "selection",
       [](VoiceTranscriptCompletion& c) { c.fileSelection.emplace(); },
       [](session::VoiceSession& w) {
         // An empty path list without flags clears both lists and enters the file phase with
         // nothing in it.
         NoFiles(w);
         w.SearchResults.clear();
         w.ActiveSearchIndex = 0;
         w.BasePhase = "file_selection";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VoiceTranscriptCompletion c;
    // Every row starts from a successful completion with a summary, and each row adds or overrides
    // states.
    c.success = true;
    c.summary = "done";
    c.uiDisposition = "browse";
    row.completion(c);
    session::VoiceSession s = Busy(row.phase);
    // The expected session is the same Busy start with the row's changes applied, so equality also
    // checks that nothing else moved.
    session::VoiceSession want = Busy(row.phase);
    row.expect(want);
    // "rename it" is the text stored as the overlay's third field when an offer is kept.
    Apply(&s, c, "rename it");
    EXPECT_EQ(s, want);
    EXPECT_TRUE(s.PendingDirectiveApply.has_value()) << "folding never drops the batch in flight";
  }
  // A null session must be accepted; the test only needs the call to return.
  Apply(nullptr, VoiceTranscriptCompletion{}, "");
}

// What each hit covered is not on the wire: the folding takes it from the hits the turn found,
// else from the session's own hits for a list shown again, entry by entry where the completion
// shows that very hit.
TEST(ApplyTest, HitsKeepWhatTheyCoveredWhenFound) {
  using session::FoundState;
  // Builds a held or found hit with its found state and covered text; the shown counterpart below
  // carries only the wire fields.
  auto hit = [](std::string path, FoundState state, std::string found) {
    session::SearchHit h{std::move(path), 1, 2, "pv", 3};
    h.State = state;
    h.Found = std::move(found);
    return h;
  };
  auto shown = [](std::string path) {
    return protocol::VoiceTranscriptSearchHit{std::move(path), 1, 2, "pv", 3};
  };
  struct Row {
    const char* name;
    std::vector<session::SearchHit> held;
    std::vector<session::SearchHit> found;
    std::vector<protocol::VoiceTranscriptSearchHit> results;
    std::vector<session::SearchHit> want;
  };
  // Hits found this turn replace what the session held outright. Without them, each shown entry
  // takes state and text from the held entry when it shows the same hit, here the same path in the
  // same place. A shown /z against a held /a gets kUnknown and an empty text.
  const Row rows[] = {
      {"the turn's hits", {hit("/old", FoundState::kKnown, "old")}, {hit("/a", FoundState::kKnown, "abc")},
       {shown("/a")}, {hit("/a", FoundState::kKnown, "abc")}},
      {"a list shown again keeps its own", {hit("/a", FoundState::kDeleted, ""), hit("/b", FoundState::kKnown, "b")},
       {}, {shown("/a"), shown("/b")}, {hit("/a", FoundState::kDeleted, ""), hit("/b", FoundState::kKnown, "b")}},
      {"an entry that shows another hit knows nothing", {hit("/a", FoundState::kKnown, "abc")}, {},
       {shown("/z")}, {hit("/z", FoundState::kUnknown, "")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s;
    s.SearchResults = row.held;
    s.HitsFound = row.found;
    protocol::VoiceTranscriptCompletion c;
    c.success = true;
    c.search = protocol::VoiceTranscriptWorkspaceSearchState{.results = row.results, .activeIndex = 0};
    Apply(&s, c, "");
    EXPECT_EQ(s.SearchResults, row.want);
    // The fold uses up the turn's found hits.
    EXPECT_TRUE(s.HitsFound.empty());
  }
}

}  // namespace
}  // namespace outcome
