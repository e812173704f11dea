// The workspace-selection dispatcher: every route reaches its own handler (the answer and the
// session are those the handler gives on an identical session and host), the create gate, and
// the routes outside the table.
#include "flows/workspaceselect/dispatch.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/router/router.h"
#include "flows/workspaceselect/create.h"
#include "flows/workspaceselect/delete_rename.h"
#include "flows/workspaceselect/edit.h"
#include "flows/workspaceselect/select_control.h"
#include "flows/workspaceselect/turn_fixture.h"
#include "support/fake_host.h"
#include "support/scripted_model.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect {
namespace {

// Records what the searches were asked and answers with a recognisable completion.
class RecordingSearch final : public searchapply::WorkspaceSearchApply {
 public:
  // One entry per search call, in order: "file:" plus the query, or "content:" plus the query and
  // kind.
  std::vector<std::string> calls;
  searchapply::SearchOutcome FileSearchFromQuery(const protocol::VoiceTranscriptParams&, std::string_view q,
                                            session::VoiceSession*) override {
    calls.push_back("file:" + std::string(q));
    return Answer("file search");
  }
  searchapply::SearchOutcome SearchFromQuery(const protocol::VoiceTranscriptParams&, std::string_view q,
                                        std::string_view kind, session::VoiceSession*) override {
    calls.push_back("content:" + std::string(q) + ":" + std::string(kind));
    return Answer("content search");
  }

 private:
  // Marks the outcome handled and successful, with a summary naming the search that ran, so the
  // two searches' answers differ.
  static searchapply::SearchOutcome Answer(std::string summary) {
    searchapply::SearchOutcome o;
    o.handled = true;
    o.completion.success = true;
    o.completion.summary = std::move(summary);
    return o;
  }
};

// One complete set of dependencies over its own host, model and search.
struct World {
  // Each World is independent. Its model fails every request with "model unavailable", so
  // model-backed handlers answer the same way in every World.
  testsupport::FakeHost host;
  testsupport::ScriptedModel model{[](const agent::CompletionRequest&) -> errors::Result<std::string> {
    return errors::Fail("model unavailable");
  }};
  RecordingSearch search;
  wstest::Deps deps;
  session::VoiceSession vs;

  World() {
    deps.Host = &host;
    deps.Model = &model;
    // A fixed batch ID keeps directives from two Worlds identical.
    deps.NewBatchID = [] { return std::string("core-7"); };
    // Forwards straight to the shared hostdirectives builder, so both paths navigate identically.
    deps.HitNavigate = [](const protocol::VoiceTranscriptParams&, const std::string& path, int64_t line,
                                    int64_t character, int64_t length) {
      return hostdirectives::HitNavigateDirectives(path, line, character, length);
    };
    deps.Search = &search;
    vs.BasePhase = "selection";
    // Two hits in different files, and a file for the active path /w/a.go, give selection control
    // and delete something to act on.
    vs.SearchResults = {{"/w/a.go", 3, 4, "func a()", 1}, {"/w/b.go", 8, 0, "func b()", 1}};
    host.SetFile("/w/a.go", std::string("package w\n\nfunc a() {}\n"));
  }
};

protocol::VoiceTranscriptParams Params(bool selection) {
  protocol::VoiceTranscriptParams p;
  p.activeFile = "/w/a.go";
  p.workspaceRoot = "/w";
  p.cursorPosition = protocol::TextPosition{2, 5};
  if (selection) p.activeSelection = protocol::TextRange{2, 0, 2, 4};
  return p;
}

using Direct = std::function<turn::Reply(turn::Context&)>;

// The answer of the dispatcher for route, on a turn of text over w.
wstest::FlatReply Dispatch(World& w, const protocol::VoiceTranscriptParams& p, std::string_view text,
                         std::string_view route, std::string_view query = "parse", std::string_view kind = "function") {
  // Builds the turn over the World's deps and session, so the dispatcher's effects land in that
  // World.
  turn::Context t = wstest::Turn(&w.deps, p, w.vs, text);
  return wstest::Flatten(DispatchRoute(t, route, query, kind));
}

// The answer of handler on the same turn.
wstest::FlatReply Handled(World& w, const protocol::VoiceTranscriptParams& p, std::string_view text,
                        const Direct& handler) {
  // Same turn construction as Dispatch, but calls the handler directly.
  turn::Context t = wstest::Turn(&w.deps, p, w.vs, text);
  return wstest::Flatten(handler(t));
}

// Each route runs once through the dispatcher and once through its handler, on two equal Worlds.
// The answer, the session, the host methods, the search calls and the model call count must all
// match.
TEST(WorkspaceSelectDispatch, EveryRouteReachesItsHandler) {
  struct Row {
    const char* route;
    const char* text;
    bool selection;
    Direct direct;
  } rows[] = {
      {"control", "cancel", false, [](turn::Context& t) { return global::HandleControl(t); }},
      {"workspace_select_control", "next", false, HandleSelectControl},
      {"workspace_select", "find parse", false,
       [](turn::Context& t) { return global::HandleWorkspaceSelect(t, "parse", "function"); }},
      {"file_select", "open main", false,
       [](turn::Context& t) { return global::HandleFileSelect(t, "parse", "function"); }},
      {"edit", "make it async", false, HandleEdit},
      {"create", "add a helper", false, [](turn::Context& t) { return HandleCreate(t); }},
      {"command", "run the tests", false, [](turn::Context& t) { return global::HandleCommand(t); }},
      {"rename", "rename it to b", false, HandleRename},
      {"delete", "delete it", true, HandleDelete},
      {"irrelevant", "hmm", false, [](turn::Context& t) { return global::HandleIrrelevant(t); }},
  };
  std::vector<wstest::FlatReply> seen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    const protocol::VoiceTranscriptParams p = Params(row.selection);
    // New Worlds per row keep each route's effects on the host, model and session separate.
    World dispatched, direct;
    wstest::FlatReply got = Dispatch(dispatched, p, row.text, row.route);
    wstest::FlatReply want = Handled(direct, p, row.text, row.direct);
    EXPECT_EQ(got, want);
    EXPECT_EQ(dispatched.vs, direct.vs);
    EXPECT_EQ(dispatched.host.Methods(), direct.host.Methods());
    EXPECT_EQ(dispatched.search.calls, direct.search.calls);
    EXPECT_EQ(dispatched.model.Calls().size(), direct.model.Calls().size());
    seen.push_back(got);
  }
  // The rows are told apart by their answers, so a crossed wire cannot pass unnoticed.
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) {
      EXPECT_NE(seen[i], seen[j]) << rows[i].route << " vs " << rows[j].route;
    }
  }
}

