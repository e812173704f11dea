// Runs the workspace-selection handlers on a turn made from a test's own request, session and
// dependencies, and gives the answer back as a completion and a failure text (empty on success),
// so that tables of cases can compare answers whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/flat_reply.h"
#include "flows/table/flows.h"
#include "flows/turn/turn.h"
#include "support/text/text.h"

namespace wstest {

// What a turn is given besides the request and the session; each may be left out.
struct Deps {
  interfaces::ExtensionHost* Host = nullptr;
  agent::ModelClient* Model = nullptr;
  std::function<std::string()> NewBatchID;
  searchapply::NavigateHitFunc HitNavigate;
  searchapply::WorkspaceSearchApply* Search = nullptr;
};

using testsupport::Flatten;
using testsupport::FlatReply;

// The turn of utterance text (trimmed, as where requests enter) in the workspace-selection flow.
inline turn::Context Turn(const Deps* deps, const protocol::VoiceTranscriptParams& params, session::VoiceSession& vs,
                          std::string_view text) {
  turn::Context t = turn::NewContext(params, turn::TrimRequest(params), vs, flows::WorkspaceSelect);
  t.In.Text = std::string(text::TrimSpace(text));
  if (deps != nullptr) {
    t.Host = deps->Host;
    t.Model = deps->Model;
    t.NewBatchID = deps->NewBatchID;
    t.HitNavigate = deps->HitNavigate;
    t.Search = deps->Search;
  }
  return t;
}

// handler on the turn of text; without a session of the test's, on a fresh one.
inline FlatReply RunTurn(turn::Reply (*handler)(turn::Context&), const Deps* deps,
                   const protocol::VoiceTranscriptParams& params, session::VoiceSession* vs, std::string_view text) {
  session::VoiceSession scratch;
  turn::Context t = Turn(deps, params, vs != nullptr ? *vs : scratch, text);
  return Flatten(handler(t));
}

}  // namespace wstest
