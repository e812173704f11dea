// The transcript service: which utterances run at once and which are queued, the queue's bound,
// the worker's start, and the end of input.
#include "orchestration/transcript/service.h"
#include "orchestration/transcript/internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/scripted_model.h"

namespace {

using testsupport::ClassifierReply;
using testsupport::ScriptedModel;

// A one-shot gate the worker waits at (test seam, no timing involved).
class Gate {
 public:
  // Counts the arrival and wakes any WaitArrived caller before blocking, so the test learns the
  // worker reached the gate while the worker is still held there; once Open has run, every later
  // arrival passes straight through.
  void Arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Returns false after 20 seconds without n arrivals, so a broken service fails the surrounding
  // ASSERT instead of hanging the test binary.
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= n; });
  }
  // The flag is set under the mutex, so an arriver between its count and its wait cannot miss the
  // wake-up.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Total arrivals since construction; it is never reset, because each Gate serves one test.
  int arrived_ = 0;
  // Stays true once set; the gate cannot be closed again.
  bool open_ = false;
};

// Waits (bounded) until the service holds n queued jobs.
bool WaitQueued(transcript::Service& svc, size_t n) {
  // The same 20-second bound as Gate, measured on the monotonic clock so wall-clock changes cannot
  // end the wait early.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls with yield rather than sleeping, because the service offers no notification when a job
  // is queued.
  while (svc.QueueLengthForTesting() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Only the text is set; every other field keeps its default, so tests add a session id, control
// request or config where they need one.
protocol::VoiceTranscriptParams Say(std::string text) {
  protocol::VoiceTranscriptParams p;
  p.text = std::move(text);
  return p;
}

// Each test gets a fresh service over one scripted model that the router and the service share, so
// model call counts cover both.
class ServiceTest : public ::testing::Test {
 protected:
  // The initializer uses model, which is declared before svc and therefore already constructed;
  // declaring svc first would hand NewService an empty pointer.
  ServiceTest() : svc(transcript::NewService(router::NewFlowRouter(model), model)) {}

  // Classifies everything as route; a question gets an answer.
  void Classify(std::string route) {
    // The route is captured by value because the script outlives the call to Classify; any request
    // other than the root classifier gets the canned answer JSON.
    model->SetScript([route](const agent::CompletionRequest& req) -> errors::Result<std::string> {
      // Classifier requests are recognised by the prefix of their system prompt, the same way the
      // tests count calls with CountSystemPrefix.
      if (req.System.starts_with("You are Parlix's classifier")) return ClassifierReply(route);
      return std::string(R"({"answerText":"forty-two"})");
    });
  }

  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  std::unique_ptr<transcript::Service> svc;
};

TEST_F(ServiceTest, BlankRequestsAreNotAcceptedAndNeverReachTheModel) {
  struct Row {
    const char* name;
    std::string text;
    std::string control;
  } rows[] = {{"blank text", " \t\n", ""}, {"blank control, empty text", "", "  \t"}, {"both empty", "", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    protocol::VoiceTranscriptParams p = Say(row.text);
    p.controlRequest = row.control;
    interfaces::TranscriptOutcome out = svc->AcceptTranscript(p);
    EXPECT_FALSE(out.accepted);
    // A refused request carries a default-constructed completion and an empty reason, not an error
    // message.
    EXPECT_EQ(out.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(out.reason, "");
  }
  // Checked after all rows, so no blank request in any row reached the classifier.
  EXPECT_TRUE(model->Calls().empty());
}

TEST_F(ServiceTest, ControlRequestRunsAtOnceWithoutClassification) {
  EXPECT_FALSE(svc->WorkerStartedForTesting());  // no worker before the first request
  protocol::VoiceTranscriptParams p;
  // The surrounding spaces must be trimmed for the control to be recognised.
  p.controlRequest = " cancel_clarify ";
  interfaces::TranscriptOutcome out = svc->AcceptTranscript(p);
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(out.completion.summary, "Clarification cancelled");
  EXPECT_TRUE(model->Calls().empty());
  EXPECT_TRUE(svc->WorkerStartedForTesting());  // a control request starts it too
}

TEST_F(ServiceTest, ControlRequestAnsweredNowIsTheOneAcceptTranscriptGives) {
  // The same control request, on the same session, through either entry of twin services.
  std::unique_ptr<transcript::Service> twin = transcript::NewService(router::NewFlowRouter(model), model);
  // The session holds a hit list, a file selection and a pending clarification, so each of the
  // four controls has something to cancel.
  session::VoiceSession s;
  s.BasePhase = "selection";
  s.SearchResults = {session::SearchHit{.Path = "/w/a.go", .Line = 1, .Character = 0, .Preview = "a", .Len = 1}};
  s.FileSelectionPaths = {"/w/b.go"};
  s.Clarify = session::ClarifyOverlay{"workspace_select", "Which one?", "find it"};
  // The first control carries padding, so trimming is also compared between the two entry points.
  for (const char* control : {" cancel_selection ", "cancel_clarify", "cancel_file_selection", "cancel_everything"}) {
    SCOPED_TRACE(control);
    // Both services get the same starting session before each control, because the previous
    // control changed what each store holds.
    for (transcript::Service* service : {svc.get(), twin.get()}) service->EnvForTesting().Sessions->Put("k", s);
    protocol::VoiceTranscriptParams p = Say(" ignored ");
    p.controlRequest = control;
    // The padded id is sent, while the stores are read back under "k" at the end of each row.
    p.contextSessionId = " k ";
    // A present value means the request was answered on the spot; absence would mean the caller
    // has to go through AcceptTranscript.
    std::optional<interfaces::TranscriptOutcome> now = svc->TryAcceptTranscriptNow(p);
    ASSERT_TRUE(now.has_value());
    interfaces::TranscriptOutcome queued = twin->AcceptTranscript(p);
    EXPECT_EQ(now->completion, queued.completion);
    EXPECT_EQ(now->accepted, queued.accepted);
    EXPECT_EQ(now->reason, queued.reason);
    // Both entry points must leave identical session state as well as identical outcomes.
    EXPECT_EQ(svc->EnvForTesting().Sessions->Get("k", {}), twin->EnvForTesting().Sessions->Get("k", {}));
  }
  EXPECT_TRUE(svc->WorkerStartedForTesting());  // as through AcceptTranscript
  EXPECT_TRUE(model->Calls().empty());
}

TEST_F(ServiceTest, AnswerNowDeclinesUtterancesAndControlRequestsWhileARunHoldsTheExecuteLock) {
  Gate classifying;
  // Only utterances containing "hold" stop at the gate during classification; every model call
  // then fails with a 503.
  model->SetScript([&](const agent::CompletionRequest& req) -> errors::Result<std::string> {
    if (req.User.find("hold") != std::string::npos) classifying.Arrive();
    return errors::Fail("openai: HTTP 503: busy");
  });
  protocol::VoiceTranscriptParams cancel;
  cancel.controlRequest = "cancel_selection";

  // An ordinary utterance is never answered on the spot, whatever its route would be.
  EXPECT_FALSE(svc->TryAcceptTranscriptNow(Say("find main")).has_value());
  EXPECT_TRUE(model->Calls().empty());  // declined before any classification

  // A classification on the immediate path holds the execute lock while it waits for the model:
  // the control request is declined rather than waited for.
  interfaces::TranscriptOutcome held;
  // Runs on its own thread because AcceptTranscript blocks until this utterance's classification
  // and run finish.
  std::thread run([&] { held = svc->AcceptTranscript(Say("hold on")); });
  ASSERT_TRUE(classifying.WaitArrived(1));
  // The classification of "hold on" is parked at the gate, so this must return immediately without
  // a value instead of blocking.
  EXPECT_FALSE(svc->TryAcceptTranscriptNow(cancel).has_value());
  classifying.Open();
  run.join();
  // A failed classification still yields an accepted outcome.
  EXPECT_TRUE(held.accepted);

  // With the run finished and the lock released, the same control request is now answered on the
  // spot.
  std::optional<interfaces::TranscriptOutcome> now = svc->TryAcceptTranscriptNow(cancel);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->completion.summary, "Search session closed");
}

// A question runs on the immediate path; a command is queued with its classification, so the
// second utterance adds exactly one root-classifier call.
TEST_F(ServiceTest, ImmediateRouteAndSerializedRouteAreEachClassifiedOnce) {
  Classify("question");
  interfaces::TranscriptOutcome out = svc->AcceptTranscript(Say("  what is the answer  "));
  EXPECT_TRUE(out.accepted);
  ASSERT_TRUE(out.completion.question.has_value());
  EXPECT_EQ(out.completion.question->answerText, "forty-two");
  EXPECT_EQ(model->CountSystemPrefix(testsupport::kRootClassifier), 1u);
  // The question is asked with the trimmed text.
  EXPECT_EQ(model->Calls().back().User, "what is the answer");

  Classify("command");
  out = svc->AcceptTranscript(Say("run the tests"));
  // Queued with its classification, which the pipeline takes instead of asking again, and
  // refused there for want of a host.
  EXPECT_TRUE(out.accepted);
  EXPECT_FALSE(out.completion.success);
  EXPECT_EQ(out.reason, "command: host or model not configured");
  // Two root calls in total: one per utterance, none added when the command's pipeline ran.
  EXPECT_EQ(model->CountSystemPrefix(testsupport::kRootClassifier), 2u);
}

TEST_F(ServiceTest, QueuedUtteranceIsClassifiedOnceInTheFlowOfItsPhase) {
  // Every classifier answers with a serialized route of its flow; the handlers then fail for want
  // of a host, each with its own text, which shows the route was carried out.
  model->SetScript([](const agent::CompletionRequest& req) -> errors::Result<std::string> {
    // Each flow's classifier is told apart by its prompt prefix; any other model call fails, so an
    // extra call would show up in the reason.
    if (req.System.starts_with(testsupport::kRootClassifier)) return ClassifierReply("command");
    if (req.System.starts_with(testsupport::kWorkspaceSelectClassifier)) return ClassifierReply("edit");
    if (req.System.starts_with(testsupport::kFileSelectClassifier)) return ClassifierReply("delete");
    return errors::Fail("unexpected model call");
  });
  struct Row {
    const char* phase;
    std::string_view classifier;
  } rows[] = {{"main", testsupport::kRootClassifier},
              {"selection", testsupport::kWorkspaceSelectClassifier},
              {"file_selection", testsupport::kFileSelectClassifier}};
  // The session's base phase picks which classifier the single call must go to.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phase);
    session::VoiceSession s;
    s.BasePhase = row.phase;
    s.SearchResults = {session::SearchHit{.Path = "/w/a.go", .Line = 1, .Character = 0, .Preview = "a", .Len = 1}};
    s.FileSelectionPaths = {"/w/b.go"};
    // Directory flags and focus accompany the paths, giving the file-selection flow a complete
    // selection to act on.
    s.FileSelectionIsDir = {false};
    s.FileSelectionFocus = "/w/b.go";
    svc->EnvForTesting().Sessions->Put("k", s);
    // Calls are counted per row, since the model's call log persists across rows.
    const size_t before = model->Calls().size();
    protocol::VoiceTranscriptParams p = Say(" change it ");
    p.contextSessionId = "k";
    interfaces::TranscriptOutcome out = svc->AcceptTranscript(p);
    EXPECT_TRUE(out.accepted);
    EXPECT_FALSE(out.completion.success);
    EXPECT_NE(out.reason, "");
    // The reason must come from the handler that ran, not from a classifier failure.
    EXPECT_FALSE(out.reason.starts_with("flow classifier")) << out.reason;
    // Exactly one model call per utterance: classification on arrival is reused rather than
    // repeated.
    ASSERT_EQ(model->Calls().size() - before, 1u);
    EXPECT_TRUE(model->Calls().back().System.starts_with(row.classifier));
  }
}

// No fixture here: every row builds its own model, host and service, so counts start from zero.
TEST(ServiceRerun, AQueuedUtteranceIsClassifiedAgainWhenAnotherRunWentFirst) {
  // The second utterance is classified on arrival while the first waits for the execute lock;
  // the first's run then stores its session before the second's run.
  struct Row {
    const char* name;
    std::string first, first_key;
    std::string second, second_key;
    // The root count includes the first utterance, the second's arrival classification and any
    // re-classification of the second.
    size_t root_calls, hit_list_calls;
    std::string second_reason;
  } rows[] = {
      // The search opens the hit list: the second is asked again, in the hit list's flow.
      {"the first opens the hit list", "find parseConfig", "k", "make it return an error", "k", 2, 1, ""},
      // The question would be the same, but a session was stored since it was asked.
      {"the first runs on another session", "run the tests", "a", "run the build", "b", 3, 0,
       "command model: unexpected model call"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto model = std::make_shared<ScriptedModel>();
    // Root classification of any text naming parseConfig gives a workspace search for it; any
    // other text gives a command; the hit-list classifier always answers irrelevant.
    model->SetScript([](const agent::CompletionRequest& req) -> errors::Result<std::string> {
      if (req.System.starts_with(testsupport::kRootClassifier)) {
        if (req.User.find("parseConfig") != std::string::npos) return ClassifierReply("workspace_select", "parseConfig");
        return ClassifierReply("command");
      }
      if (req.System.starts_with(testsupport::kWorkspaceSelectClassifier)) return ClassifierReply("irrelevant");
      return errors::Fail("unexpected model call");
    });
    // The host answers the first utterance's symbol search with one hit, which opens a hit list in
    // session "k".
    testsupport::FakeHost host;
    protocol::HostWorkspaceSymbolSearchResult found;
    found.hits = std::vector<protocol::HostWorkspaceSymbolHit>{
        {.path = "/w/cfg.go", .line = 3, .character = 5, .preview = "func parseConfig()", .matchLength = 11}};
    // One reply is queued for the one symbol search this test expects.
    host.PushWorkspaceSymbolReply(found);
    std::unique_ptr<transcript::Service> svc = transcript::NewService(router::NewFlowRouter(model), model);
    // Without a host the search and command handlers would fail before touching the session.
    svc->SetHostApplyClient(&host);
    Gate gate;
    // The hook runs on the worker for each job before its run; only the first job waits, so later
    // ones run freely.
    svc->SetWorkerHookForTesting([&](const protocol::VoiceTranscriptParams& p) {
      if (p.text == row.first) gate.Arrive();
    });
    auto say = [&](const std::string& text, const std::string& key) {
      protocol::VoiceTranscriptParams p = Say(text);
      p.contextSessionId = key;
      // The root matches the hit's path prefix "/w".
      p.workspaceRoot = "/w";
      return p;
    };

    interfaces::TranscriptOutcome first, second;
    std::thread a([&] { first = svc->AcceptTranscript(say(row.first, row.first_key)); });
    // The first job is taken by the worker but parked before it runs, so the second arrives while
    // no session has yet changed.
    ASSERT_TRUE(gate.WaitArrived(1));  // the worker holds the first job, not yet run
    std::thread b([&] { second = svc->AcceptTranscript(say(row.second, row.second_key)); });
    // Reaching the queue proves the second was classified on arrival, in the root flow.
    ASSERT_TRUE(WaitQueued(*svc, 1));  // the second was classified on arrival and queued
    // Releasing the gate lets the first run store its session before the second runs, which forces
    // the second to be classified again.
    gate.Open();
    a.join();
    b.join();

    EXPECT_TRUE(second.accepted);
    // An empty reason in the first row follows from the irrelevant route; in the second row, the
    // command handler's own model call hits the script's failure.
    EXPECT_EQ(second.reason, row.second_reason);
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kRootClassifier), row.root_calls);
    // In the first row, re-classification in the hit-list flow counts once here, bringing root
    // calls to 2; in the second row, re-classification stays in the root flow, so root calls reach
    // 3 and the hit list is never asked.
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier), row.hit_list_calls);
  }
}

