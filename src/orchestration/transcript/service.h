// The transcript service: the daemon's entry for utterances. It decides when each one is carried
// out (a control request at once; an utterance whose route runs at once right after it has been
// classified; everything else one at a time, in queue order, by a single worker) and owns the
// run environment that every pipeline run receives. A queued utterance takes its classification
// on arrival along, so that its run does not ask the model the same question a second time.
//
// Threads: the request tasks of the JSON-RPC server call AcceptTranscript, and its read loop
// TryAcceptTranscriptNow, which never waits for a lock that is held across host waits; the one
// worker thread
// is started by the first AcceptTranscript (or, when it could not be started then, by the next
// one) and joined by the destructor.
// Locks, in order: executeMu_ (held across every pipeline run and every immediate-path
// classification, model calls and host waits included), then the session store's own lock
// (taken inside the runs). queueMu_ guards the queue; it is taken under executeMu_ to queue an
// utterance right after its classification on arrival, and is never held while executeMu_ is
// taken or while a job runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "flows/router/router.h"
#include "flows/turn/turn.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "wire/interfaces/transcript_service.h"
#include "orchestration/pipeline/pipeline.h"
#include "orchestration/run/run.h"

namespace transcript {

class Service final : public interfaces::VoiceTranscriptService {
 public:
  // Use NewService.
  Service(std::shared_ptr<router::FlowRouter> flowRouter, std::shared_ptr<agent::ModelClient> editModel);
  // Answers every job still waiting (see Shutdown) and joins the worker.
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Attaches the host connection, which the whole daemon then uses for every host request
  // (null detaches it). Call once at start-up, before the first request.
  void SetHostApplyClient(interfaces::ExtensionHost* client);

  // The daemon's log for what the searches have to say (files they left out). Call once at
  // start-up, before the first request.
  void SetLogger(std::function<void(std::string_view)> log);

  // Carries out one voice.transcript request and waits for its outcome (no time-out). An
  // exception thrown while carrying it out (queued or not) is its outcome: not successful, the
  // exception's text as the reason. A queued utterance for which the worker cannot be started
  // is refused with "voice.transcript refused: cannot start the transcript worker: <why>".
  interfaces::TranscriptOutcome AcceptTranscript(const protocol::VoiceTranscriptParams& params) override;

  // A control request, carried out at once when no run holds the execute lock (which a run keeps
  // across its model calls and host waits): the outcome AcceptTranscript would give it, its
  // exception included. Declines (nullopt) an utterance, and a control request while the lock is
  // held, never waiting for it.
  std::optional<interfaces::TranscriptOutcome> TryAcceptTranscriptNow(const protocol::VoiceTranscriptParams& params) override;

  // The host connection is gone: every job still waiting in the queue is answered at once with
  // the failure "voice.transcript cancelled: host connection closed" (its host requests could
  // only fail), later jobs get the same answer instead of a place in the queue, and the worker
  // ends after the job it is running. Utterances carried out at once are not affected.
  // Idempotent; safe from any thread.
  void Shutdown();


  // ---- test seams ----
  run::Env& EnvForTesting() { return *env_; }
  // Called by the worker with each job it has taken, before it waits for the execute lock.
  void SetWorkerHookForTesting(std::function<void(const protocol::VoiceTranscriptParams&)> hook);
  bool WorkerStartedForTesting();
  size_t QueueLengthForTesting();

 private:
  struct transcriptJob {
    protocol::VoiceTranscriptParams params;  // as the host sent them
    turn::Trimmed trimmed;
    // The immediate path's classification of this utterance, when it made one that succeeded.
    std::optional<pipeline::Classified> classified;
    std::promise<interfaces::TranscriptOutcome> resp;  // set exactly once; never waits
  };

  // What the immediate path made of an utterance: its outcome when it carried it out, else the
  // classification (if one succeeded) that the queued job takes along.
  struct immediateResult {
    std::optional<interfaces::TranscriptOutcome> done;
    std::optional<pipeline::Classified> classified;
  };
  // executeMu_ held.
  immediateResult tryImmediateAfterClassifyLocked(const protocol::VoiceTranscriptParams& params,
                                                  const turn::Trimmed& trimmed);
  interfaces::TranscriptOutcome acceptTranscript(const protocol::VoiceTranscriptParams& params);
  std::optional<interfaces::TranscriptOutcome> tryAcceptTranscriptNow(const protocol::VoiceTranscriptParams& params);
  // Carries out a control request (trimmed.ControlRequest not empty); executeMu_ held.
  interfaces::TranscriptOutcome runControlRequestLocked(const protocol::VoiceTranscriptParams& params,
                                                        const turn::Trimmed& trimmed);
  // Starts the worker unless it runs (or the service is shut down); the failure when it cannot.
  errors::Status startWorker();
  void runWorker();

  std::unique_ptr<run::Env> env_;
  std::mutex executeMu_;

  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<std::shared_ptr<transcriptJob>> queue_;  // guarded by queueMu_
  bool started_ = false;                              // guarded by queueMu_: worker_ runs
  bool stopping_ = false;                             // guarded by queueMu_
  std::function<void(const protocol::VoiceTranscriptParams&)> workerHook_;  // guarded by queueMu_
  std::thread worker_;  // started once, under queueMu_; joined by the destructor
};

// The service over the flow router (required: a null one ends the process with
// "transcript.NewService: flowRouter is required") and the model the flows use. No worker runs
// until the first request.
std::unique_ptr<Service> NewService(std::shared_ptr<router::FlowRouter> flowRouter,
                                    std::shared_ptr<agent::ModelClient> editModel);

}  // namespace transcript
