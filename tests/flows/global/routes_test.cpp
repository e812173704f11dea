// Tests of the shared route handlers: control and irrelevant in each flow, the two searches with
// a scripted search engine (handled, declined, failing, absent), the miss completions of each
// flow, and the session's hits as a search state.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/global/fakes.h"
#include "flows/global/global.h"
#include "support/json/json.h"
#include "turn/outcome/outcome.h"

namespace global {
namespace {

using protocol::VoiceTranscriptCompletion;

session::VoiceSession SessionWithHits() {
  session::VoiceSession s;
  s.BasePhase = "selection";
  s.SearchResults = {
      {"/w/a.go", 3, 4, "func a()", 5},
      {"/w/b.go", 7, 0, "b := 1", 0},  // stored without a length
  };
  s.ActiveSearchIndex = 1;
  return s;
}

session::VoiceSession SessionWithFiles(std::string focus) {
  session::VoiceSession s;
  s.BasePhase = "file_selection";
  s.FileSelectionPaths = {"/w/src", "/w/src/app.ts"};
  s.FileSelectionIsDir = {true, false};
  s.FileSelectionIndex = 1;
  s.FileSelectionFocus = std::move(focus);
  return s;
}

protocol::VoiceTranscriptFileSearchState FileListOf(const session::VoiceSession& s) {
  protocol::VoiceTranscriptFileSearchState st;
  st.results = {{"/w/src", "src", true}, {"/w/src/app.ts", "app.ts", false}};
  st.activeIndex = s.FileSelectionIndex;
  return st;
}

protocol::VoiceTranscriptWorkspaceSearchState HitsStateOf(int64_t active) {
  protocol::VoiceTranscriptWorkspaceSearchState st;
  st.results = {{"/w/a.go", 3, 4, "func a()", 5}, {"/w/b.go", 7, 0, "b := 1", 1}};
  st.activeIndex = active;
  return st;
}

VoiceTranscriptCompletion Completion(std::string summary, std::string disposition) {
  VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = std::move(summary);
  c.uiDisposition = std::move(disposition);
  return c;
}

// ---- Control ----

TEST(HandleControlTest, CancelClosesTheFlowItWasSpokenIn) {
  const protocol::VoiceTranscriptParams params;

  {
    SCOPED_TRACE("root");
    session::VoiceSession s = SessionWithHits();
    const session::VoiceSession before = s;
    HandlerResult r = HandleControl("root", params, &s, "cancel");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, Completion("Closed voice flow", "hidden"));
    EXPECT_EQ(s, before);
  }
  {
    SCOPED_TRACE("workspace_select");
    session::VoiceSession s = SessionWithHits();
    s.Clarify = session::ClarifyOverlay{"t", "q", "o"};
    HandlerResult r = HandleControl("workspace_select", params, &s, "cancel");
    VoiceTranscriptCompletion want = Completion("Search session closed", "browse");
    want.search = protocol::VoiceTranscriptWorkspaceSearchState{.closed = true};
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, want);
    EXPECT_TRUE(s.SearchResults.empty());
    EXPECT_EQ(s.ActiveSearchIndex, 0);
    EXPECT_EQ(s.BasePhase, "main");
    EXPECT_TRUE(s.Clarify.has_value()) << "a pending clarification stays";
    EXPECT_EQ(json::ToString(r.completion),
              R"({"success":true,"summary":"Search session closed","uiDisposition":"browse","search":{"closed":true}})");
  }
  {
    SCOPED_TRACE("file_select");
    session::VoiceSession s = SessionWithFiles("/w/src/app.ts");
    HandlerResult r = HandleControl("file_select", params, &s, "cancel");
    VoiceTranscriptCompletion want = Completion("File selection closed", "browse");
    want.fileSelection = protocol::VoiceTranscriptFileSearchState{.closed = true};
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, want);
    EXPECT_TRUE(s.FileSelectionPaths.empty());
    EXPECT_EQ(s.FileSelectionIndex, 0);
    EXPECT_EQ(s.FileSelectionFocus, "");
    EXPECT_EQ(s.BasePhase, "main");
  }
}