TEST_F(ServiceTest, FailedClassificationIsQueuedAndReportedByThePipeline) {
  model->SetScript([](const agent::CompletionRequest&) -> errors::Result<std::string> {
    // Every model call fails, both the classification on arrival and the pipeline's attempt.
    return errors::Fail("openai: HTTP 503: busy");
  });
  interfaces::TranscriptOutcome out = svc->AcceptTranscript(Say("find main"));
  EXPECT_TRUE(out.accepted);
  // The reported failure is the pipeline's, prefixed with the routing stage, not the one from
  // arrival.
  EXPECT_EQ(out.reason, "Voice routing (classifier) failed: openai: HTTP 503: busy");
  // The failure on arrival is not reused: the pipeline classifies again.
  EXPECT_EQ(model->Calls().size(), 2u);  // immediate path, then the pipeline
}

TEST_F(ServiceTest, PendingClarificationIsNeverClassifiedOnTheImmediatePath) {
  Classify("question");
  // The clarification sits on the ephemeral session, used when the request names no session.
  svc->EnvForTesting().Ephemeral->Clarify = session::ClarifyOverlay{"workspace_select", "Which one?", "find it"};
  interfaces::TranscriptOutcome out = svc->AcceptTranscript(Say("the first"));
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(out.completion.summary, "Clarification resolved");
  // Classify is set, so any classification would have logged a call; none did.
  EXPECT_TRUE(model->Calls().empty());
  // Resolving a workspace-select clarification leaves the base phase at selection.
  EXPECT_EQ(svc->EnvForTesting().Ephemeral->BasePhase, "selection");
}

