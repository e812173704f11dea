// The transcript service: the immediate path, the queue and its worker.
#include "orchestration/transcript/service.h"
#include "orchestration/transcript/internal.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "flows/table/flows.h"
#include "support/logging/logging.h"
#include "support/text/text.h"
#include "turn/idle/idle.h"
#include "orchestration/pipeline/pipeline.h"

namespace transcript {
namespace {

// Jobs that may wait in the queue; the next one is refused.
constexpr size_t defaultTranscriptQueueSize = 64;

constexpr char kCancelled[] = "voice.transcript cancelled: host connection closed";
constexpr char kUnknownException[] = "unknown exception";

interfaces::TranscriptOutcome Refused(std::string reason) {
  protocol::VoiceTranscriptCompletion c;
  c.success = false;
  c.uiDisposition = protocol::kUiHidden;
  return interfaces::TranscriptOutcome{std::move(c), true, std::move(reason)};
}

// What run gives back, or, when it throws, that utterance's refusal with the exception's text: a
// failed run is one answer, and the worker, the queue and the sessions go on.
template <class Run>
auto AnsweringExceptions(Run run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& e) {
    return Refused(e.what());
  } catch (...) {
    return Refused(kUnknownException);
  }
}

interfaces::TranscriptOutcome notInitialized() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = "core daemon not initialized yet";
  c.uiDisposition = protocol::kUiHidden;
  return interfaces::TranscriptOutcome{std::move(c), true, {}};
}

// The classifier without a deadline of its own; the model client's time-out bounds it. Also gives
// the request it sent, so that a queued run can tell whether it would ask the very same.
errors::Result<router::Result> classifySpoken(const router::FlowRouter* flowRouter, std::string_view flow,
                                              std::string_view text, const protocol::VoiceTranscriptParams& params,
                                              std::optional<agent::CompletionRequest>* sent) {
  if (flowRouter == nullptr) return router::Result{};
  const router::Context ctx = router::ContextForClassification(flow, text, params);
  auto req = router::ClassifierRequest(ctx);
  if (!req) return flowRouter->ClassifyFlow(ctx);
  *sent = std::move(*req);
  return flowRouter->ClassifyFlow(ctx, **sent);
}

}  // namespace

namespace internal {

flows::ID basePhaseToFlow(std::string_view phase) {
  if (phase == session::kBasePhaseSelection) return std::string(flows::WorkspaceSelect);
  if (phase == session::kBasePhaseFileSelection) return std::string(flows::FileSelect);
  return std::string(flows::Root);
}

}  // namespace internal

Service::Service(std::shared_ptr<router::FlowRouter> flowRouter, std::shared_ptr<agent::ModelClient> editModel)
    : env_(std::make_unique<run::Env>()) {
  // A programming error: start-up always passes a router.
  if (!flowRouter) logging::Fatal("transcript.NewService: flowRouter is required");
  env_->Ephemeral = std::make_shared<session::VoiceSession>();
  env_->Sessions = session::NewVoiceSessionStore();
  env_->EditModel = std::move(editModel);
  env_->FlowRouter = std::move(flowRouter);
  run::WireSearchEngine(env_.get());
}

Service::~Service() {
  Shutdown();
  if (worker_.joinable()) worker_.join();
}

std::unique_ptr<Service> NewService(std::shared_ptr<router::FlowRouter> flowRouter,
                                    std::shared_ptr<agent::ModelClient> editModel) {
  return std::make_unique<Service>(std::move(flowRouter), std::move(editModel));
}

void Service::SetHostApplyClient(interfaces::ExtensionHost* client) {
  // The connection always offers every host operation, so it plays both of the search engine's
  // host roles; WireSearchEngine hands it over.
  env_->ExtensionHost = client;
  run::WireSearchEngine(env_.get());
}

void Service::SetLogger(std::function<void(std::string_view)> log) {
  env_->Log = std::move(log);
  run::WireSearchEngine(env_.get());
}

errors::Status Service::startWorker() {
  std::lock_guard lock(queueMu_);
  // No worker for a service that is already shut down.
  if (started_ || stopping_) return {};
  try {
    worker_ = std::thread([this] { runWorker(); });
  } catch (const std::system_error& e) {
    return errors::Fail(fmt::format("voice.transcript refused: cannot start the transcript worker: {}",
                                    e.code().message()));
  }
  started_ = true;
  return {};
}

void Service::runWorker() {
  for (;;) {
    std::shared_ptr<transcriptJob> job;
    std::function<void(const protocol::VoiceTranscriptParams&)> hook;
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and Shutdown has answered everything that waited
      job = std::move(queue_.front());
      queue_.pop_front();
      hook = workerHook_;
    }
    job->resp.set_value(AnsweringExceptions([&] {
      if (hook) hook(job->params);
      pipeline::Opts opts;
      opts.Earlier = std::move(job->classified);
      std::lock_guard lock(executeMu_);
      return pipeline::Execute(env_.get(), &opts, job->params, job->trimmed);
    }));
  }
}

void Service::Shutdown() {
  std::deque<std::shared_ptr<transcriptJob>> waiting;
  {
    std::lock_guard lock(queueMu_);
    stopping_ = true;
    waiting.swap(queue_);
  }
  queueCv_.notify_all();
  for (auto& job : waiting) job->resp.set_value(Refused(kCancelled));
}

