// The hit list of the workspace-selection phase: next, back and pick move the active hit, and
// the editor is then taken to it through one apply batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flows/global/global.h"
#include "flows/workspaceselect/deps.h"
#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace workspaceselect {

// The route "workspace_select_control". An utterance that is not next, back or pick is a skipped
// turn with nothing sent; otherwise the active index moves (wrapping at both ends; a pick out of
// range leaves it) and the active hit is revealed again.
global::HandlerResult HandleSelectControl(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                          session::VoiceSession* vs, std::string_view text);

// Internal steps, exposed for their tests.
namespace internal {

struct ListNavOp {
  std::string op;    // "next", "back" or "pick"
  int64_t pick = 0;  // 1-based, only for "pick"
  bool ok = false;
};
// next, back or pick from the utterance; an exit word or no navigation is not ok.
ListNavOp listNavOp(std::string_view text);

// Moves vs->ActiveSearchIndex for the operation (trimmed and lower-cased first).
void applySelectControlOp(session::VoiceSession* vs, std::string_view op, int64_t pick);

// Reveals the active hit through the apply step and answers with the whole hit list.
global::HandlerResult selectApplyHostForActiveHit(const SelectionDeps* deps,
                                                  const protocol::VoiceTranscriptParams& params,
                                                  session::VoiceSession* vs);

// One wire hit per session hit, matchLength at least 1.
std::vector<protocol::VoiceTranscriptSearchHit> wireHitsToProtocol(const std::vector<session::SearchHit>& hits);

}  // namespace internal

}  // namespace workspaceselect
