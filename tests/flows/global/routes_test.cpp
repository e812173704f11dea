// Tests of the shared route handlers: control and irrelevant in each flow, the two searches with
// a scripted search engine (handled, declined, failing, absent), the miss completions of each
// flow, and the session's hits as a search state.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/flat_reply.h"
#include "flows/global/fakes.h"
#include "flows/global/global.h"
#include "flows/turn/turn.h"
#include "support/json/json.h"
#include "turn/outcome/outcome.h"

namespace global {
namespace {

using protocol::VoiceTranscriptCompletion;

// Builds a session in the "selection" phase with two hits, the second one active. The second hit
// is stored with length 0, which the hits state shows as 1.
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

// Builds a file-selection session holding a folder and a file, with the file active. The focus is
// taken as given; an empty or blank focus lets the tests tell a list with a focus from a list
// without one.
session::VoiceSession SessionWithFiles(std::string focus) {
  session::VoiceSession s;
  s.BasePhase = "file_selection";
  s.FileSelectionPaths = {"/w/src", "/w/src/app.ts"};
  s.FileSelectionIsDir = {true, false};
  s.FileSelectionIndex = 1;
  s.FileSelectionFocus = std::move(focus);
  return s;
}

// The expected file list, written out by hand to match SessionWithFiles: full path, base name and
// folder flag. Only the active index is read from s, so the result is right only for sessions that
// hold those two paths.
protocol::VoiceTranscriptFileSearchState FileListOf(const session::VoiceSession& s) {
  protocol::VoiceTranscriptFileSearchState st;
  st.results = {{"/w/src", "src", true}, {"/w/src/app.ts", "app.ts", false}};
  st.activeIndex = s.FileSelectionIndex;
  return st;
}

// The wire form of SessionWithHits' hits with the given active index. The second hit's stored
// length 0 appears here as 1, which WorkspaceSearchStateFromSession is expected to produce.
protocol::VoiceTranscriptWorkspaceSearchState HitsStateOf(int64_t active) {
  protocol::VoiceTranscriptWorkspaceSearchState st;
  st.results = {{"/w/a.go", 3, 4, "func a()", 5}, {"/w/b.go", 7, 0, "b := 1", 1}};
  st.activeIndex = active;
  return st;
}

// A successful completion with every optional part left unset; tests add a search or
// file-selection state on top.
VoiceTranscriptCompletion Completion(std::string summary, std::string disposition) {
  VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = std::move(summary);
  c.uiDisposition = std::move(disposition);
  return c;
}

// One turn in flow over s: the utterance as sent, and the search engine (none by default).
struct Turn {
  // params must be declared before t, because members are built in declaration order and t's
  // initializer reads params and its trimmed request.
  protocol::VoiceTranscriptParams params;
  turn::Context t;
  Turn(std::string_view flow, session::VoiceSession& s, std::string_view text = "",
       searchapply::WorkspaceSearchApply* search = nullptr)
      : params{.text = std::string(text)}, t(turn::NewContext(params, turn::TrimRequest(params), s, flow)) {
    // Left null unless a test passes an engine; the "no engine" rows depend on this.
    t.Search = search;
  }
  // The context, also of a temporary Turn: it lives to the end of the full expression.
  turn::Context& T() { return t; }
};

using testsupport::Flatten;
using testsupport::FlatReply;

// ---- Control ----

TEST(HandleControlTest, CancelClosesTheFlowItWasSpokenIn) {
  const protocol::VoiceTranscriptParams params;

  {
    SCOPED_TRACE("root");
    session::VoiceSession s = SessionWithHits();
    // The copy lets the test check that cancel in root changes nothing in the session.
    const session::VoiceSession before = s;
    FlatReply r = Flatten(HandleControl(Turn("root", s, "cancel").T()));
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, Completion("Closed voice flow", "hidden"));
    EXPECT_EQ(s, before);
  }
  {
    SCOPED_TRACE("workspace_select");
    session::VoiceSession s = SessionWithHits();
    // A pending clarification is set so the test can check that closing the search leaves it in
    // place.
    s.Clarify = session::ClarifyOverlay{"t", "q", "o"};
    FlatReply r = Flatten(HandleControl(Turn("workspace_select", s, "cancel").T()));
    VoiceTranscriptCompletion want = Completion("Search session closed", "browse");
    want.search = protocol::VoiceTranscriptWorkspaceSearchState{.closed = true};
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, want);
    EXPECT_TRUE(s.SearchResults.empty());
    EXPECT_EQ(s.ActiveSearchIndex, 0);
    EXPECT_EQ(s.BasePhase, "main");
    EXPECT_TRUE(s.Clarify.has_value()) << "a pending clarification stays";
    // Unset optional fields are left out of the JSON, so only the search state's closed flag goes
    // on the wire.
    EXPECT_EQ(json::ToString(r.completion),
              R"({"success":true,"summary":"Search session closed","uiDisposition":"browse","search":{"closed":true}})");
  }
  {
    SCOPED_TRACE("file_select");
    session::VoiceSession s = SessionWithFiles("/w/src/app.ts");
    FlatReply r = Flatten(HandleControl(Turn("file_select", s, "cancel").T()));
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
  // "never mind" is not an exit phrase, so every row is skipped. The file list comes back only in
  // file_select and only when the focus has non-blank text.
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
    FlatReply r = Flatten(HandleControl(Turn(row.host, s, "never mind").T()));
    VoiceTranscriptCompletion want = Completion("", "skipped");
    if (row.wantList) want.fileSelection = FileListOf(s);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, want);
    EXPECT_EQ(s, before);
  }
}