TEST_F(ServiceTest, ImmediatePathClassifiesInTheFlowOfTheSessionAfterItsIdleReset) {
  std::chrono::steady_clock::time_point now{};
  // The store reads this local clock, so the test moves time by hand; it is captured by reference
  // and must outlive the store.
  svc->EnvForTesting().Sessions = std::make_shared<session::VoiceSessionStore>([&now] { return now; });
  model->SetScript([](const agent::CompletionRequest& req) -> errors::Result<std::string> {
    if (req.System.starts_with(testsupport::kRootClassifier)) return ClassifierReply("question");
    if (req.System.starts_with(testsupport::kWorkspaceSelectClassifier)) return ClassifierReply("irrelevant");
    return std::string(R"({"answerText":"forty-two"})");
  });
  struct Row {
    const char* name;
    int64_t idle_ms;
    bool reset;
  } rows[] = {{"expired: root flow", 1000, true}, {"still fresh: hit-list flow", 5000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s;
    s.BasePhase = "selection";
    s.SearchResults = {session::SearchHit{.Path = "/w/a.go", .Line = 1, .Character = 0, .Preview = "a", .Len = 1}};
    svc->EnvForTesting().Sessions->Put("k", s);
    // Worked case: 1500 ms after the Put, 1500 > 1000 resets the session to the root flow and the
    // question is answered; 1500 < 5000 keeps the hit list, so the hit-list classifier answers
    // irrelevant and no question is answered.
    now += std::chrono::milliseconds(1500);
    protocol::VoiceTranscriptParams p = Say("what is this");
    p.contextSessionId = " k ";
    p.daemonConfig = protocol::DaemonConfig{.sessionIdleResetMs = row.idle_ms};
    const size_t root_before = model->CountSystemPrefix(testsupport::kRootClassifier);
    const size_t wsel_before = model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier);
    interfaces::TranscriptOutcome out = svc->AcceptTranscript(p);
    EXPECT_TRUE(out.accepted);
    // Classified once, in the flow of the session as the pipeline then finds it.
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kRootClassifier) - root_before, row.reset ? 1u : 0u);
    EXPECT_EQ(model->CountSystemPrefix(testsupport::kWorkspaceSelectClassifier) - wsel_before, row.reset ? 0u : 1u);
    EXPECT_EQ(out.completion.question.has_value(), row.reset);
  }
}