TEST(HandleControlTest, WithoutExitPhraseIsSkipped) {
  const protocol::VoiceTranscriptParams params;
  struct Row {
    std::string name;
    std::string host;
    std::string focus;
    bool wantList;
  };
  const Row rows[] = {
      {"file_select with a focused path", "file_select", "/w/src/app.ts", true},
      {"file_select with a list but a blank focus", "file_select", "  ", false},
      {"workspace_select never carries the list", "workspace_select", "/w/src/app.ts", false},
      {"root never carries the list", "root", "/w/src/app.ts", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = SessionWithFiles(row.focus);
    const session::VoiceSession before = s;
    HandlerResult r = HandleControl(row.host, params, &s, "never mind");
    VoiceTranscriptCompletion want = Completion("", "skipped");
    if (row.wantList) want.fileSelection = FileListOf(s);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, want);
    EXPECT_EQ(s, before);
  }
}

TEST(HandleControlTest, FocusWithoutListCarriesTheFocusAlone) {
  session::VoiceSession s;
  s.FileSelectionFocus = " /w/readme.md ";
  HandlerResult r = HandleControl("file_select", {}, &s, "hmm");
  ASSERT_TRUE(r.completion.fileSelection.has_value());
  protocol::VoiceTranscriptFileSearchState want;
  want.results = {{"/w/readme.md", "readme.md", false}};
  want.activeIndex = 0;
  EXPECT_EQ(*r.completion.fileSelection, want);
}

// ---- Irrelevant ----

TEST(HandleIrrelevantTest, FileSelectCarriesTheSessionSelection) {
  struct Row {
    std::string name;
    std::string host;
    session::VoiceSession s;
    bool wantList;
  };
  const Row rows[] = {
      // Unlike a control utterance, a list without a focus is still sent back.
      {"list with a blank focus", "file_select", SessionWithFiles(""), true},
      {"list with a focus", "file_select", SessionWithFiles("/w/src"), true},
      {"nothing selected", "file_select", session::VoiceSession{}, false},
      {"other flow", "workspace_select", SessionWithFiles("/w/src"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = row.s;
    HandlerResult r = HandleIrrelevant(&s, row.host);
    VoiceTranscriptCompletion want = Completion("", "skipped");
    if (row.wantList) want.fileSelection = FileListOf(s);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, want);
    EXPECT_EQ(s, row.s);
  }
}

// ---- Content search route ----

TEST(WorkspaceSelectTest, NoSearchRunGivesTheFlowsMiss) {
  flowtest::FakeSearch declining;  // handled stays false
  const RouteDeps withDeclining{&declining};
  const RouteDeps noEngine{};
  struct Row {
    std::string name;
    const RouteDeps* deps;
    std::string query;
    std::string host;
    bool hits;
    VoiceTranscriptCompletion want;
  };
  VoiceTranscriptCompletion keep =
      Completion("Keeping current search results; add a phrase to search again.", "browse");
  keep.search = HitsStateOf(1);
  const VoiceTranscriptCompletion noQuery = Completion("No search query was provided — say what to look for.", "hidden");
  VoiceTranscriptCompletion fileFocus = Completion("file focus updated", "browse");
  fileFocus.fileSelection = FileListOf(SessionWithFiles(""));

  const Row rows[] = {
      {"blank query with hits", &withDeclining, "  ", "workspace_select", true, keep},
      {"declined with hits", &withDeclining, "foo", "workspace_select", true, keep},
      {"no deps with hits", nullptr, "foo", "workspace_select", true, keep},
      {"no engine without hits", &noEngine, "foo", "workspace_select", false, noQuery},
      {"declined in root without hits", &withDeclining, "foo", "root", false, noQuery},
      {"declined in file_select", &withDeclining, "foo", "file_select", false, fileFocus},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = row.hits ? SessionWithHits() : SessionWithFiles("");
    if (row.host == "file_select") s.SearchResults.clear();
    HandlerResult r = HandleWorkspaceSelect(row.deps, {}, &s, row.host, row.query, "function");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, row.want);
  }
  // A blank query never reaches the engine.
  ASSERT_EQ(declining.calls.size(), 3u);
}

TEST(WorkspaceSelectTest, PassesTrimmedQueryAndKindAndReturnsTheAnswer) {
  flowtest::FakeSearch search;
  VoiceTranscriptCompletion found = Completion("2 results", "browse");
  found.search = HitsStateOf(0);
  search.contentOutcome = {found, true, ""};
  const RouteDeps deps{&search};
  session::VoiceSession s;

  searchapply::SearchOutcome got = TryHandleWorkspaceSelectSearch(&deps, {}, &s, "  user name \n", " class ");
  EXPECT_TRUE(got.handled);
  EXPECT_EQ(got.failure, "");
  EXPECT_EQ(got.completion, found);
  ASSERT_EQ(search.calls.size(), 1u);
  EXPECT_EQ(search.calls[0].method, "content");
  EXPECT_EQ(search.calls[0].q, "user name");
  EXPECT_EQ(search.calls[0].kind, "class");
  EXPECT_EQ(search.calls[0].vs, &s);
}