TEST(HandleControlTest, FocusWithoutListCarriesTheFocusAlone) {
  session::VoiceSession s;
  // The focus is given with spaces around it and there is no list. The expected reply holds one
  // trimmed entry with its base name, not marked as a folder, at index 0.
  s.FileSelectionFocus = " /w/readme.md ";
  FlatReply r = Flatten(HandleControl(Turn("file_select", s, "hmm").T()));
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
  // The session is held in each row and copied per run, so the EXPECT_EQ against row.s checks that
  // the handler left it unchanged.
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
    FlatReply r = Flatten(HandleIrrelevant(Turn(row.host, s).T()));
    VoiceTranscriptCompletion want = Completion("", "skipped");
    if (row.wantList) want.fileSelection = FileListOf(s);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, want);
    EXPECT_EQ(s, row.s);
  }
}

// ---- Content search route ----

TEST(WorkspaceSelectTest, NoSearchRunGivesTheFlowsMiss) {
  // A default FakeSearch returns default outcomes for both searches, so every search it is asked
  // for goes unhandled.
  flowtest::FakeSearch declining;  // handled stays false
  struct Row {
    std::string name;
    searchapply::WorkspaceSearchApply* search;
    std::string query;
    std::string host;
    bool hits;
    VoiceTranscriptCompletion want;
  };
  // The miss in workspace_select while hits exist: it keeps the current hits and sends them back
  // with the second hit active.
  VoiceTranscriptCompletion keep =
      Completion("Keeping current search results; add a phrase to search again.", "browse");
  keep.search = HitsStateOf(1);
  const VoiceTranscriptCompletion noQuery = Completion("No search query was provided — say what to look for.", "hidden");
  VoiceTranscriptCompletion fileFocus = Completion("file focus updated", "browse");
  fileFocus.fileSelection = FileListOf(SessionWithFiles(""));

  const Row rows[] = {
      {"blank query with hits", &declining, "  ", "workspace_select", true, keep},
      {"declined with hits", &declining, "foo", "workspace_select", true, keep},
      {"no engine with hits", nullptr, "foo", "workspace_select", true, keep},
      {"no engine without hits", nullptr, "foo", "workspace_select", false, noQuery},
      {"declined in root without hits", &declining, "foo", "root", false, noQuery},
      {"declined in file_select", &declining, "foo", "file_select", false, fileFocus},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows without hits use a file-selection session, so the file_select row can return that
    // session's list as its "file focus updated" answer.
    session::VoiceSession s = row.hits ? SessionWithHits() : SessionWithFiles("");
    if (row.host == "file_select") s.SearchResults.clear();
    // The utterance text stays empty; the query and the symbol kind are passed to the handler
    // separately.
    FlatReply r = Flatten(HandleWorkspaceSelect(Turn(row.host, s, "", row.search).T(), row.query, "function"));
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
  // The outcome's three parts as used here: the completion, the handled flag and the failure text.
  // Handled with no failure means the completion is returned as it is.
  search.contentOutcome = {found, true, ""};
  session::VoiceSession s;

  // The query "  user name \n" should reach the engine as "user name", and the kind " class " as
  // "class".
  std::optional<turn::Reply> got =
      TryHandleWorkspaceSelectSearch(Turn("workspace_select", s, "", &search).T(), "  user name \n", " class ");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, turn::Reply(found));
  ASSERT_EQ(search.calls.size(), 1u);
  EXPECT_EQ(search.calls[0].method, "content");
  EXPECT_EQ(search.calls[0].q, "user name");
  EXPECT_EQ(search.calls[0].kind, "class");
  // The engine gets the address of the same session the Turn was built over, not a copy.
  EXPECT_EQ(search.calls[0].vs, &s);
}