TEST_F(ServiceTest, SixtyFifthWaitingJobIsRefused) {
  Classify("command");
  Gate gate;
  svc->SetWorkerHookForTesting([&](const protocol::VoiceTranscriptParams& p) {
    if (p.text == "first") gate.Arrive();
  });
  std::vector<std::thread> callers;
  // One running job plus 64 waiting ones, all of which must eventually succeed.
  std::vector<interfaces::TranscriptOutcome> outs(65);
  callers.emplace_back([&] { outs[0] = svc->AcceptTranscript(Say("first")); });
  // The worker parks on the first job, so nothing leaves the queue while it fills.
  ASSERT_TRUE(gate.WaitArrived(1));  // the worker holds the first job
  // Each job is classified as a command on its own thread, so each one is queued rather than
  // answered on the spot.
  for (int i = 1; i <= 64; ++i) {
    callers.emplace_back([&, i] { outs[i] = svc->AcceptTranscript(Say("job " + std::to_string(i))); });
  }
  // The queue holds exactly 64 jobs, its bound, before the extra one arrives.
  ASSERT_TRUE(WaitQueued(*svc, 64));

  // Called from the test thread: a refusal returns at once instead of waiting for space.
  interfaces::TranscriptOutcome refused = svc->AcceptTranscript(Say("one too many"));
  // A full queue is still reported as accepted, with the failure in the reason and a hidden, empty
  // completion.
  EXPECT_TRUE(refused.accepted);
  EXPECT_EQ(refused.reason, "voice.transcript queue is full");
  EXPECT_FALSE(refused.completion.success);
  EXPECT_EQ(refused.completion.uiDisposition, "hidden");
  EXPECT_EQ(refused.completion.summary, "");

  // Releasing the first job lets the worker drain all 64 queued jobs.
  gate.Open();
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(outs[i].accepted);
    EXPECT_EQ(outs[i].reason, "command: host or model not configured");  // every queued job ran
  }
}

