// The file-selection dispatcher: every route reaches its handler, with this flow's id for the
// shared ones; unknown ids (other case, stray spaces) are irrelevant turns; create sits behind
// the editor-selection gate.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/fixture.h"

namespace fileselect {
namespace {

using fileselect_test::Env;
using fileselect_test::FileSession;
using fileselect_test::FlatReply;
using fileselect_test::Params;

// The dispatcher on the utterance text in a turn over env, params and s.
FlatReply Dispatch(Env& env, protocol::VoiceTranscriptParams params, session::VoiceSession& s, std::string_view text,
                 std::string_view route, std::string_view searchQuery, std::string_view searchSymbolKind) {
  // The utterance replaces params.text. The context built by env.Turn refers to s, so changes the
  // handlers make show up in the caller's session.
  params.text = std::string(text);
  turn::Context t = env.Turn(params, s);
  return fileselect_test::Flatten(DispatchRoute(t, route, searchQuery, searchSymbolKind));
}

// Records the queries; declines every search so the flow's own miss answers.
class RecordingSearch : public searchapply::WorkspaceSearchApply {
 public:
  // Each query is recorded in call order, as "file:<query>" or "content:<query>/<kind>".
  std::vector<std::string> calls;
  searchapply::SearchOutcome FileSearchFromQuery(const protocol::VoiceTranscriptParams&, std::string_view q,
                                            session::VoiceSession*) override {
    calls.push_back("file:" + std::string(q));
    // An empty outcome declines the search, so the dispatcher falls back to this flow's own miss
    // reply.
    return {};
  }
  searchapply::SearchOutcome SearchFromQuery(const protocol::VoiceTranscriptParams&, std::string_view q,
                                        std::string_view kind, session::VoiceSession*) override {
    calls.push_back("content:" + std::string(q) + "/" + std::string(kind));
    return {};
  }
};

// Two plain files with the focus on the first. ExpectIrrelevant relies on this list having two
// entries.
session::VoiceSession TwoFiles() { return FileSession({"/w/a.ts", "/w/b.ts"}, {false, false}, 0, "/w/a.ts"); }

// A skipped turn succeeds with an empty summary and the "skipped" disposition, and still carries
// both listed files.
void ExpectIrrelevant(const FlatReply& r) {
  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
  EXPECT_EQ(r.completion.summary, "");
  EXPECT_EQ(r.completion.uiDisposition, "skipped");
  ASSERT_TRUE(r.completion.fileSelection.has_value());  // the file flow's skip carries the list
  EXPECT_EQ(r.completion.fileSelection->results.size(), 2u);
}

// Each row's expected text comes from its handler, so each one proves the route reached that
// handler. Delete fails on stat because /w/a.ts is not on disk. Create fails because Params("/w")
// names no active file. create_entry succeeds with the default host and batch ids.
TEST(DispatchRouteTest, EachRouteReachesItsHandler) {
  struct Row {
    std::string route;
    std::string text;
    std::string wantSummary;
    std::string wantFailure;
  };
  const std::vector<Row> rows = {
      {"control", "cancel", "File selection closed", ""},
      {"file_select_control", "next", "file focus updated", ""},
      {"delete", "delete it", "", "delete: stat /w/a.ts: No such file or directory"},
      {"move", "move it", "",
       "move: configure an agent model for natural-language destinations, or say \"move \u2026 to "
       "exact/relative/path\""},
      {"rename", "rename it", "", "rename: use \"rename \u2026 to <newName>\" or configure a model for free-form rename"},
      {"create_entry", "file called a.ts", "created a.ts", ""},
      {"command", "run the tests", "", "command: host or model not configured"},
      {"create", "add a function", "",
       "Open a file in the editor first. Create adds new content to the active editor buffer."},
  };
  // A fresh environment and session for each row, so batch ids and focus don't carry over between
  // routes.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    Env env;
    session::VoiceSession s = TwoFiles();
    auto r = Dispatch(env, Params("/w"), s, row.text, row.route, "", "");
    EXPECT_EQ(r.failure, row.wantFailure);
    EXPECT_EQ(r.completion.summary, row.wantSummary);
  }
}

// The content route trims the query (" login " becomes "login") and passes the symbol kind
// through. The file route passes no kind. Both searches decline, so each answers with the flow's
// miss: a browse reply listing the two files.
TEST(DispatchRouteTest, SearchRoutesUseTheSearchWithThisFlowsMiss) {
  Env env;
  RecordingSearch search;
  env.search = &search;
  session::VoiceSession s = TwoFiles();
  auto content = Dispatch(env, Params("/w"), s, "find login", "workspace_select", " login ", "function");
  auto files = Dispatch(env, Params("/w"), s, "open readme", "file_select", "readme", "");
  EXPECT_EQ(search.calls, (std::vector<std::string>{"content:login/function", "file:readme"}));
  for (const auto* r : {&content, &files}) {
    EXPECT_EQ(r->failure, "");
    EXPECT_EQ(r->completion.summary, "file focus updated");
    EXPECT_EQ(r->completion.uiDisposition, "browse");
    ASSERT_TRUE(r->completion.fileSelection.has_value());
    EXPECT_EQ(r->completion.fileSelection->results.size(), 2u);
  }

  // Without a search engine the searches are not run and the same miss answers.
  Env bare;
  // The bare environment has no search attached, so the recorder's count stays at the two calls
  // above.
  auto none = Dispatch(bare, Params("/w"), s, "find login", "workspace_select", "login", "");
  EXPECT_EQ(none.failure, "");
  EXPECT_EQ(none.completion.summary, "file focus updated");
  EXPECT_EQ(search.calls.size(), 2u);
}

// Route ids match exactly. Other case, leading or trailing spaces, the empty id, and ids this flow
// does not handle are all skipped, with the session unchanged and nothing sent.
TEST(DispatchRouteTest, UnknownRoutesAreIrrelevant) {
  for (const char* route : {"irrelevant", "Move", " move", "move ", "", "question", "workspace_select_control",
                            "edit"}) {
    SCOPED_TRACE(std::string("'") + route + "'");
    Env env;
    session::VoiceSession s = TwoFiles();
    const session::VoiceSession before = s;
    ExpectIrrelevant(Dispatch(env, Params("/w"), s, "move it to docs", route, "", ""));
    EXPECT_EQ(s, before);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

// A turn always carries the editing dependencies, each possibly missing: without a host and a
// model, create and command reach their handlers, which refuse with their own texts.
TEST(DispatchRouteTest, CreateAndCommandWithoutHostOrModel) {
  struct Row {
    std::string route;
    std::string activeFile;
    std::string wantFailure;
  };
  // Each route refuses with its own text, which shows the dispatcher reached that handler without
  // a host instead of refusing it up front.
  const std::vector<Row> rows = {
      {"create", "/w/a.ts", "extension host not configured"},
      {"command", "/w/a.ts", "command: host or model not configured"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    Env env;
    env.withHost = false;
    env.withBatchIDs = false;
    session::VoiceSession s = TwoFiles();
    const session::VoiceSession before = s;
    auto r = Dispatch(env, Params("/w", row.activeFile), s, "add a function", row.route, "", "");
    EXPECT_EQ(r.failure, row.wantFailure);
    EXPECT_EQ(s, before);
  }
}

// A selection that spans text blocks create with a failure and a non-empty summary.
TEST(DispatchRouteTest, CreateGateOnTheEditorSelection) {
  Env env;
  session::VoiceSession s = TwoFiles();
  protocol::VoiceTranscriptParams p = Params("/w");
  p.activeSelection = protocol::TextRange{1, 2, 3, 4};
  auto gated = Dispatch(env, p, s, "add a function", "create", "", "");
  EXPECT_EQ(gated.failure, "create: not available while text is selected");
  EXPECT_FALSE(gated.completion.success);
  EXPECT_NE(gated.completion.summary, "");

  // Start equal to end counts as no selection. The turn passes the gate and then fails on the
  // missing active file.
  p.activeSelection = protocol::TextRange{2, 5, 2, 5};  // an empty selection does not block
  auto passed = Dispatch(env, p, s, "add a function", "create", "", "");
  EXPECT_EQ(passed.failure, "Open a file in the editor first. Create adds new content to the active editor buffer.");
}

// The command handler gets the model: one request is made, and the model's error comes back with
// the prefix "command model: ".
TEST(DispatchRouteTest, CommandGetsTheEditorsMembers) {
  Env env(true);
  env.model.replies.push_back(errors::Fail("planner offline"));
  session::VoiceSession s = TwoFiles();
  auto r = Dispatch(env, Params("/w"), s, "run the tests", "command", "", "");
  EXPECT_EQ(r.failure, "command model: planner offline");
  EXPECT_EQ(env.model.requests.size(), 1u);
}

// Odd utterances and odd session contents through every route: no crash, no batch left pending,
// and a failed turn always comes with an empty completion.
TEST(DispatchRouteTest, OddInputNeverCrashes) {
  // The explicit length 14 keeps the embedded NUL bytes, which a plain literal would cut off at
  // the first one.
  const std::string nul("move\0it to a\0b", 14);
  const std::vector<std::string> texts = {
      "",
      std::string(1, '\xff'),
      "rename \xc3 to \xff\xfe.ts",
      "file called \xe2\x80 dot \xff please",
      nul,
      "move it to " + std::string(5000, '/') + "..",
      "rename to " + std::string(2000, 'a') + " dot " + std::string(2000, 'b'),
      "pick 99999999999999999999",
      "file called " + std::string(300, ' ') + "dot dot dot dot js",
      "\u0130\u0130\u0130 CALLED \u212A DOT JS THANK YOU",
  };
  // Sessions with an empty list, a flag list longer than the entries with index INT64_MAX, invalid
  // UTF-8 paths with index INT64_MIN, the root folder alone, and ".." entries.
  const std::vector<session::VoiceSession> sessions = {
      FileSession({}, {}, 0, ""),
      FileSession({"/w/a.ts", "/w/b"}, {false, true, true, true}, INT64_MAX, "/w/a.ts"),
      FileSession({"\xff/\xfe", ""}, {}, INT64_MIN, "\xff/\xfe"),
      FileSession({"/"}, {true}, 0, "/"),
      FileSession({".."}, {}, 0, "../.."),
  };
  for (const char* route : {"file_select_control", "delete", "move", "rename", "create_entry", "control"}) {
    for (size_t si = 0; si < sessions.size(); ++si) {
      for (const std::string& text : texts) {
        SCOPED_TRACE(std::string(route) + " / session " + std::to_string(si) + " / " + text.substr(0, 40));
        for (bool withModel : {false, true}) {
          Env env(withModel);
          // One reply fills every field a route's extract may read with a value that must be
          // refused: ".." names and a NUL base name.
          env.model.replies.push_back(std::string(R"({"fileName":"..","destination":"..","newBaseName":"\u0000"})"));
          session::VoiceSession s = sessions[si];
          // Session 3, focused on "/", is paired with an empty workspace root.
          auto r = Dispatch(env, Params(si == 3 ? "" : "/w"), s, text, route, "", "");
          // The shape rule applies only when the turn failed; successful turns may carry any
          // completion.
          if (!r.failure.empty()) {
            EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
          }
          EXPECT_FALSE(s.PendingDirectiveApply.has_value());
        }
      }
    }
  }
}

// Move and rename act on the path their words name, and say which; words that name no single
// path refuse and leave the list and the focus as they were, nothing sent.
TEST(DispatchRouteTest, MoveAndRenameActOnTheNamedEntry) {
  // Entries are picked by ordinal words against a three-entry list. "The second to last one" is
  // entry 2, /w/b.ts, and "it" means the focused entry. Plural picks and positions past the end
  // are refused.
  struct Row {
    std::string route;
    std::string text;
    std::string wantFrom;  // "" when refused
    std::string wantTo;
    std::string wantText;  // the summary's end, or the failure
  };
  const std::vector<Row> rows = {
      {"move", "move the second to last one to /w/docs", "/w/b.ts", "/w/docs/b.ts", "(entry 2 of 3: /w/b.ts)"},
      {"move", "move it to /w/docs", "/w/a.ts", "/w/docs/a.ts", "moved to a.ts"},
      {"rename", "rename the last one to d.ts", "/w/c.ts", "/w/d.ts", "(entry 3 of 3: /w/c.ts)"},
      {"move", "move the last two to /w/docs", "", "",
       "move: the words name no single entry of the list; nothing was changed. Name one, as in \"the third one\""},
      {"rename", "rename the fifth one to d.ts", "", "",
       "rename: the list has no such entry (it has 3 entries); nothing was changed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Env env;
    session::VoiceSession s = FileSession({"/w/a.ts", "/w/b.ts", "/w/c.ts"}, {false, false, false}, 0, "/w/a.ts");
    const session::VoiceSession before = s;
    auto r = Dispatch(env, Params("/w"), s, row.text, row.route, "", "");
    const auto sent = env.host.ApplyRequests();
    if (row.wantFrom.empty()) {
      EXPECT_EQ(r.failure, row.wantText);
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(s, before);
      continue;
    }
    ASSERT_EQ(r.failure, "");
    // A successful summary ends by naming the entry, either with its place in the list or with the
    // moved base name.
    EXPECT_TRUE(r.completion.summary.ends_with(row.wantText)) << r.completion.summary;
    bool moved = false;
    // The move can sit in any directive of any batch, so every one is scanned. The test fails if
    // none is found.
    for (const auto& p : sent) {
      for (const auto& d : fileselect_test::Directives(p)) {
        if (!d.movePathDirective) continue;
        EXPECT_EQ(d.movePathDirective->from, row.wantFrom);
        EXPECT_EQ(d.movePathDirective->to, row.wantTo);
        moved = true;
      }
    }
    EXPECT_TRUE(moved);
    // After a move or rename, the focus follows the entry to its new path.
    EXPECT_EQ(s.FileSelectionFocus, row.wantTo);
  }
}

}  // namespace
}  // namespace fileselect