Service::immediateResult Service::tryImmediateAfterClassifyLocked(const protocol::VoiceTranscriptParams& params,
                                                                 const turn::Trimmed& trimmed) {
  run::Env* env = env_.get();
  if (!env->Sessions || !env->Ephemeral) return {};

  // Only looked at: nothing is stored here.
  const std::string& key = trimmed.SessionKey;
  const session::VoiceSession vs =
      key.empty() ? *env->Ephemeral : env->Sessions->Get(key, idle::SessionResetDuration(params));
  // An answer to a clarification always goes through the queue.
  if (vs.Clarify) return {};

  const flows::ID flow = internal::basePhaseToFlow(vs.BasePhase);
  std::optional<agent::CompletionRequest> sent;
  auto res = classifySpoken(env->FlowRouter.get(), flow, trimmed.Text, params, &sent);
  // A failed classification is not handed on: the queued run asks again and reports its failure.
  if (!res || text::IsBlank(res->Route)) return {};
  if (flows::RouteExecution(flow, res->Route) != flows::ExecutionImmediate) {
    if (!sent) return {};
    return {.classified = pipeline::Classified{std::move(*sent), std::move(*res), env->SessionRevision}};
  }

  pipeline::Opts opts;
  opts.HasPreclassified = true;
  opts.PreclassifiedFlow = flow;
  opts.PreclassifiedRoute = res->Route;
  opts.PreclassifiedSearchQuery = res->SearchQuery;
  opts.PreclassifiedSearchSymbolKind = res->SearchSymbolKind;
  return {.done = pipeline::Execute(env, &opts, params, trimmed)};
}

interfaces::TranscriptOutcome Service::AcceptTranscript(const protocol::VoiceTranscriptParams& request) {
  // An exception is this utterance's failure, answered like any other (and so, above this
  // service, with the API key blotted out of its text).
  return AnsweringExceptions([&] { return acceptTranscript(request); });
}

std::optional<interfaces::TranscriptOutcome> Service::TryAcceptTranscriptNow(const protocol::VoiceTranscriptParams& request) {
  return AnsweringExceptions([&] { return tryAcceptTranscriptNow(request); });
}

std::optional<interfaces::TranscriptOutcome> Service::tryAcceptTranscriptNow(const protocol::VoiceTranscriptParams& request) {
  if (!env_) return notInitialized();
  // Declined requests are trimmed where AcceptTranscript takes them.
  if (text::IsBlank(request.controlRequest)) return std::nullopt;
  // As on the way through AcceptTranscript: the first request of any kind starts the worker.
  (void)startWorker();
  // The caller reads the host's replies, so it must not wait for a run that waits for one.
  std::unique_lock lock(executeMu_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return runControlRequestLocked(request, turn::TrimRequest(request));
}

interfaces::TranscriptOutcome Service::runControlRequestLocked(const protocol::VoiceTranscriptParams& params,
                                                               const turn::Trimmed& trimmed) {
  return pipeline::Execute(env_.get(), nullptr, params, trimmed);
}

interfaces::TranscriptOutcome Service::acceptTranscript(const protocol::VoiceTranscriptParams& request) {
  if (!env_) return notInitialized();
  // Only a queued utterance needs the worker: a failure to start it is that one's answer.
  errors::Status worker = startWorker();

  // The one place the request's values are trimmed; every step after reads these.
  turn::Trimmed trimmed = turn::TrimRequest(request);
  if (!trimmed.ControlRequest.empty()) {
    std::lock_guard lock(executeMu_);
    return runControlRequestLocked(request, trimmed);
  }

  if (trimmed.Text.empty()) return interfaces::TranscriptOutcome{};

  // The job is queued before the execute lock is let go: an utterance whose classification on
  // arrival went first is queued ahead of one that waited for it, as the user said them.
  std::unique_lock exec(executeMu_);
  immediateResult immediate = tryImmediateAfterClassifyLocked(request, trimmed);
  if (immediate.done) return std::move(*immediate.done);

  if (!worker && !(worker = startWorker())) return Refused(worker.error().message());
  auto job = std::make_shared<transcriptJob>();
  job->params = request;
  job->trimmed = std::move(trimmed);
  job->classified = std::move(immediate.classified);
  std::future<interfaces::TranscriptOutcome> reply = job->resp.get_future();
  {
    std::lock_guard lock(queueMu_);
    if (stopping_) return Refused(kCancelled);
    if (queue_.size() >= defaultTranscriptQueueSize) return Refused("voice.transcript queue is full");
    queue_.push_back(std::move(job));
  }
  exec.unlock();
  queueCv_.notify_one();
  return reply.get();
}

void Service::SetWorkerHookForTesting(std::function<void(const protocol::VoiceTranscriptParams&)> hook) {
  std::lock_guard lock(queueMu_);
  workerHook_ = std::move(hook);
}

bool Service::WorkerStartedForTesting() {
  std::lock_guard lock(queueMu_);
  return started_;
}

size_t Service::QueueLengthForTesting() {
  std::lock_guard lock(queueMu_);
  return queue_.size();
}

}  // namespace transcript