TEST_F(ServiceTest, ShutdownAnswersQueuedJobsAndLaterOnes) {
  Classify("command");
  Gate gate;
  svc->SetWorkerHookForTesting([&](const protocol::VoiceTranscriptParams& p) {
    if (p.text == "running") gate.Arrive();
  });
  interfaces::TranscriptOutcome running, queued;
  std::thread a([&] { running = svc->AcceptTranscript(Say("running")); });
  // The running job is parked in the worker hook, so the next one can only wait in the queue.
  ASSERT_TRUE(gate.WaitArrived(1));
  std::thread b([&] { queued = svc->AcceptTranscript(Say("queued")); });
  ASSERT_TRUE(WaitQueued(*svc, 1));

  // Shutdown completes the queued job with a cancellation, so b returns while the running job is
  // still parked.
  svc->Shutdown();
  b.join();
  EXPECT_TRUE(queued.accepted);
  EXPECT_FALSE(queued.completion.success);
  EXPECT_EQ(queued.reason, "voice.transcript cancelled: host connection closed");

  // Serialized requests after shutdown get the same cancellation without being queued.
  interfaces::TranscriptOutcome later = svc->AcceptTranscript(Say("later"));
  EXPECT_EQ(later.reason, "voice.transcript cancelled: host connection closed");
  gate.Open();  // the running job ends normally
  a.join();
  // The job already running is not cancelled; it finishes with its normal handler reason.
  EXPECT_EQ(running.reason, "command: host or model not configured");

  // Immediate routes still run: they need no worker.
  Classify("question");
  // The question route is answered in the caller's own call.
  EXPECT_TRUE(svc->AcceptTranscript(Say("why")).completion.success);
  svc.reset();  // joins the worker
}