TEST(WorkspaceSelectTest, FailingSearchHandsItsTextThroughWithEmptyCompletion) {
  flowtest::FakeSearch search;
  search.contentOutcome = {Completion("ignored", "browse"), true, "content search: rg failed"};
  const RouteDeps deps{&search};
  session::VoiceSession s = SessionWithHits();
  for (const std::string host : {"root", "workspace_select", "file_select"}) {
    SCOPED_TRACE(host);
    HandlerResult r = HandleWorkspaceSelect(&deps, {}, &s, host, "foo", "");
    EXPECT_EQ(r.failure, "content search: rg failed");
    EXPECT_EQ(r.completion, VoiceTranscriptCompletion{});
  }
}

// ---- Path search route ----

TEST(FileSelectTest, NoSearchRunGivesTheFlowsMiss) {
  flowtest::FakeSearch declining;
  const RouteDeps deps{&declining};
  VoiceTranscriptCompletion keep =
      Completion("Keeping current search results; say a file or folder name to search.", "browse");
  keep.search = HitsStateOf(1);
  const VoiceTranscriptCompletion noName =
      Completion("No file name was provided — say a file or folder name to find.", "hidden");
  VoiceTranscriptCompletion fileFocus = Completion("file focus updated", "browse");
  fileFocus.fileSelection = FileListOf(SessionWithFiles(""));
  struct Row {
    std::string name;
    const RouteDeps* deps;
    std::string host;
    session::VoiceSession s;
    VoiceTranscriptCompletion want;
  };
  const Row rows[] = {
      {"workspace_select with hits", &deps, "workspace_select", SessionWithHits(), keep},
      {"workspace_select without hits", &deps, "workspace_select", session::VoiceSession{}, noName},
      {"no deps, workspace_select with hits", nullptr, "workspace_select", SessionWithHits(), keep},
      {"file_select", &deps, "file_select", SessionWithFiles(""), fileFocus},
      {"root", &deps, "root", SessionWithHits(), Completion("", "skipped")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = row.s;
    HandlerResult r = HandleFileSelect(row.deps, {}, &s, row.host, "readme", "");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, row.want);
  }
}

VoiceTranscriptCompletion NoPathHits() {
  VoiceTranscriptCompletion c = Completion("No files match", "browse");
  c.fileSelection = protocol::VoiceTranscriptFileSearchState{.noHits = true};
  return c;
}

TEST(FileSelectTest, NoHitsInFileSelectKeepsThePreviousSelection) {
  flowtest::FakeSearch search;
  search.fileOutcome = {NoPathHits(), true, ""};
  const RouteDeps deps{&search};
  session::VoiceSession s = SessionWithFiles("/w/src/app.ts");
  const session::VoiceSession before = s;

  HandlerResult r = HandleFileSelect(&deps, {}, &s, "file_select", "  read\"me ", "");
  VoiceTranscriptCompletion want =
      Completion("No file path matches for \"read\\\"me\" — showing your previous selection.", "browse");
  want.fileSelection = FileListOf(s);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion, want);
  ASSERT_EQ(search.calls.size(), 1u);
  EXPECT_EQ(search.calls[0].q, "read\"me");

  // Folded into the session, the answer leaves the list and the phase as they were.
  outcome::Apply(&s, r.completion, {});
  EXPECT_EQ(s.FileSelectionPaths, before.FileSelectionPaths);
  EXPECT_EQ(s.BasePhase, before.BasePhase);
}

