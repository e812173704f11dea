// The utterance pipeline over a hand-made run environment: a scripted model (classifier and
// handlers), a scripted host and a session store on a fake clock.
#include "orchestration/pipeline/pipeline.h"
#include "orchestration/pipeline/internal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/scripted_model.h"
#include "orchestration/run/run.h"

namespace {

using ::testing::ElementsAre;
using testsupport::ClassifierReply;
using testsupport::ScriptedModel;

// The tests check both expected summaries by byte size as well as by text, so any change to the
// wording must also update those counts.
constexpr std::string_view kWorkspaceRoutingFailed =
    "Voice routing failed for workspace search \u2014 try rephrasing or say next, previous, or pick a result number.";
constexpr std::string_view kNoFileHits =
    "No file hits in this session; use find file or your assistant file search to get a path list first.";

// Only the path and line vary. The fixed column, preview and length keep two hits built from the
// same arguments equal, which matters because the tests compare whole sessions with ==.
session::SearchHit Hit(std::string path, int64_t line) {
  return session::SearchHit{.Path = std::move(path), .Line = line, .Character = 2, .Preview = "x", .Len = 3};
}

// The fixture builds one run environment shared by every test. It has a session store timed by the
// fake clock, an unkeyed shared session, one scripted model used both as edit model and behind the
// flow router, and a fake host. The search engine is wired last, once the other pieces are set.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    // The store's clock reads the fixture's now through this, so advancing now ages every stored
    // session. Idle resets in these tests depend only on how far now has moved since the last
    // store or load.
    env.Sessions = std::make_shared<session::VoiceSessionStore>([this] { return now; });
    env.Ephemeral = std::make_shared<session::VoiceSession>();
    env.EditModel = model;
    env.FlowRouter = router::NewFlowRouter(model);
    // The host is declared before env, so it outlives the raw pointer env keeps to it.
    env.ExtensionHost = &host;
    run::WireSearchEngine(&env);
  }

  // Every classifier request gets reply; every other request fails.
  void Classify(std::string reply) {
    // The classifier request is recognised by its system-prompt prefix. Any other model call, such
    // as a planner or handler, fails with "unexpected model call". That text then shows up in
    // reasons, as kPlanned does in the earlier-classification test.
    model->SetScript([reply](const agent::CompletionRequest& req) -> errors::Result<std::string> {
      if (req.System.starts_with("You are Parlix's classifier")) return reply;
      return errors::Fail("unexpected model call");
    });
  }

  // The count covers every call made so far in the test, so rows take a before and after
  // difference.
  size_t ClassifierCalls() const { return model->CountSystemPrefix("You are Parlix's classifier"); }

  // The raw params and their trimmed form from turn::TrimRequest are passed together. A null opts
  // means no earlier or preclassified answer is offered.
  interfaces::TranscriptOutcome Run(const protocol::VoiceTranscriptParams& p, const pipeline::Opts* opts = nullptr) {
    return pipeline::Execute(&env, opts, p, turn::TrimRequest(p));
  }

  // An empty key leaves contextSessionId blank, so the turn works on env.Ephemeral and never
  // touches the store. A non-empty key loads and stores through env.Sessions.
  static protocol::VoiceTranscriptParams Say(std::string text, std::string key = "") {
    protocol::VoiceTranscriptParams p;
    p.text = std::move(text);
    p.contextSessionId = std::move(key);
    return p;
  }

  // The clock starts at the steady_clock epoch, and tests only ever move it forward.
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  testsupport::FakeHost host;
  // env is declared last, so it is built after the model and host it points to and destroyed
  // before them.
  run::Env env;
};

// Each row lacks a different piece: the whole environment, the store, or the shared session. Every
// row gets the same accepted, successful, hidden answer with the not-initialized summary rather
// than a refusal.
TEST_F(PipelineTest, WithoutAnEnvironmentAnswersNotInitialized) {
  run::Env no_store;
  no_store.Ephemeral = std::make_shared<session::VoiceSession>();
  run::Env no_shared;
  no_shared.Sessions = std::make_shared<session::VoiceSessionStore>();
  struct Row {
    const char* name;
    run::Env* env;
  } rows[] = {{"no environment", nullptr}, {"no store", &no_store}, {"no shared session", &no_shared}};
  const protocol::VoiceTranscriptParams said = Say("find main");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This calls Execute directly instead of Run because the row's environment may be null or
    // differ from the fixture's.
    interfaces::TranscriptOutcome out = pipeline::Execute(row.env, nullptr, said, turn::TrimRequest(said));
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(out.reason, "");
    EXPECT_TRUE(out.completion.success);
    EXPECT_EQ(out.completion.summary, "core transcript env not initialized");
    EXPECT_EQ(out.completion.uiDisposition, "hidden");
  }
}