TEST(WorkspaceSelectDispatch, RoutesOutsideTheTableAreIrrelevant) {
  // Routes must match exactly: case, leading spaces and the empty string all fall to the
  // irrelevant handler.
  for (const char* route : {"question", "move", "create_entry", "", "Edit", " edit", "file_select_control"}) {
    SCOPED_TRACE(route);
    World w;
    // Copied first, to show an unrouted turn leaves the session unchanged.
    const session::VoiceSession before = w.vs;
    const protocol::VoiceTranscriptParams p = Params(false);
    wstest::FlatReply got = Dispatch(w, p, "whatever", route, "q", "");
    EXPECT_EQ(got, Handled(w, p, "whatever", [](turn::Context& t) { return global::HandleIrrelevant(t); }));
    EXPECT_EQ(w.vs, before);
    EXPECT_TRUE(w.host.Methods().empty());
    EXPECT_TRUE(w.model.Calls().empty());
  }
}

// The gate rejects any selection with extent, reversed ones included. A caret or no selection lets
// create through to its handler.
TEST(WorkspaceSelectDispatch, CreateGateRejectsANonEmptySelectionOnly) {
  struct Row {
    const char* name;
    std::optional<protocol::TextRange> selection;
    bool rejected;
  } rows[] = {
      {"selected text", protocol::TextRange{1, 0, 1, 6}, true},
      {"reversed selection", protocol::TextRange{3, 2, 1, 0}, true},
      {"caret only", protocol::TextRange{2, 3, 2, 3}, false},
      {"no selection", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    protocol::VoiceTranscriptParams p = Params(false);
    p.activeSelection = row.selection;
    World w;
    wstest::FlatReply got = Dispatch(w, p, "add a helper", "create", "", "");
    // The gate is asked on its own session, so asking it cannot disturb the World under test.
    session::VoiceSession gated;
    const std::optional<turn::Failure> refused =
        router::RejectCreateWhenEditorSelection(turn::NewContext(p, turn::TrimRequest(p), gated, flows::WorkspaceSelect));
    ASSERT_EQ(refused.has_value(), row.rejected);
    if (row.rejected) {
      EXPECT_EQ(got.completion, refused->Completion);
      EXPECT_EQ(got.failure, refused->Text);
      EXPECT_TRUE(w.host.Methods().empty());  // the handler never ran
    } else {
      World direct;
      // When not gated, dispatch must equal HandleCreate run on a separate fresh World.
      EXPECT_EQ(got, wstest::RunTurn(HandleCreate, &direct.deps, p, &direct.vs, "add a helper"));
    }
  }
}

// A turn without host, model or search engine: command and the searches reach their shared
// handlers, which answer for the missing pieces themselves; delete and rename refuse.
TEST(WorkspaceSelectDispatch, WithoutDependencies) {
  // No World here: deps is null for every turn.
  session::VoiceSession vs;
  vs.BasePhase = "selection";
  const protocol::VoiceTranscriptParams p = Params(false);
  auto dispatch = [&](std::string_view text, std::string_view route, std::string_view query) {
    turn::Context t = wstest::Turn(nullptr, p, vs, text);
    return wstest::Flatten(DispatchRoute(t, route, query, ""));
  };
  auto direct = [&](std::string_view text, const Direct& handler) {
    turn::Context t = wstest::Turn(nullptr, p, vs, text);
    return wstest::Flatten(handler(t));
  };
  EXPECT_EQ(dispatch("run tests", "command", ""),
            direct("run tests", [](turn::Context& t) { return global::HandleCommand(t); }));
  EXPECT_EQ(dispatch("find x", "workspace_select", "x"),
            direct("find x", [](turn::Context& t) { return global::HandleWorkspaceSelect(t, "x", ""); }));
  // Only a failure is required here, not its text.
  EXPECT_FALSE(dispatch("delete it", "delete", "").failure.empty());
  EXPECT_FALSE(dispatch("rename it to y", "rename", "").failure.empty());
}

}  // namespace
}  // namespace workspaceselect