TEST_F(ServiceTest, AnExceptionIsTheUtterancesFailureAndTheWorkerGoesOn) {
  // Classifies everything as a serialized route, except that classifying "model fault" throws.
  model->SetScript([](const agent::CompletionRequest& req) -> errors::Result<std::string> {
    // Classification on the immediate path throws instead of returning an error.
    if (req.User.find("model fault") != std::string::npos) throw std::runtime_error("model exploded");
    return ClassifierReply("command");
  });
  // The hook throws on the worker: once a standard exception, once a non-standard value.
  svc->SetWorkerHookForTesting([](const protocol::VoiceTranscriptParams& p) {
    if (p.text == "worker fault") throw std::runtime_error("worker exploded");
    if (p.text == "odd fault") throw 3;
  });
  const struct {
    const char* text;
    const char* reason;
  } rows[] = {
      {"worker fault", "worker exploded"},  // in a queued run
      {"odd fault", "unknown exception"},
      {"model fault", "model exploded"},  // on the immediate path, in the request's own task
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    interfaces::TranscriptOutcome out = svc->AcceptTranscript(Say(row.text));
    EXPECT_TRUE(out.accepted);
    EXPECT_FALSE(out.completion.success);
    // A standard exception's message becomes the reason; any other thrown value gives "unknown
    // exception".
    EXPECT_EQ(out.reason, row.reason);
    // The next queued utterance is run as usual.
    EXPECT_EQ(svc->AcceptTranscript(Say("after")).reason, "command: host or model not configured");
  }
}