// A control request is handled before the text is looked at, so "delete this function" is never
// classified. The padded control name still matches, which shows it is trimmed. Neither the model
// nor the host is reached, and the hit list is emptied.
TEST_F(PipelineTest, ControlRequestIsCarriedOutAndTheTextIgnored) {
  env.Ephemeral->BasePhase = "selection";
  env.Ephemeral->SearchResults = {Hit("/w/a.go", 1), Hit("/w/b.go", 2)};
  protocol::VoiceTranscriptParams p = Say("delete this function");
  p.controlRequest = "  cancel_selection ";
  interfaces::TranscriptOutcome out = Run(p);
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(out.completion.summary, "Search session closed");
  EXPECT_TRUE(model->Calls().empty());
  EXPECT_TRUE(host.Methods().empty());
  EXPECT_TRUE(env.Ephemeral->SearchResults.empty());
}

// Worked numbers: the session is stored at 0 ms and the refused request runs at 900 ms with a 1000
// ms reset. The check at 1800 ms still finds it because the request's load restarted the idle time
// (1800 − 900 = 900 < 1000). Measured from the store it would be 1800 ms and reset.
TEST_F(PipelineTest, UnknownControlRequestIsRefusedButRenewsTheSessionsIdleTime) {
  session::VoiceSession kept;
  kept.BasePhase = "selection";
  kept.SearchResults = {Hit("/w/a.go", 1)};
  env.Sessions->Put("k", kept);  // at time 0

  protocol::VoiceTranscriptParams p = Say("", "k");
  p.controlRequest = "cancel_everything";
  p.daemonConfig = protocol::DaemonConfig{.sessionIdleResetMs = 1000};
  now += std::chrono::milliseconds(900);
  interfaces::TranscriptOutcome out = Run(p);
  EXPECT_FALSE(out.accepted);
  // A refusal returns an empty completion and an empty reason.
  EXPECT_EQ(out.completion, protocol::VoiceTranscriptCompletion{});
  EXPECT_EQ(out.reason, "");

  // 1.8 s after the first store but 0.9 s after the refused request: still there, unchanged.
  now += std::chrono::milliseconds(900);
  EXPECT_EQ(env.Sessions->Get("k", std::chrono::milliseconds(1000)), kept);
}

// Each row stores a fresh session, then lets 1500 ms pass before the request. A 1000 ms reset is
// exceeded, so the session is reset. A 2000 ms reset is not exceeded, and a request without a
// reset keeps the session too. The classifier asked shows which phase the turn started in.
TEST_F(PipelineTest, KeyedSessionIsLoadedWithTheRequestsIdleReset) {
  struct Row {
    const char* name;
    int64_t idle_ms;  // 0: the request sets none
    bool reset;
  } rows[] = {{"idle longer than the reset", 1000, true},
              {"idle shorter than the reset", 2000, false},
              {"no reset asked", 0, false}};
  // The reply "irrelevant" ends the turn after classification, so only which classifier was
  // consulted matters.
  Classify(ClassifierReply("irrelevant"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s;
    s.BasePhase = "selection";
    s.SearchResults = {Hit("/w/a.go", 1)};
    env.Sessions->Put("idle", s);
    now += std::chrono::milliseconds(1500);
    protocol::VoiceTranscriptParams p = Say("hmm", "idle");
    if (row.idle_ms != 0) p.daemonConfig = protocol::DaemonConfig{.sessionIdleResetMs = row.idle_ms};
    // The model's counts accumulate across rows, so each row compares against its own starting
    // counts.
    const size_t root_before = model->CountSystemPrefix(testsupport::kRootClassifier);
    const size_t wsel_before = model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier);
    interfaces::TranscriptOutcome out = Run(p);
    EXPECT_TRUE(out.accepted);
    // A reset session starts in the main phase; a kept one in its hit list.
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kRootClassifier) - root_before, row.reset ? 1u : 0u);
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier) - wsel_before, row.reset ? 0u : 1u);
    EXPECT_EQ(env.Sessions->Get("idle", {}).SearchResults.empty(), row.reset);
  }
}

// Whitespace-only text is refused both keyed and unkeyed before anything is stored. The store
// stays empty, the shared session keeps its selection phase, and no model call is made.
TEST_F(PipelineTest, EmptyTextIsRefusedAndStoresNothing) {
  env.Ephemeral->BasePhase = "selection";
  const session::VoiceSession before = *env.Ephemeral;
  for (const char* key : {"", "k"}) {
    SCOPED_TRACE(key);
    interfaces::TranscriptOutcome out = Run(Say(" \t\n", key));
    EXPECT_FALSE(out.accepted);
    EXPECT_EQ(out.completion, protocol::VoiceTranscriptCompletion{});
  }
  EXPECT_EQ(env.Sessions->Size(), 0u);
  EXPECT_EQ(*env.Ephemeral, before);
  EXPECT_TRUE(model->Calls().empty());
}