TEST(WorkspaceSelectTest, FailingSearchHandsItsTextThroughWithEmptyCompletion) {
  flowtest::FakeSearch search;
  // The outcome is marked handled but carries failure text. That text wins over the completion in
  // every flow, and the completion comes back empty.
  search.contentOutcome = {Completion("ignored", "browse"), true, "content search: rg failed"};
  session::VoiceSession s = SessionWithHits();
  for (const std::string host : {"root", "workspace_select", "file_select"}) {
    SCOPED_TRACE(host);
    FlatReply r = Flatten(HandleWorkspaceSelect(Turn(host, s, "", &search).T(), "foo", ""));
    EXPECT_EQ(r.failure, "content search: rg failed");
    EXPECT_EQ(r.completion, VoiceTranscriptCompletion{});
  }
}

// ---- Path search route ----

TEST(FileSelectTest, NoSearchRunGivesTheFlowsMiss) {
  flowtest::FakeSearch declining;
  // The path route's miss message differs from the content route's but keeps the same hits state.
  VoiceTranscriptCompletion keep =
      Completion("Keeping current search results; say a file or folder name to search.", "browse");
  keep.search = HitsStateOf(1);
  const VoiceTranscriptCompletion noName =
      Completion("No file name was provided — say a file or folder name to find.", "hidden");
  VoiceTranscriptCompletion fileFocus = Completion("file focus updated", "browse");
  fileFocus.fileSelection = FileListOf(SessionWithFiles(""));
  struct Row {
    std::string name;
    searchapply::WorkspaceSearchApply* search;
    std::string host;
    session::VoiceSession s;
    VoiceTranscriptCompletion want;
  };
  // In root a declined path search gives a skipped answer rather than a miss message.
  const Row rows[] = {
      {"workspace_select with hits", &declining, "workspace_select", SessionWithHits(), keep},
      {"workspace_select without hits", &declining, "workspace_select", session::VoiceSession{}, noName},
      {"no engine, workspace_select with hits", nullptr, "workspace_select", SessionWithHits(), keep},
      {"file_select", &declining, "file_select", SessionWithFiles(""), fileFocus},
      {"root", &declining, "root", SessionWithHits(), Completion("", "skipped")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = row.s;
    FlatReply r = Flatten(HandleFileSelect(Turn(row.host, s, "", row.search).T(), "readme", ""));
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion, row.want);
  }
}

// A handled answer with no matching files, marked by the file state's noHits flag.
VoiceTranscriptCompletion NoPathHits() {
  VoiceTranscriptCompletion c = Completion("No files match", "browse");
  c.fileSelection = protocol::VoiceTranscriptFileSearchState{.noHits = true};
  return c;
}

TEST(FileSelectTest, NoHitsInFileSelectKeepsThePreviousSelection) {
  flowtest::FakeSearch search;
  search.fileOutcome = {NoPathHits(), true, ""};
  session::VoiceSession s = SessionWithFiles("/w/src/app.ts");
  const session::VoiceSession before = s;

  // The query is trimmed before the search ("read\"me" is recorded) and is quoted in the summary
  // with its own quote escaped.
  FlatReply r = Flatten(HandleFileSelect(Turn("file_select", s, "", &search).T(), "  read\"me ", ""));
  VoiceTranscriptCompletion want =
      Completion("No file path matches for \"read\\\"me\" — showing your previous selection.", "browse");
  want.fileSelection = FileListOf(s);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion, want);
  ASSERT_EQ(search.calls.size(), 1u);
  EXPECT_EQ(search.calls[0].q, "read\"me");

  // Folded into the session, the answer leaves the list and the phase as they were.
  outcome::Apply(&s, r.completion, "");
  EXPECT_EQ(s.FileSelectionPaths, before.FileSelectionPaths);
  EXPECT_EQ(s.BasePhase, before.BasePhase);
}

