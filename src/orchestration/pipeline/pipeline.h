// One utterance from start to end: load the session, carry out a control request or take the
// answer to a pending clarification, otherwise run the phase the session is in (classify the
// utterance in the phase's flow unless the caller already did, and hand the route to the flow's
// dispatcher); then fold a successful completion into the session and store it.
//
// Every run happens under the transcript service's execute lock; nothing here locks anything
// itself (the session store locks inside Get and Put).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flows/router/router.h"
#include "services/agent/model.h"
#include "flows/table/flows.h"
#include "flows/turn/turn.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/transcript_service.h"
#include "orchestration/run/run.h"

namespace pipeline {

// A successful classification of an utterance, with what the classifier was asked and when.
struct Classified {
  agent::CompletionRequest Request;  // what the classifier sent the model
  router::Result Result;             // what it made of the reply
  uint64_t Revision = 0;             // the environment's SessionRevision when it was asked
};

// A classification the caller has already made (the transcript service's immediate path).
struct Opts {
  bool HasPreclassified = false;
  flows::ID PreclassifiedFlow;
  std::string PreclassifiedRoute;
  std::string PreclassifiedSearchQuery;
  std::string PreclassifiedSearchSymbolKind;
  // A queued utterance's classification on arrival (HasPreclassified false). The run takes it in
  // place of asking the model when it would send the classifier the very same request and no
  // session has been stored since; otherwise it classifies as usual.
  std::optional<Classified> Earlier;
};

// Carries out one request, given as sent with its trimmed values (turn::TrimRequest). opts may be
// null (control requests). The outcome's accepted false means "Invalid params"; accepted with an
// unsuccessful completion means the reason is the request's error.
interfaces::TranscriptOutcome Execute(run::Env* env, const Opts* opts, const protocol::VoiceTranscriptParams& params,
                                      const turn::Trimmed& trimmed);

}  // namespace pipeline