// A pending clarification consumes the next utterance as its answer. The overlay is removed and
// the answer is never carried out, so no model or host call is made. The overlay's target decides
// the phase and which list survives. A workspace_select target enters the hit list and drops the
// file paths. A file_select target does the reverse. An edit target from the hit list returns to
// main and drops the hits. Any other target, including one with a stray leading space, leaves
// everything as it was.
TEST_F(PipelineTest, PendingClarificationTakesTheAnswerWithoutCarryingItOut) {
  struct Row {
    const char* name;
    std::string phase;
    std::string target;
    std::string said;
    std::string summary;
    std::string want_phase;
    bool hits_kept;
    bool paths_kept;
  } rows[] = {
      {"cancel", "selection", "workspace_select", "cancel", "Clarification cancelled", "selection", true, true},
      {"to hit list", "main", "workspace_select", "the second one", "Clarification resolved", "selection", true, false},
      {"to path list", "selection", "file_select", "the config file", "Clarification resolved", "file_selection", false,
       true},
      {"edit leaves hit list", "selection", "edit", "rename it", "Clarification resolved", "main", false, true},
      {"edit in main changes nothing", "main", "edit", "rename it", "Clarification resolved", "main", true, true},
      {"other target changes nothing", "file_selection", "question", "yes", "Clarification resolved",
       "file_selection", true, true},
      {"target compared untrimmed", "main", " workspace_select", "yes", "Clarification resolved", "main", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s;
    s.BasePhase = row.phase;
    s.SearchResults = {Hit("/w/a.go", 4)};
    s.FileSelectionPaths = {"/w/a.go", "/w/b.go"};
    s.FileSelectionFocus = "/w/a.go";
    // The overlay's fields are given positionally, with the target first. Only the target varies
    // between rows.
    s.Clarify = session::ClarifyOverlay{row.target, "Which one?", "do it"};
    env.Sessions->Put("c", s);

    // Every row stores under the same key, so each row's Put replaces the previous row's session.
    interfaces::TranscriptOutcome out = Run(Say(row.said, "c"));
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(out.reason, "");
    EXPECT_TRUE(out.completion.success);
    EXPECT_EQ(out.completion.summary, row.summary);
    EXPECT_EQ(out.completion.uiDisposition, "hidden");

    session::VoiceSession got = env.Sessions->Get("c", {});
    EXPECT_FALSE(got.Clarify.has_value());
    EXPECT_EQ(got.BasePhase, row.want_phase);
    EXPECT_EQ(got.SearchResults.size(), row.hits_kept ? 1u : 0u);
    EXPECT_EQ(got.FileSelectionPaths.size(), row.paths_kept ? 2u : 0u);
  }
  EXPECT_TRUE(model->Calls().empty());
  EXPECT_TRUE(host.Methods().empty());
}

// A file selection with no paths cannot be navigated. Whatever is said returns the session to main
// and shows the no-hits hint, without consulting the model.
TEST_F(PipelineTest, FileSelectionWithoutPathsReturnsToMainWhateverIsSaid) {
  env.Ephemeral->BasePhase = "file_selection";
  interfaces::TranscriptOutcome out = Run(Say("open the readme file"));
  EXPECT_TRUE(out.accepted);
  EXPECT_TRUE(out.completion.success);
  EXPECT_EQ(out.completion.summary, kNoFileHits);
  EXPECT_EQ(out.completion.summary.size(), 99u);
  EXPECT_EQ(out.completion.uiDisposition, "shown");
  EXPECT_EQ(env.Ephemeral->BasePhase, "main");
  EXPECT_TRUE(model->Calls().empty());
}

// The exit phrase is recognised without the model. The completion reports the list as closed with
// browse disposition. The paths are cleared and the phase becomes main, while the directory flags
// are left as they were.
TEST_F(PipelineTest, FileSelectionExitPhraseClosesTheListWithoutTheModel) {
  env.Ephemeral->BasePhase = "file_selection";
  env.Ephemeral->FileSelectionPaths = {"/w/a", "/w/b"};
  env.Ephemeral->FileSelectionIsDir = {true, false};
  env.Ephemeral->FileSelectionIndex = 1;
  env.Ephemeral->FileSelectionFocus = "/w/b";
  interfaces::TranscriptOutcome out = Run(Say("close"));
  EXPECT_TRUE(out.accepted);
  protocol::VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = "File selection closed";
  want.uiDisposition = "browse";
  want.fileSelection = protocol::VoiceTranscriptFileSearchState{.closed = true};
  EXPECT_EQ(out.completion, want);
  EXPECT_EQ(env.Ephemeral->BasePhase, "main");
  EXPECT_TRUE(env.Ephemeral->FileSelectionPaths.empty());
  EXPECT_EQ(env.Ephemeral->FileSelectionIsDir, (std::vector<bool>{true, false}));  // kept
  EXPECT_TRUE(model->Calls().empty());
}

// Reuse needs all three to hold: the same flow, the same classifier request built from the same
// params, and an unchanged session revision. Each rejected row changes exactly one of these, and
// costs one extra classifier call with an empty reason from the skipped turn.
TEST_F(PipelineTest, EarlierClassificationIsTakenOnlyForTheSameRequestWithNothingStoredSince) {
  // The model would answer "irrelevant" (a skipped turn); the earlier classification says
  // "command", whose planner call then fails: the reason shows which of the two was used.
  Classify(ClassifierReply("irrelevant"));
  // This reason appears only when the earlier "command" route is taken: its planner call hits
  // Classify's failure branch.
  const std::string kPlanned = "command model: unexpected model call";
  // The request is built exactly as the pipeline would build it for that flow and those params. It
  // is paired with the revision current at the time the options are made, so a later store makes
  // it stale.
  auto earlierFor = [&](std::string_view flow, const protocol::VoiceTranscriptParams& asked) {
    const router::Context ctx = router::ContextForClassification(flow, turn::TrimRequest(asked).Text, asked);
    auto req = router::ClassifierRequest(ctx);
    EXPECT_TRUE(req.has_value());
    pipeline::Opts opts;
    opts.Earlier = pipeline::Classified{*req, router::Result{.Flow = std::string(flow), .Route = "command"},
                                        env.SessionRevision};
    return opts;
  };
  // The text is padded and trimmed through TrimRequest on both sides, so only the editor state or
  // flow differs between rows.
  protocol::VoiceTranscriptParams said = Say("  run the tests ", "k");
  said.activeFile = "/w/main.go";
  protocol::VoiceTranscriptParams elsewhere = said;
  elsewhere.activeFile = "/w/other.go";

  struct Row {
    const char* name;
    std::function<pipeline::Opts()> opts;
    bool reused;
  } rows[] = {
      {"the same request, nothing stored since", [&] { return earlierFor(flows::Root, said); }, true},
      {"asked with another editor state", [&] { return earlierFor(flows::Root, elsewhere); }, false},
      {"asked in another flow", [&] { return earlierFor(flows::WorkspaceSelect, said); }, false},
      {"a session stored since",
       [&] {
         // The options are captured first. The cancel_clarify run on another key then stores a
         // session, which moves env.SessionRevision past the captured value.
         pipeline::Opts opts = earlierFor(flows::Root, said);
         protocol::VoiceTranscriptParams other = Say("", "other");
         other.controlRequest = "cancel_clarify";
         Run(other);
         return opts;
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The options are built inside the loop, so the stored-since row's extra run happens just
    // before the measured one.
    const pipeline::Opts opts = row.opts();
    const size_t before = ClassifierCalls();
    interfaces::TranscriptOutcome out = Run(said, &opts);
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(ClassifierCalls() - before, row.reused ? 0u : 1u);
    EXPECT_EQ(out.reason, row.reused ? kPlanned : "");
  }
}

// A session that went idle between the utterance's arrival and its run is reset by the run's load
// without being stored, so nothing bumps the revision: the request itself must differ. The reset
// session is in the main phase, whose classifier question is not the hit list's.
TEST_F(PipelineTest, EarlierClassificationInAListIsNotTakenOnceTheSessionWentIdle) {
  // With a 1000 ms reset, the 900 ms row keeps the hit list and reuses the list's classification
  // with no classifier call. "Next" then walks the two kept hits. The 1100 ms row resets on load,
  // asks the root classifier once, and ends with no hits.
  Classify(ClassifierReply("irrelevant"));
  struct Row {
    const char* name;
    std::chrono::milliseconds idle;
    size_t list_calls, root_calls;
  } rows[] = {
      {"run within the idle reset: the list's classification is taken", std::chrono::milliseconds(900), 0, 0},
      {"run after the idle reset: asked again in the main phase", std::chrono::milliseconds(1100), 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s;
    s.BasePhase = "selection";
    s.SearchResults = {Hit("/w/a.go", 1), Hit("/w/b.go", 2)};
    env.Sessions->Put("k", s);
    protocol::VoiceTranscriptParams said = Say(" next one ", "k");
    said.daemonConfig = protocol::DaemonConfig{.sessionIdleResetMs = 1000};
    // As the arrival classified it: in the list's flow, the session just loaded.
    auto req = router::ClassifierRequest(
        router::ContextForClassification(flows::WorkspaceSelect, turn::TrimRequest(said).Text, said));
    ASSERT_TRUE(req.has_value());
    pipeline::Opts opts;
    // The revision is read before now advances, and a reset on load stores nothing, so only the
    // mismatched flow can reject reuse here.
    opts.Earlier = pipeline::Classified{
        *req, router::Result{.Flow = std::string(flows::WorkspaceSelect), .Route = "workspace_select_control"},
        env.SessionRevision};

    now += row.idle;
    const size_t list_before = model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier);
    const size_t root_before = model->CountSystemPrefix(testsupport::kRootClassifier);
    interfaces::TranscriptOutcome out = Run(said, &opts);
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier) - list_before, row.list_calls);
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kRootClassifier) - root_before, row.root_calls);
    // The list's "next" moved along the kept hits; the reset session has none.
    EXPECT_EQ(env.Sessions->Get("k", {}).SearchResults.size(), row.root_calls == 0 ? 2u : 0u);
  }
}