TEST(FileSelectTest, NoHitsPassesThroughWhereNoListIsKept) {
  struct Row {
    std::string name;
    std::string host;
    session::VoiceSession s;
  };
  // In each row no file list is carried over, so the engine's no-hits answer is returned
  // unchanged.
  const Row rows[] = {
      {"root flow", "root", SessionWithFiles("/w/src")},
      {"workspace_select flow", "workspace_select", SessionWithFiles("/w/src")},
      {"file_select without a list or focus", "file_select", session::VoiceSession{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    flowtest::FakeSearch search;
    search.fileOutcome = {NoPathHits(), true, ""};
    session::VoiceSession s = row.s;
    std::optional<turn::Reply> got = TryHandleFileSelectSearch(Turn(row.host, s, "", &search).T(), "readme");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, turn::Reply(NoPathHits()));
  }
}

TEST(FileSelectTest, DeclinedFailedAndFound) {
  flowtest::FakeSearch search;
  session::VoiceSession s;

  // Declined: not handled, nothing returned.
  EXPECT_FALSE(TryHandleFileSelectSearch(Turn("root", s, "", &search).T(), "readme").has_value());
  // Blank query: not even asked.
  EXPECT_FALSE(TryHandleFileSelectSearch(Turn("root", s, "", &search).T(), " \t").has_value());
  EXPECT_EQ(search.calls.size(), 1u);

  // A failure text alongside a handled no-hits answer still gives the failure and an empty
  // completion.
  search.fileOutcome = {NoPathHits(), true, "file search: boom"};
  FlatReply r = Flatten(HandleFileSelect(Turn("file_select", s, "", &search).T(), "readme", ""));
  EXPECT_EQ(r.failure, "file search: boom");
  EXPECT_EQ(r.completion, VoiceTranscriptCompletion{});

  VoiceTranscriptCompletion found = Completion("1 file", "browse");
  found.fileSelection = FileListOf(SessionWithFiles(""));
  search.fileOutcome = {found, true, ""};
  // The same engine now answers with a handled list and no failure, which is passed through
  // unchanged.
  r = Flatten(HandleFileSelect(Turn("file_select", s, "", &search).T(), "readme", ""));
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion, found);
}

// ---- With a fresh session ----

TEST(FreshSessionTest, EveryHandlerAnswersFromNothing) {
  flowtest::FakeSearch search;
  search.fileOutcome = {NoPathHits(), true, ""};
  VoiceTranscriptCompletion closedSearch = Completion("Search session closed", "browse");
  closedSearch.search = protocol::VoiceTranscriptWorkspaceSearchState{.closed = true};
  VoiceTranscriptCompletion closedFiles = Completion("File selection closed", "browse");
  closedFiles.fileSelection = protocol::VoiceTranscriptFileSearchState{.closed = true};
  // Each handler runs over its own default session, so no state carries over from one check to the
  // next.
  auto fresh = [](auto handle) {
    session::VoiceSession s;
    return Flatten(handle(s)).completion;
  };

  // Cancel on an empty session still answers with the closed state of the flow it was spoken in.
  EXPECT_EQ(fresh([](auto& s) { return HandleControl(Turn("workspace_select", s, "cancel").T()); }), closedSearch);
  EXPECT_EQ(fresh([](auto& s) { return HandleControl(Turn("file_select", s, "cancel").T()); }), closedFiles);
  EXPECT_EQ(fresh([](auto& s) { return HandleControl(Turn("file_select", s, "hmm").T()); }), Completion("", "skipped"));
  EXPECT_EQ(fresh([](auto& s) { return HandleIrrelevant(Turn("file_select", s).T()); }), Completion("", "skipped"));
  EXPECT_EQ(fresh([](auto& s) { return HandleWorkspaceSelect(Turn("workspace_select", s).T(), "", ""); }),
            Completion("No search query was provided — say what to look for.", "hidden"));
  // With an empty query, file_select still answers "file focus updated", here without any file
  // list.
  EXPECT_EQ(fresh([](auto& s) { return HandleWorkspaceSelect(Turn("file_select", s).T(), "", ""); }),
            Completion("file focus updated", "browse"));
  // Without a selection there is nothing previous to keep: the search's own answer stands.
  EXPECT_EQ(fresh([&](auto& s) { return HandleFileSelect(Turn("file_select", s, "", &search).T(), "readme", ""); }),
            NoPathHits());
}

// ---- Session hits as a search state ----

TEST(WorkspaceSearchStateFromSessionTest, HitsInOrderWithLengthAtLeastOne) {
  // A null session and a session without hits both give no state.
  EXPECT_FALSE(WorkspaceSearchStateFromSession(nullptr).has_value());
  session::VoiceSession empty;
  EXPECT_FALSE(WorkspaceSearchStateFromSession(&empty).has_value());

  session::VoiceSession s = SessionWithHits();
  // The added hit has a negative stored length, which is expected as 1 on the wire, like the 0 of
  // the second hit; its empty preview is kept.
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
  // Index 9 with only three hits still comes back as 9.
  EXPECT_EQ(WorkspaceSearchStateFromSession(&s)->activeIndex, 9);
}

}  // namespace
}  // namespace global
