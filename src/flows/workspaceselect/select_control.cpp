// Hit-list navigation in the workspace-selection phase: the spoken step moves the session's active
// hit, then the editor is taken there through the apply step, and the answer lists every hit with
// the active one marked. The index is moved before anything is sent; a later failure leaves it
// moved.
#include "flows/workspaceselect/select_control.h"

#include <utility>
#include <vector>

#include "flows/global/global.h"
#include "flows/helpers/helpers.h"
#include "flows/workspaceselect/internal.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect {

namespace internal {

ListNavOp listNavOp(std::string_view text) {
  const helpers::Nav nav = helpers::ParseNav(text);
  if (!nav.ok || nav.kind == helpers::kNavExit) return {};
  if (nav.kind == helpers::kNavBack || nav.kind == helpers::kNavNext || nav.kind == helpers::kNavStay) {
    return {nav.kind, 0, true};
  }
  if (nav.kind == helpers::kNavLast) return {nav.kind, nav.ordinal, true};
  if (nav.kind == helpers::kNavPick) return {nav.kind, nav.ordinal, true};
  return {};
}

void applySelectControlOp(session::VoiceSession& vs, std::string_view op, int64_t pick) {
  const std::string o = text::ToLower(text::TrimSpace(op));
  const int64_t n = static_cast<int64_t>(vs.SearchResults.size());
  int64_t& i = vs.ActiveSearchIndex;
  if (o == helpers::kNavBack) {
    if (n == 0) return;
    i = i > 0 ? i - 1 : n - 1;
  } else if (o == helpers::kNavNext) {
    if (n == 0) return;
    i = i < n - 1 ? i + 1 : 0;
  } else if (o == helpers::kNavPick) {
    if (pick >= 1 && pick <= n) i = pick - 1;
  } else if (o == helpers::kNavLast) {
    // pick counts back from the last entry; a count past the first entry moves nothing.
    if (pick >= 0 && pick < n) i = n - 1 - pick;
  }
}

}  // namespace internal

namespace {

// Reveals the active hit through the apply step and answers with the whole hit list.
turn::Reply RevealActiveHit(turn::Context& t) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = "search results";
  c.uiDisposition = protocol::kUiBrowse;

  session::VoiceSession& vs = t.Session;
  // Without hits there is nothing to reveal; the closed state takes the session back to "main".
  if (vs.SearchResults.empty()) {
    c.search = protocol::VoiceTranscriptWorkspaceSearchState{.closed = true};
    return c;
  }
  if (t.Host == nullptr) return turn::Fail("host apply client not configured");
  if (!t.HitNavigate || !t.NewBatchID) return turn::Fail("select flow not fully configured");

  // The folding keeps the index in range; a session handed in otherwise is still not read out of
  // bounds.
  const int64_t n = static_cast<int64_t>(vs.SearchResults.size());
  if (vs.ActiveSearchIndex < 0 || vs.ActiveSearchIndex >= n) vs.ActiveSearchIndex = 0;
  const session::SearchHit& h = vs.SearchResults[static_cast<size_t>(vs.ActiveSearchIndex)];
  const int64_t length = h.Len > 0 ? h.Len : 1;

  std::vector<protocol::VoiceTranscriptDirective> directives =
      t.HitNavigate(t.Params, h.Path, h.Line, h.Character, length);
  auto applied = hostdirectives::ApplyBatch(*t.Host, t.NewBatchID, t.Params, &vs, std::move(directives));
  if (!applied) return turn::Fail(applied.error().Text());
  // A host symbol hit whose preview did not hold its text takes it now, at its first reveal, for
  // the check before a delete or rename acts on it. A failed read leaves it unknown.
  session::SearchHit& shown = vs.SearchResults[static_cast<size_t>(vs.ActiveSearchIndex)];
  if (shown.State == session::FoundState::kAtFirstReveal) {
    if (auto file = t.Host->ReadHostFile(std::string(text::TrimSpace(shown.Path)))) {
      if (auto found = session::TextAtHit(*file, shown)) {
        shown.State = session::FoundState::kKnown;
        shown.Found = std::move(*found);
        session::TakePlace(shown, *file);
      }
    }
  }

  c.search = protocol::VoiceTranscriptWorkspaceSearchState{
      .results = global::SearchHitsToWire(vs.SearchResults),
      .activeIndex = vs.ActiveSearchIndex,
  };
  return c;
}

}  // namespace

turn::Reply HandleSelectControl(turn::Context& t) {
  const internal::ListNavOp op = internal::listNavOp(t.In.Text);
  if (!op.ok) {
    protocol::VoiceTranscriptCompletion c;
    c.success = true;
    c.uiDisposition = protocol::kUiSkipped;
    return c;
  }
  internal::applySelectControlOp(t.Session, op.op, op.pick);
  return RevealActiveHit(t);
}

}  // namespace workspaceselect