// The host's focused path is trimmed, then compared exactly and case-sensitively against the
// selection's paths. A match moves the index and focus to that path before the classifier runs. A
// blank or unmatched path leaves index 0, the path that was already focused.
TEST_F(PipelineTest, HostFocusMovesTheFileSelectionBeforeClassification) {
  struct Row {
    const char* name;
    std::string focused;
    int64_t want_index;
  } rows[] = {
      {"third path", "/w/c.go", 2},
      {"trimmed", "  /w/c.go\n", 2},
      {"no match", "/w/zzz.go", 0},
      {"differs in case", "/w/C.go", 0},
      {"blank", "  ", 0},
  };
  Classify(ClassifierReply("irrelevant"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s;
    s.BasePhase = "file_selection";
    s.FileSelectionPaths = {"/w/a.go", "/w/b.go", "/w/c.go"};
    s.FileSelectionIsDir = {false, false, false};
    s.FileSelectionFocus = "/w/a.go";
    env.Sessions->Put("f", s);
    protocol::VoiceTranscriptParams p = Say("hmm", "f");
    p.focusedWorkspacePath = row.focused;
    interfaces::TranscriptOutcome out = Run(p);
    ASSERT_TRUE(out.accepted);
    ASSERT_TRUE(out.completion.fileSelection.has_value());
    EXPECT_EQ(out.completion.fileSelection->activeIndex, row.want_index);
    session::VoiceSession got = env.Sessions->Get("f", {});
    EXPECT_EQ(got.FileSelectionIndex, row.want_index);
    // The stored focus must always be the path at the stored index.
    EXPECT_EQ(got.FileSelectionFocus, s.FileSelectionPaths[static_cast<size_t>(row.want_index)]);
  }
  // There are five rows with one file-select classification each, so the focus update never
  // changes which flow is asked.
  EXPECT_EQ(model->CountSystemPrefix(testsupport::kFileSelectClassifier), 5u);
}

// The edit route refuses because no active file was given. In the hit list, the failure text
// becomes both the reason and the completion's only field, with success false. The stored session
// equals the original, including its active index.
TEST_F(PipelineTest, FlowFailureInSelectionAnswersWithItsTextAndStoresTheSessionUnfolded) {
  session::VoiceSession s;
  s.BasePhase = "selection";
  s.SearchResults = {Hit("/w/a.go", 1), Hit("/w/b.go", 2)};
  s.ActiveSearchIndex = 1;
  env.Sessions->Put("k", s);
  Classify(ClassifierReply("edit"));
  interfaces::TranscriptOutcome out = Run(Say("make it async", "k"));  // no active file: edit refuses
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(out.reason, "Open a file in the editor first. Edit changes code in the active editor.");
  protocol::VoiceTranscriptCompletion want;
  want.summary = out.reason;
  EXPECT_EQ(out.completion, want);
  EXPECT_EQ(env.Sessions->Get("k", {}), s);
  EXPECT_EQ(model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier), 1u);
}

