// Apply-batch ids, the apply step, document symbols, hit navigation directives and previews.
#include "turn/hostdirectives/hostdirectives.h"

#include <atomic>
#include <limits>

#include <fmt/format.h>

#include "support/paths/paths.h"
#include "support/text/text.h"

namespace hostdirectives {
namespace {

// A process-wide counter shared by every session. It is atomic so that concurrent calls get
// distinct ids; relaxed ordering suffices because only uniqueness is needed.
std::atomic<uint64_t> applyBatchSeq{0};

// Sums and products of numbers from the host or a request clamp at the int64 limits: a symbol
// or hit with absurd coordinates must compare and navigate sensibly, never wrap around.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // Overflow can only come from operands of the same sign, so a positive b means the true sum
  // passed the maximum. For example, max + 1 gives max.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // a - b can only pass the maximum when b is negative; otherwise it fell below the minimum.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t SatMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  // The true product is negative exactly when the signs differ, which picks the limit.
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Both ends are inclusive, and the character bounds apply only on the first and last lines. For
// range (2,5)-(4,3): (2,4) is outside, while (3,0) and (4,3) are inside.
bool Contains(const DocumentRange& r, int64_t line0, int64_t char0) {
  if (line0 < r.StartLine || line0 > r.EndLine) return false;
  if (line0 == r.StartLine && char0 < r.StartChar) return false;
  if (line0 == r.EndLine && char0 > r.EndChar) return false;
  return true;
}

// The character difference is taken as is also for multi-line symbols, where it may be
// negative; the line weight keeps any extra line larger than any one-line width in practice.
int64_t Size(const DocumentRange& r) {
  return SatAdd(SatMul(SatSub(r.EndLine, r.StartLine), 1'000'000), SatSub(r.EndChar, r.StartChar));
}

// The comparison is strict, so among equal sizes the earliest symbol in list order wins. The
// result is null when no symbol contains the point.
const DocumentSymbol* Smallest(const std::vector<DocumentSymbol>& symbols, int64_t line0, int64_t char0) {
  const DocumentSymbol* best = nullptr;
  int64_t best_size = 0;
  for (const auto& s : symbols) {
    if (!Contains(s.Range, line0, char0)) continue;
    const int64_t size = Size(s.Range);
    if (best == nullptr || size < best_size) {
      best = &s;
      best_size = size;
    }
  }
  return best;
}

DocumentRange FromTextRange(const protocol::TextRange& r) {
  return DocumentRange{r.startLine, r.startChar, r.endLine, r.endChar};
}

// The host's order is kept, which decides ties in Smallest.
std::vector<DocumentSymbol> Convert(const std::vector<protocol::HostDocumentSymbol>& in) {
  std::vector<DocumentSymbol> out;
  out.reserve(in.size());
  for (const auto& s : in) {
    out.push_back(DocumentSymbol{s.name, s.kind, FromTextRange(s.range), FromTextRange(s.selectionRange)});
  }
  return out;
}

}  // namespace

// ---- Apply batches ----

std::string NewApplyBatchID() {
  // fetch_add returns the previous value, so the first id is "core-1".
  const uint64_t n = applyBatchSeq.fetch_add(1, std::memory_order_relaxed) + 1;
  return fmt::format("core-{}", n);
}

// The kReport case and any other stage value fall through to "host apply failed". A skipped change
// gets the route as a prefix only when one is given.
std::string ApplyFailure::Text(std::string_view route) const {
  switch (stage) {
    case Stage::kSend:
      return "host.applyDirectives failed: " + error.message();
    case Stage::kSkipped:
      return route.empty() ? error.message() : fmt::format("{}: {}", route, error.message());
    case Stage::kReport:
      break;
  }
  return "host apply failed: " + error.message();
}

std::expected<void, ApplyFailure> ApplyBatchWithID(interfaces::ExtensionHost& host,
                                                   const protocol::VoiceTranscriptParams& params,
                                                   session::VoiceSession* s, const std::string& batch_id,
                                                   std::vector<protocol::VoiceTranscriptDirective> directives,
                                                   std::optional<size_t> carrier) {
  // The report is checked against the batch as recorded here, whatever the session holds once the
  // host has answered; the session's record only says that a batch is in flight.
  const session::DirectiveApplyBatch batch{batch_id, static_cast<int64_t>(directives.size())};
  // The session is marked before the blocking host call and unmarked whatever the reply. Its
  // record therefore shows a batch only while the call is under way.
  if (s != nullptr) s->PendingDirectiveApply = batch;

  protocol::HostApplyParams request;
  request.applyBatchId = batch_id;
  request.activeFile = params.activeFile;
  request.directives = std::move(directives);
  auto reply = host.ApplyDirectives(request);

  if (s != nullptr) s->PendingDirectiveApply.reset();
  if (!reply) return std::unexpected(ApplyFailure{ApplyFailure::Stage::kSend, reply.error()});
  // Without a session, a delivered request counts as applied; the report is not checked.
  if (s == nullptr) return {};

  static const std::vector<protocol::VoiceTranscriptDirectiveApplyItem> kNoItems;
  // A reply with no items is judged as an empty report.
  const auto& items = reply->items ? *reply->items : kNoItems;
  if (auto checked = batch.ConsumeHostApplyReport(batch_id, items); !checked) {
    ApplyFailure failure{ApplyFailure::Stage::kReport, checked.error()};
    // A failing directive is named only when the item count matches the batch, so that an item's
    // position lines up with a directive.
    if (static_cast<int64_t>(items.size()) == batch.NumDirectives) failure.directive = session::FirstUnpassedApplyItem(items);
    return std::unexpected(std::move(failure));
  }
  // The report passed, so it holds one item per directive.
  if (carrier && *carrier < items.size() && session::ApplyItemSkipped(items[*carrier])) {
    return std::unexpected(
        ApplyFailure{ApplyFailure::Stage::kSkipped, errors::Error(std::string(kEditorSkippedChange)), carrier});
  }
  return {};
}

std::expected<std::string, ApplyFailure> ApplyBatch(interfaces::ExtensionHost& host,
                                                    const std::function<std::string()>& new_batch_id,
                                                    const protocol::VoiceTranscriptParams& params,
                                                    session::VoiceSession* s,
                                                    std::vector<protocol::VoiceTranscriptDirective> directives,
                                                    std::optional<size_t> carrier) {
  // A caller-supplied id source takes precedence over the shared counter. On failure, the id is
  // not returned to the caller.
  std::string id = new_batch_id ? new_batch_id() : NewApplyBatchID();
  auto applied = ApplyBatchWithID(host, params, s, id, std::move(directives), carrier);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return id;
}

// ---- Document symbols ----

std::vector<DocumentSymbol> DocumentSymbolsFromParams(const protocol::VoiceTranscriptParams& params) {
  return Convert(params.activeFileSymbols);
}

std::vector<DocumentSymbol> DocumentSymbolsFromHostResult(const protocol::HostGetDocumentSymbolsResult& res) {
  if (!res.symbols) return {};
  return Convert(*res.symbols);
}

std::vector<DocumentSymbol> DocumentSymbolsForPath(interfaces::ExtensionHost* host,
                                                   const protocol::VoiceTranscriptParams& params,
                                                   std::string_view hit_path) {
  // The request's own symbols are used when the hit is in the active file and the list is not
  // empty. Otherwise the host is asked, and this comparison uses the untrimmed path.
  if (paths::SameFileFold(hit_path, params.activeFile) && !params.activeFileSymbols.empty()) {
    return DocumentSymbolsFromParams(params);
  }
  if (host == nullptr) return {};
  std::string_view path = text::TrimSpace(hit_path);
  // A blank path gives no symbols without calling the host.
  if (path.empty()) return {};
  protocol::HostGetDocumentSymbolsParams request;
  request.path = std::string(path);
  auto reply = host->GetDocumentSymbols(request);
  // Symbols only widen a selection; without them navigation still works, so failures are quiet.
  if (!reply) return {};
  return DocumentSymbolsFromHostResult(*reply);
}

std::optional<DocumentSymbol> SmallestDocumentSymbolAtPoint(const std::vector<DocumentSymbol>& symbols,
                                                            int64_t line0, int64_t char0) {
  if (const DocumentSymbol* best = Smallest(symbols, line0, char0)) return *best;
  return std::nullopt;
}

std::optional<DocumentRange> SmallestSymbolContainingRange(const std::vector<DocumentSymbol>& symbols,
                                                           int64_t line0, int64_t char0) {
  if (const DocumentSymbol* best = Smallest(symbols, line0, char0)) return best->Range;
  return std::nullopt;
}

// ---- Hit navigation ----

std::vector<protocol::VoiceTranscriptDirective> HitNavigateDirectivesRange(const std::string& path, int64_t start_line,
                                                                           int64_t start_char, int64_t end_line,
                                                                           int64_t end_char) {
  // A fixed pair of directives: the file opening comes first in the batch, then the range
  // selection in the same path.
  std::vector<protocol::VoiceTranscriptDirective> out(2);

  protocol::NavigationAction open;
  open.kind = protocol::kNavOpenFile;
  open.openFile = protocol::OpenFileAction{path};
  out[0].kind = protocol::kDirectiveNavigate;
  out[0].navigationDirective = protocol::NavigationDirective{protocol::kResultSuccess, std::move(open), ""};

  protocol::SelectRangeAction select;
  select.target = protocol::SelectRangeTarget{path, start_line, start_char, end_line, end_char};
  protocol::NavigationAction range;
  range.kind = protocol::kNavSelectRange;
  range.selectRange = std::move(select);
  out[1].kind = protocol::kDirectiveNavigate;
  out[1].navigationDirective = protocol::NavigationDirective{protocol::kResultSuccess, std::move(range), ""};
  return out;
}

std::vector<protocol::VoiceTranscriptDirective> HitNavigateDirectives(const std::string& path, int64_t line0,
                                                                      int64_t char0, int64_t length) {
  // The hit stays on one line, and its end is saturated. For example, char0 5 with length 3
  // selects columns 5..8 of line0.
  return HitNavigateDirectivesRange(path, line0, char0, line0, SatAdd(char0, length));
}

std::vector<protocol::VoiceTranscriptDirective> HitNavigateDirectivesExpandWithSymbols(
    const std::string& path, int64_t line0, int64_t char0, int64_t length, const std::vector<DocumentSymbol>& syms) {
  // Only the hit's start point is tested against symbols. When none contains it, the plain hit
  // range is selected.
  if (!syms.empty()) {
    if (auto r = SmallestSymbolContainingRange(syms, line0, char0)) {
      return HitNavigateDirectivesRange(path, r->StartLine, r->StartChar, r->EndLine, r->EndChar);
    }
  }
  return HitNavigateDirectives(path, line0, char0, length);
}

// ---- Previews ----

std::string WorkspaceSearchStylePreviewFromSymbol(const DocumentSymbol& s) {
  // One trailing "()" is stripped so that the kind's prefix form adds it back once: "foo()" of
  // kind "Function" becomes "function foo()". Kind words are matched as lower-case substrings in
  // the order shown. An unmatched kind returns the trimmed name with any "()" kept.
  std::string_view name = text::TrimSpace(s.Name);
  std::string_view bare = name;
  if (text::HasSuffix(bare, "()")) bare.remove_suffix(2);
  const std::string kind = text::ToLower(s.Kind);
  auto has = [&kind](std::string_view word) { return kind.find(word) != std::string::npos; };
  if (has("function")) return fmt::format("function {}()", bare);
  if (has("method")) return fmt::format("method {}()", bare);
  if (has("class")) return fmt::format("class {}", bare);
  if (has("interface")) return fmt::format("interface {}", bare);
  return std::string(name);
}

std::string CreateFlowHitPreview(const std::vector<DocumentSymbol>& syms, int64_t line0, int64_t char0,
                                 const std::string& fallback) {
  // The fallback is used both without symbols and when no symbol contains the point.
  if (syms.empty()) return fallback;
  if (auto best = SmallestDocumentSymbolAtPoint(syms, line0, char0)) return WorkspaceSearchStylePreviewFromSymbol(*best);
  return fallback;
}

}  // namespace hostdirectives
