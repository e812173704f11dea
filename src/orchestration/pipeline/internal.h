// The pipeline's internals: inner steps the pipeline uses and its tests may call. Only the
// pipeline module and its tests include this header.
#pragma once

#include <string>
#include <string_view>

#include "flows/table/flows.h"
#include "flows/turn/turn.h"
#include "orchestration/pipeline/pipeline.h"
#include "orchestration/run/run.h"
#include "turn/session/session.h"
#include "wire/protocol/protocol.h"

namespace pipeline::internal {

// The preclassification as the phases read it.
struct preOpts {
  bool has = false;
  flows::ID flow;
  std::string route;
  std::string searchQuery;       // trimmed
  std::string searchSymbolKind;  // lower-cased, trimmed
  bool operator==(const preOpts&) const = default;
};
preOpts preFromOpts(const Opts* opts);

// The summary of an unsuccessful completion, trimmed, or "voice.transcript failed".
std::string transcriptFailureReason(const protocol::VoiceTranscriptCompletion& c);

// The turn of one utterance in flow: the request and session given, the dependencies from the
// environment (its host as it is now; the hit navigation reads the host when called).
turn::Context TurnFor(run::Env* env, const protocol::VoiceTranscriptParams& params, const turn::Trimmed& trimmed,
                      session::VoiceSession& vs, std::string_view flow);

}  // namespace pipeline::internal