// With no host, delete fails. Unlike the hit-list case, the completion is the flow's own
// unsuccessful one with an empty summary, not one built from the reason. The shared session is
// left equal to its starting state.
TEST_F(PipelineTest, FlowFailureInFileSelectionKeepsTheFlowsOwnCompletion) {
  session::VoiceSession s;
  s.BasePhase = "file_selection";
  s.FileSelectionPaths = {"/w/a.go"};
  s.FileSelectionIsDir = {false};
  s.FileSelectionFocus = "/w/a.go";
  *env.Ephemeral = s;
  env.ExtensionHost = nullptr;  // delete cannot reach the host
  Classify(ClassifierReply("delete"));
  interfaces::TranscriptOutcome out = Run(Say("delete this file"));
  EXPECT_TRUE(out.accepted);
  EXPECT_FALSE(out.reason.empty());
  // Not a new completion carrying the failure text: the flow's own (unsuccessful) one.
  EXPECT_FALSE(out.completion.success);
  EXPECT_EQ(out.completion.summary, "");
  EXPECT_EQ(*env.Ephemeral, s);
}

// The host returns the active file's hit second, yet the completion and the stored hit list put it
// first. The first hit is then revealed: its document symbols are fetched, one apply opens the
// file and selects a range, and the file is read because the preview is the bare name. The keyed
// session enters the hit list with no directive apply left pending.
TEST_F(PipelineTest, ContentSearchHitsMoveTheNextTurnIntoTheHitList) {
  protocol::HostWorkspaceSymbolSearchResult found;
  found.hits = std::vector<protocol::HostWorkspaceSymbolHit>{
      {.path = "/w/cfg.go", .line = 3, .character = 5, .preview = "func parseConfig()", .matchLength = 11},
      {.path = "/w/main.go", .line = 9, .character = 1, .preview = "parseConfig()", .matchLength = 11},
  };
  // The queued reply answers the next host.workspaceSymbolSearch call.
  host.PushWorkspaceSymbolReply(found);
  Classify(ClassifierReply("workspace_select", "parseConfig"));
  protocol::VoiceTranscriptParams p = Say("find parseConfig", "s1");
  p.workspaceRoot = "/w";
  p.activeFile = "/w/main.go";

  interfaces::TranscriptOutcome out = Run(p);
  ASSERT_TRUE(out.accepted) << out.reason;
  ASSERT_EQ(out.reason, "");
  ASSERT_TRUE(out.completion.search.has_value());
  ASSERT_EQ(out.completion.search->results.size(), 2u);
  EXPECT_EQ(out.completion.search->results[0].path, "/w/main.go");  // the active file first

  // The first hit was revealed through the host, with the symbols asked for the hit's file; its
  // preview is the bare name, not its line, so what it covers is then read from the file.
  EXPECT_THAT(host.Methods(), ElementsAre("host.workspaceSymbolSearch", "host.getDocumentSymbols",
                                          "host.applyDirectives", "host.readFile"));
  const std::vector<protocol::HostApplyParams> applies = host.ApplyRequests();
  ASSERT_EQ(applies.size(), 1u);
  ASSERT_TRUE(applies[0].directives.has_value());
  const auto& directives = *applies[0].directives;
  ASSERT_EQ(directives.size(), 2u);
  EXPECT_EQ(directives[0].navigationDirective->action->kind, "open_file");
  EXPECT_EQ(directives[1].navigationDirective->action->kind, "select_range");

  session::VoiceSession got = env.Sessions->Get("s1", {});
  EXPECT_EQ(got.BasePhase, "selection");
  ASSERT_EQ(got.SearchResults.size(), 2u);
  EXPECT_EQ(got.SearchResults[0].Path, "/w/main.go");
  EXPECT_FALSE(got.PendingDirectiveApply.has_value());
  // The empty-session comparison holds because the fixture's shared session starts empty and this
  // turn used a key.
  EXPECT_EQ(*env.Ephemeral, session::VoiceSession{});  // a keyed turn leaves the shared session alone

  // The next utterance is classified in the hit list's flow.
  Classify(ClassifierReply("irrelevant"));
  // Only the second classify script sees this call, so one workspace-select classification proves
  // the stored phase was read back.
  out = Run(Say("uh", "s1"));
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier), 1u);
}

