// The run environment: the parts every utterance run shares (the keyed sessions, the one shared
// session of requests without a key, the host, the model, the classifier and the search engine).
// The transcript service makes it once and hands it to every pipeline run; the flows' dependency
// records are made from it afresh for each run.
//
// Nothing here locks: every read and change of the environment happens inside the transcript
// service's execute lock (the session store locks itself), except SetHostApplyClient, which runs
// once at start-up before the first line is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "services/agent/model.h"
#include "flows/router/router.h"
#include "wire/interfaces/host.h"
#include "turn/searchapply/searchapply.h"
#include "turn/session/session.h"

namespace run {

struct Env {
  Env() = default;
  // The search engine's hit-navigation builder points back at its environment, so an
  // environment stays where it was made.
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  std::shared_ptr<session::VoiceSessionStore> Sessions;
  // The shared session of requests without a session key; never expired or evicted.
  std::shared_ptr<session::VoiceSession> Ephemeral;
  // The host connection; null until one is attached. Not owned.
  interfaces::ExtensionHost* ExtensionHost = nullptr;
  // The model of the flows' own calls (edit, create, command, question, file names).
  std::shared_ptr<agent::ModelClient> EditModel;
  std::shared_ptr<router::FlowRouter> FlowRouter;
  std::shared_ptr<searchapply::TranscriptSearch> Search;
  // The daemon's log, for the search engine; absent: the searches log nothing.
  std::function<void(std::string_view)> Log;
  // Counts the sessions stored (every pipeline run that loads a session stores it once), so
  // that a classification made before a run can tell whether any run came in between.
  uint64_t SessionRevision = 0;
};

// (Re)builds the environment's search engine: made when absent, then given the environment's
// host for both of its host roles (or none), the process-wide apply-batch ids and the hit
// navigation of HitNavigateDirectivesFor, and the environment's log. A null environment is left
// alone.
void WireSearchEngine(Env* env);

// The hit navigation every flow uses: reads env->ExtensionHost when called (not when made), gets
// the file's document symbols through it and selects the smallest symbol around the hit, or the
// matched text. env must outlive the function.
searchapply::NavigateHitFunc HitNavigateDirectivesFor(const Env* env);

}  // namespace run