TEST(FileSelectTest, NoHitsPassesThroughWhereNoListIsKept) {
  struct Row {
    std::string name;
    std::string host;
    session::VoiceSession s;
  };
  const Row rows[] = {
      {"root flow", "root", SessionWithFiles("/w/src")},
      {"workspace_select flow", "workspace_select", SessionWithFiles("/w/src")},
      {"file_select without a list or focus", "file_select", session::VoiceSession{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    flowtest::FakeSearch search;
    search.fileOutcome = {NoPathHits(), true, ""};
    const RouteDeps deps{&search};
    session::VoiceSession s = row.s;
    searchapply::SearchOutcome got = TryHandleFileSelectSearch(&deps, {}, &s, "readme", "", row.host);
    EXPECT_TRUE(got.handled);
    EXPECT_EQ(got.failure, "");
    EXPECT_EQ(got.completion, NoPathHits());
  }
}

TEST(FileSelectTest, DeclinedFailedAndFound) {
  flowtest::FakeSearch search;
  const RouteDeps deps{&search};
  session::VoiceSession s;

  // Declined: not handled, nothing returned.
  searchapply::SearchOutcome got = TryHandleFileSelectSearch(&deps, {}, &s, "readme", "", "root");
  EXPECT_EQ(got, searchapply::SearchOutcome{});
  // Blank query: not even asked.
  got = TryHandleFileSelectSearch(&deps, {}, &s, " \t", "", "root");
  EXPECT_EQ(got, searchapply::SearchOutcome{});
  EXPECT_EQ(search.calls.size(), 1u);

  search.fileOutcome = {NoPathHits(), true, "file search: boom"};
  HandlerResult r = HandleFileSelect(&deps, {}, &s, "file_select", "readme", "");
  EXPECT_EQ(r.failure, "file search: boom");
  EXPECT_EQ(r.completion, VoiceTranscriptCompletion{});

  VoiceTranscriptCompletion found = Completion("1 file", "browse");
  found.fileSelection = FileListOf(SessionWithFiles(""));
  search.fileOutcome = {found, true, ""};
  r = HandleFileSelect(&deps, {}, &s, "file_select", "readme", "");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion, found);
}

// ---- Without a session ----

TEST(NoSessionTest, EveryHandlerAnswersWithoutCrashing) {
  flowtest::FakeSearch search;
  search.fileOutcome = {NoPathHits(), true, ""};
  const RouteDeps deps{&search};
  VoiceTranscriptCompletion closedSearch = Completion("Search session closed", "browse");
  closedSearch.search = protocol::VoiceTranscriptWorkspaceSearchState{.closed = true};
  VoiceTranscriptCompletion closedFiles = Completion("File selection closed", "browse");
  closedFiles.fileSelection = protocol::VoiceTranscriptFileSearchState{.closed = true};

  EXPECT_EQ(HandleControl("workspace_select", {}, nullptr, "cancel").completion, closedSearch);
  EXPECT_EQ(HandleControl("file_select", {}, nullptr, "cancel").completion, closedFiles);
  EXPECT_EQ(HandleControl("file_select", {}, nullptr, "hmm").completion, Completion("", "skipped"));
  EXPECT_EQ(HandleIrrelevant(nullptr, "file_select").completion, Completion("", "skipped"));
  EXPECT_EQ(HandleWorkspaceSelect(nullptr, {}, nullptr, "workspace_select", "", "").completion,
            Completion("No search query was provided — say what to look for.", "hidden"));
  EXPECT_EQ(HandleWorkspaceSelect(nullptr, {}, nullptr, "file_select", "", "").completion,
            Completion("file focus updated", "browse"));
  // Without a session there is no previous selection to keep: the search's own answer stands.
  EXPECT_EQ(HandleFileSelect(&deps, {}, nullptr, "file_select", "readme", "").completion, NoPathHits());
}

// ---- Session hits as a search state ----

TEST(WorkspaceSearchStateFromSessionTest, HitsInOrderWithLengthAtLeastOne) {
  EXPECT_FALSE(WorkspaceSearchStateFromSession(nullptr).has_value());
  session::VoiceSession empty;
  EXPECT_FALSE(WorkspaceSearchStateFromSession(&empty).has_value());

  session::VoiceSession s = SessionWithHits();
  s.SearchResults.push_back({"/w/c.go", 1, 2, "", -4});
  s.ActiveSearchIndex = 0;
  auto st = WorkspaceSearchStateFromSession(&s);
  ASSERT_TRUE(st.has_value());
  protocol::VoiceTranscriptWorkspaceSearchState want = HitsStateOf(0);
  want.results.push_back({"/w/c.go", 1, 2, "", 1});
  EXPECT_EQ(*st, want);
  // activeIndex is present on the wire even when 0; closed and noHits are left out.
  EXPECT_EQ(json::ToString(*st),
            R"J({"results":[{"path":"/w/a.go","line":3,"character":4,"preview":"func a()","matchLength":5},)J"
            R"J({"path":"/w/b.go","line":7,"character":0,"preview":"b := 1","matchLength":1},)J"
            R"J({"path":"/w/c.go","line":1,"character":2,"preview":"","matchLength":1}],"activeIndex":0})J");

  // The stored index is passed on without a range test.
  s.ActiveSearchIndex = 9;
  EXPECT_EQ(WorkspaceSearchStateFromSession(&s)->activeIndex, 9);
}

}  // namespace
}  // namespace global