// Every model call fails here, and in one row there is no router at all. In the hit list either
// case answers successfully with the same rephrase hint. With hits, the list stays on screen in
// browse disposition at the stored active index. Without hits, the disposition is hidden and no
// search state is sent. The shared session is never changed.
TEST_F(PipelineTest, WorkspaceSelectRoutingFailureKeepsTheHitsOnScreen) {
  struct Row {
    const char* name;
    bool with_hits;
    bool with_router;
  } rows[] = {{"classifier fails, hits", true, true},
              {"classifier fails, no hits", false, true},
              {"no router, hits", true, false}};
  model->SetScript([](const agent::CompletionRequest&) -> errors::Result<std::string> {
    return errors::Fail("openai: HTTP 500: down");
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The router is swapped per row; a null router stands in for a failed classification.
    env.FlowRouter = row.with_router ? router::NewFlowRouter(model) : nullptr;
    session::VoiceSession s;
    s.BasePhase = "selection";
    if (row.with_hits) s.SearchResults = {Hit("/w/a.go", 1), Hit("/w/b.go", 7)};
    // The active index is 1 only when there are hits, so the completion's activeIndex is checked
    // against the stored one.
    s.ActiveSearchIndex = row.with_hits ? 1 : 0;
    *env.Ephemeral = s;
    interfaces::TranscriptOutcome out = Run(Say("the other one"));
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(out.reason, "");
    EXPECT_TRUE(out.completion.success);
    EXPECT_EQ(out.completion.summary, kWorkspaceRoutingFailed);
    EXPECT_EQ(out.completion.summary.size(), 108u);
    if (row.with_hits) {
      EXPECT_EQ(out.completion.uiDisposition, "browse");
      ASSERT_TRUE(out.completion.search.has_value());
      EXPECT_EQ(out.completion.search->results.size(), 2u);
      EXPECT_EQ(out.completion.search->activeIndex, 1);
    } else {
      EXPECT_EQ(out.completion.uiDisposition, "hidden");
      EXPECT_FALSE(out.completion.search.has_value());
    }
    EXPECT_EQ(*env.Ephemeral, s);
  }
}

// In file selection a routing failure is a plain failure instead. The completion is empty, and the
// reason is the model's error text unchanged, or "flow classifier: empty route" when there is no
// router.
TEST_F(PipelineTest, FileSelectionRoutingFailureFailsWithTheClassifiersText) {
  model->SetScript([](const agent::CompletionRequest&) -> errors::Result<std::string> {
    return errors::Fail("anthropic: HTTP 529: overloaded");
  });
  struct Row {
    const char* name;
    bool with_router;
    std::string reason;
  } rows[] = {{"classifier fails", true, "anthropic: HTTP 529: overloaded"},
              {"no router", false, "flow classifier: empty route"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    env.FlowRouter = row.with_router ? router::NewFlowRouter(model) : nullptr;
    env.Ephemeral->BasePhase = "file_selection";
    env.Ephemeral->FileSelectionPaths = {"/w/a.go"};
    interfaces::TranscriptOutcome out = Run(Say("rename it to b"));
    EXPECT_TRUE(out.accepted);
    EXPECT_EQ(out.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(out.reason, row.reason);
  }
}

// A preclassified root question skips the classifier, whose script would fail if asked. The only
// model call is the answer, and it receives the raw utterance as its user text.
TEST_F(PipelineTest, PreclassifiedRootRouteIsNotClassifiedAgain) {
  model->SetScript([](const agent::CompletionRequest& req) -> errors::Result<std::string> {
    if (req.System.starts_with("You are Parlix's classifier")) return errors::Fail("classified twice");
    return std::string(R"({"answerText":"A goroutine is a lightweight thread."})");
  });
  pipeline::Opts opts{.HasPreclassified = true, .PreclassifiedFlow = "root", .PreclassifiedRoute = "question"};
  interfaces::TranscriptOutcome out = Run(Say("what is a goroutine"), &opts);
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(out.reason, "");
  ASSERT_TRUE(out.completion.question.has_value());
  EXPECT_EQ(out.completion.question->answerText, "A goroutine is a lightweight thread.");
  ASSERT_EQ(model->Calls().size(), 1u);
  EXPECT_EQ(model->Calls()[0].User, "what is a goroutine");
}

// An answer its reply line cannot carry never reaches the host: the turn fails saying so, the
// same text the server would answer with, rather than succeed and be refused on the way out.
TEST_F(PipelineTest, AnAnswerTooLongForItsReplyLineIsAFailure) {
  // Both sizes are far below the limit named in the reason. The measured reply line must therefore
  // be larger than the bare answer, and these rows pin only which side of the bound each size
  // falls.
  struct Row {
    const char* name;
    size_t answerBytes;
    bool fits;
  };
  for (Row row : {Row{"just fits", 500000, true}, Row{"too long", 530000, false}}) {
    SCOPED_TRACE(row.name);
    const std::string answer(row.answerBytes, 'a');
    // The script captures answer by reference. That works because the script is only invoked
    // inside this iteration's Run, while answer is alive.
    model->SetScript([&answer](const agent::CompletionRequest&) -> errors::Result<std::string> {
      return R"({"answerText":")" + answer + R"("})";
    });
    pipeline::Opts opts{.HasPreclassified = true, .PreclassifiedFlow = "root", .PreclassifiedRoute = "question"};
    interfaces::TranscriptOutcome out = Run(Say("explain it all", "s1"), &opts);
    EXPECT_TRUE(out.accepted);
    if (row.fits) {
      EXPECT_EQ(out.reason, "");
      EXPECT_TRUE(out.completion.success);
    } else {
      EXPECT_EQ(out.reason, "reply too large: the line limit is 1048575 bytes");
      EXPECT_FALSE(out.completion.success);
    }
  }
}

// The preclassification names the root flow, but the session is in the hit list, so it is ignored.
// The list's classifier is asked and its "irrelevant" reply skips the turn.
TEST_F(PipelineTest, PreclassificationOfAnotherFlowIsIgnored) {
  env.Ephemeral->BasePhase = "selection";
  env.Ephemeral->SearchResults = {Hit("/w/a.go", 1)};
  Classify(ClassifierReply("irrelevant"));
  pipeline::Opts opts{.HasPreclassified = true, .PreclassifiedFlow = "root", .PreclassifiedRoute = "question"};
  interfaces::TranscriptOutcome out = Run(Say("what"), &opts);
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(out.completion.uiDisposition, "skipped");
  EXPECT_EQ(model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier), 1u);
}

// A null opts and one with HasPreclassified false both give the default. When it is on, the flow
// and route are kept as given (note the untrimmed " edit "). The search query is trimmed, and the
// symbol kind is trimmed and lowercased.
TEST(PipelineInternal, PreclassificationIsNormalised) {
  using pipeline::internal::preOpts;
  pipeline::Opts off{.HasPreclassified = false, .PreclassifiedFlow = "root", .PreclassifiedRoute = "question"};
  EXPECT_EQ(pipeline::internal::preFromOpts(nullptr), preOpts{});
  EXPECT_EQ(pipeline::internal::preFromOpts(&off), preOpts{});
  pipeline::Opts on{.HasPreclassified = true,
                    .PreclassifiedFlow = "workspace_select",
                    .PreclassifiedRoute = " edit ",
                    .PreclassifiedSearchQuery = "  parse config \n",
                    .PreclassifiedSearchSymbolKind = " FUNCTION "};
  EXPECT_EQ(pipeline::internal::preFromOpts(&on),
            (preOpts{true, "workspace_select", " edit ", "parse config", "function"}));
}

// An empty or whitespace-only summary falls back to the fixed "voice.transcript failed".
TEST(PipelineInternal, FailureReasonIsTheTrimmedSummary) {
  struct Row {
    std::string summary;
    std::string want;
  } rows[] = {{"  nothing to rename \n", "nothing to rename"}, {"", "voice.transcript failed"},
              {" \t", "voice.transcript failed"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.summary);
    protocol::VoiceTranscriptCompletion c;
    c.summary = row.summary;
    EXPECT_EQ(pipeline::internal::transcriptFailureReason(c), row.want);
  }
}

// The turn refers to the caller's params and session rather than copies, as the address checks
// show. Its input is the trimmed text and active file. Host is null because none is attached yet,
// and model and search come from the environment.
TEST(PipelineInternal, TurnDependenciesComeFromTheEnvironment) {
  run::Env env;
  testsupport::FakeHost host;
  auto model = std::make_shared<ScriptedModel>();
  env.EditModel = model;
  env.FlowRouter = router::NewFlowRouter(model);
  run::WireSearchEngine(&env);

  protocol::VoiceTranscriptParams params;
  params.text = "  rename it \n";
  params.activeFile = " /w/a.go ";
  session::VoiceSession vs;
  turn::Context t = pipeline::internal::TurnFor(&env, params, turn::TrimRequest(params), vs, flows::FileSelect);
  EXPECT_EQ(&t.Params, &params);
  EXPECT_EQ(&t.Session, &vs);
  EXPECT_EQ(t.Flow, flows::FileSelect);
  EXPECT_EQ(t.In.Text, "rename it");
  EXPECT_EQ(t.In.ActiveFile, "/w/a.go");
  EXPECT_EQ(t.Host, nullptr);
  EXPECT_EQ(t.Model, model.get());
  EXPECT_EQ(t.Search, env.Search.get());
  ASSERT_TRUE(t.NewBatchID);
  EXPECT_TRUE(t.NewBatchID().starts_with("core-"));

  // The hit navigation reads the host when called, so a host attached later is used.
  env.ExtensionHost = &host;
  // HitNavigate is called after the host was attached and still reaches it. It asks for the file's
  // document symbols and returns two directives. A fresh TurnFor now also reports the host.
  auto directives = t.HitNavigate(protocol::VoiceTranscriptParams{}, "/w/a.go", 1, 2, 3);
  EXPECT_EQ(directives.size(), 2u);
  EXPECT_THAT(host.Methods(), ElementsAre("host.getDocumentSymbols"));
  EXPECT_EQ(pipeline::internal::TurnFor(&env, params, turn::TrimRequest(params), vs, flows::Root).Host, &host);
}

}  // namespace
