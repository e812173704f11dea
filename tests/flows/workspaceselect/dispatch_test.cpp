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
#include "support/fake_host.h"
#include "support/scripted_model.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect {
namespace {

// Records what the searches were asked and answers with a recognisable completion.
class RecordingSearch final : public searchapply::WorkspaceSearchApply {
 public:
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
  testsupport::FakeHost host;
  testsupport::ScriptedModel model{[](const agent::CompletionRequest&) -> errors::Result<std::string> {
    return errors::Fail("model unavailable");
  }};
  RecordingSearch search;
  SelectionDeps deps;
  session::VoiceSession vs;

  World() {
    deps.HostApply = &host;
    deps.ExtensionHost = &host;
    deps.EditModel = &model;
    deps.NewBatchID = [] { return std::string("core-7"); };
    deps.HitNavigateDirectives = [](const protocol::VoiceTranscriptParams&, const std::string& path, int64_t line,
                                    int64_t character, int64_t length) {
      return hostdirectives::HitNavigateDirectives(path, line, character, length);
    };
    deps.Search = &search;
    vs.BasePhase = "selection";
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

using Direct = std::function<global::HandlerResult(World&, const protocol::VoiceTranscriptParams&)>;

TEST(WorkspaceSelectDispatch, EveryRouteReachesItsHandler) {
  struct Row {
    const char* route;
    const char* text;
    bool selection;
    Direct direct;
  } rows[] = {
      {"control", "cancel", false,
       [](World& w, const auto& p) { return global::HandleControl("workspace_select", p, &w.vs, "cancel"); }},
      {"workspace_select_control", "next", false,
       [](World& w, const auto& p) { return HandleSelectControl(&w.deps, p, &w.vs, "next"); }},
      {"workspace_select", "find parse", false,
       [](World& w, const auto& p) {
         global::RouteDeps r{.Search = &w.search};
         return global::HandleWorkspaceSelect(&r, p, &w.vs, "workspace_select", "parse", "function");
       }},
      {"file_select", "open main", false,
       [](World& w, const auto& p) {
         global::RouteDeps r{.Search = &w.search};
         return global::HandleFileSelect(&r, p, &w.vs, "workspace_select", "parse", "function");
       }},
      {"edit", "make it async", false,
       [](World& w, const auto& p) { return HandleEdit(&w.deps, p, &w.vs, "make it async"); }},
      {"create", "add a helper", false,
       [](World& w, const auto& p) { return HandleCreate(&w.deps, p, &w.vs, "add a helper"); }},
      {"command", "run the tests", false,
       [](World& w, const auto& p) {
         global::CommandDeps c{.HostApply = &w.host, .ExtensionHost = &w.host, .EditModel = &w.model,
                               .NewBatchID = w.deps.NewBatchID};
         return global::HandleCommand(&c, p, &w.vs, "run the tests");
       }},
      {"rename", "rename it to b", false,
       [](World& w, const auto& p) { return HandleRename(&w.deps, p, &w.vs, "rename it to b"); }},
      {"delete", "delete it", true,
       [](World& w, const auto& p) { return HandleDelete(&w.deps, p, &w.vs, "delete it"); }},
      {"irrelevant", "hmm", false,
       [](World& w, const auto&) { return global::HandleIrrelevant(&w.vs, "workspace_select"); }},
  };
  std::vector<global::HandlerResult> seen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    const protocol::VoiceTranscriptParams p = Params(row.selection);
    World dispatched, direct;
    global::HandlerResult got =
        DispatchRoute(&dispatched.deps, p, &dispatched.vs, row.text, row.route, "parse", "function");
    global::HandlerResult want = row.direct(direct, p);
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
  for (const char* route : {"question", "move", "create_entry", "", "Edit", " edit", "file_select_control"}) {
    SCOPED_TRACE(route);
    World w;
    const session::VoiceSession before = w.vs;
    global::HandlerResult got = DispatchRoute(&w.deps, Params(false), &w.vs, "whatever", route, "q", "");
    EXPECT_EQ(got, global::HandleIrrelevant(&w.vs, "workspace_select"));
    EXPECT_EQ(w.vs, before);
    EXPECT_TRUE(w.host.Methods().empty());
    EXPECT_TRUE(w.model.Calls().empty());
  }
}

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
    global::HandlerResult got = DispatchRoute(&w.deps, p, &w.vs, "add a helper", "create", "", "");
    router::CreateGate gate = router::RejectCreateWhenEditorSelection(p);
    ASSERT_EQ(gate.rejected, row.rejected);
    if (row.rejected) {
      EXPECT_EQ(got.completion, gate.completion);
      EXPECT_EQ(got.failure, gate.failure);
      EXPECT_TRUE(w.host.Methods().empty());  // the handler never ran
    } else {
      World direct;
      EXPECT_EQ(got, HandleCreate(&direct.deps, p, &direct.vs, "add a helper"));
    }
  }
}

TEST(WorkspaceSelectDispatch, WithoutDependencies) {
  session::VoiceSession vs;
  vs.BasePhase = "selection";
  const protocol::VoiceTranscriptParams p = Params(false);
  // Command is irrelevant; the searches run without an engine and fall back to their misses.
  EXPECT_EQ(DispatchRoute(nullptr, p, &vs, "run tests", "command", "", ""),
            global::HandleIrrelevant(&vs, "workspace_select"));
  global::RouteDeps none;
  EXPECT_EQ(DispatchRoute(nullptr, p, &vs, "find x", "workspace_select", "x", ""),
            global::HandleWorkspaceSelect(&none, p, &vs, "workspace_select", "x", ""));
  // Delete and rename refuse with their missing-host texts.
  EXPECT_FALSE(DispatchRoute(nullptr, p, &vs, "delete it", "delete", "", "").failure.empty());
  EXPECT_FALSE(DispatchRoute(nullptr, p, &vs, "rename it to y", "rename", "", "").failure.empty());
  EXPECT_EQ(internal::routeDeps(nullptr).Search, nullptr);
}

}  // namespace
}  // namespace workspaceselect