TEST_F(ServiceTest, HostClientIsWiredIntoTheSearchEngine) {
  testsupport::FakeHost host;
  svc->SetHostApplyClient(&host);
  // The search engine exists before any host is attached.
  ASSERT_NE(svc->EnvForTesting().Search, nullptr);
  EXPECT_EQ(svc->EnvForTesting().ExtensionHost, &host);
  EXPECT_EQ(svc->EnvForTesting().Search->HostApply, &host);
  EXPECT_EQ(svc->EnvForTesting().Search->ExtensionHost, &host);
  // Batch ids start with "core-".
  EXPECT_TRUE(svc->EnvForTesting().Search->NewBatchID().starts_with("core-"));

  // Symbols for hit navigation are asked from the host attached at the time of the call.
  auto directives = svc->EnvForTesting().Search->NavigateHitDirectives(protocol::VoiceTranscriptParams{}, "/w/a.go", 0, 0, 1);
  // One navigation yields two directives and exactly one symbol request to the attached host.
  EXPECT_EQ(directives.size(), 2u);
  EXPECT_EQ(host.SymbolRequests().size(), 1u);

  // Detaching the host clears both of the search engine's references as well.
  svc->SetHostApplyClient(nullptr);
  EXPECT_EQ(svc->EnvForTesting().Search->HostApply, nullptr);
  EXPECT_EQ(svc->EnvForTesting().Search->ExtensionHost, nullptr);
}

// Only the exact strings "selection" and "file_selection" map to their flows; matching is
// case-sensitive, and anything else, empty included, falls back to root.
TEST(ServiceInternal, PhaseGivesTheFlow) {
  struct Row {
    std::string phase;
    std::string flow;
  } rows[] = {{"selection", "workspace_select"}, {"file_selection", "file_select"}, {"main", "root"},
              {"", "root"},                      {"Selection", "root"},              {"bogus", "root"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phase);
    EXPECT_EQ(transcript::internal::basePhaseToFlow(row.phase), row.flow);
  }
}

TEST(ServiceDeathTest, NewServiceRequiresAFlowRouter) {
  // A null flow router aborts at construction with this message; the null model is not what fails
  // here.
  EXPECT_DEATH(transcript::NewService(nullptr, nullptr), "transcript.NewService: flowRouter is required");
}

}  // namespace
