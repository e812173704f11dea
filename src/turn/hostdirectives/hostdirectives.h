// Everything the daemon needs to show or change things on the host:
//   - apply-batch ids ("core-1", "core-2", ... for the whole process);
//   - the apply step, the one way every sender hands a batch of directives to the host: record it
//     as the session's batch in flight, send it, check the host's report, clear the record;
//   - document symbols (from the request for the active file, else from the host) and the
//     smallest symbol around a point;
//   - hit navigation: an open_file directive then a select_range directive, over the matched text
//     or, where symbols are known, over the whole smallest symbol around the hit;
//   - the one-line symbol preview of the create flow's result list.
//
// Everything except the id counter, the apply step and DocumentSymbolsForPath is a pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "turn/session/session.h"

namespace hostdirectives {

// ---- Apply batches ----

// "core-" followed by the next value of a process-wide counter (the first call gives "core-1").
// Safe from any thread; ids are never reused within the process.
std::string NewApplyBatchID();

// Why an apply step failed. The host's directives that were applied stay applied.
struct ApplyFailure {
  enum class Stage {
    kSend,     // the host.applyDirectives request failed (host error or broken connection)
    kReport,   // the host's report did not accept the batch (ConsumeHostApplyReport)
    kSkipped,  // the report passed, but said "skipped" for the directive carrying the change
  };
  Stage stage;
  errors::Error error;  // the cause, unprefixed
  // kReport: the directive whose report item did not pass (every one before it passed); none
  // when the report failed on its length, which tells nothing of any one directive.
  // kSkipped: the directive carrying the change.
  std::optional<size_t> directive;

  // The usual failure text: "host.applyDirectives failed: " + error for kSend,
  // "host apply failed: " + error for kReport, and for kSkipped the sender's place (route, "edit",
  // "delete", ...) + ": " + kEditorSkippedChange. Senders with their own prefixes use `error`.
  std::string Text(std::string_view route = {}) const;
};

// Why a turn whose change the host skipped fails: nothing was changed, and nothing may be shown
// or kept as if it had been.
inline constexpr std::string_view kEditorSkippedChange = "the editor skipped the change";

// The apply step with an id the caller has already taken (for senders whose directives carry
// the id, such as edit ids):
//   1. with a session, its PendingDirectiveApply becomes {batch_id, directives.size()};
//   2. host.ApplyDirectives({batch_id, params.activeFile as received, directives});
//   3. with a session, the report is checked with ConsumeHostApplyReport; without one it is not;
//      then, when carrier names the directive that carries the change (an edit's replacement, a
//      create's block, a delete, a rename or move), a "skipped" for it fails with kSkipped: the
//      host did not make the change. "skipped" for any other directive (an organize-imports
//      action with nothing to do, a navigation) still passes;
//   4. PendingDirectiveApply is cleared on every way out.
std::expected<void, ApplyFailure> ApplyBatchWithID(interfaces::ExtensionHost& host,
                                                   const protocol::VoiceTranscriptParams& params,
                                                   session::VoiceSession* s, const std::string& batch_id,
                                                   std::vector<protocol::VoiceTranscriptDirective> directives,
                                                   std::optional<size_t> carrier = std::nullopt);

// The apply step taking a fresh id from new_batch_id (NewApplyBatchID when it is empty);
// returns that id on success.
std::expected<std::string, ApplyFailure> ApplyBatch(interfaces::ExtensionHost& host,
                                                    const std::function<std::string()>& new_batch_id,
                                                    const protocol::VoiceTranscriptParams& params,
                                                    session::VoiceSession* s,
                                                    std::vector<protocol::VoiceTranscriptDirective> directives,
                                                    std::optional<size_t> carrier = std::nullopt);

// ---- Document symbols ----

// A zero-based range as the host sent it; no unit conversion happens here.
struct DocumentRange {
  int64_t StartLine = 0;
  int64_t StartChar = 0;
  int64_t EndLine = 0;
  int64_t EndChar = 0;
  bool operator==(const DocumentRange&) const = default;
};

// One symbol of a flat list (a method inside a class is an entry of its own), in host order.
struct DocumentSymbol {
  std::string Name;
  std::string Kind;             // the host's kind name, as sent
  DocumentRange Range;          // whole extent, body included
  DocumentRange SelectionRange;  // the name's extent; carried along, never read here
  bool operator==(const DocumentSymbol&) const = default;
};

// Entry-for-entry conversions, in order, nothing trimmed, filtered or checked.
std::vector<DocumentSymbol> DocumentSymbolsFromParams(const protocol::VoiceTranscriptParams& params);
std::vector<DocumentSymbol> DocumentSymbolsFromHostResult(const protocol::HostGetDocumentSymbolsResult& res);

// The symbols of hit_path: the request's activeFileSymbols when hit_path names the active file
// and the request carries some; otherwise the host's (asked with hit_path trimmed). A null
// host, a blank path, a host error or a reply without symbols all give an empty list.
std::vector<DocumentSymbol> DocumentSymbolsForPath(interfaces::ExtensionHost* host,
                                                   const protocol::VoiceTranscriptParams& params,
                                                   std::string_view hit_path);

// The smallest symbol whose Range contains (line0, char0), both ends inclusive. Size is
// (EndLine-StartLine)*1,000,000 + (EndChar-StartChar), saturating; on equal size the earlier
// entry wins. nullopt when none contains the point.
std::optional<DocumentSymbol> SmallestDocumentSymbolAtPoint(const std::vector<DocumentSymbol>& symbols,
                                                            int64_t line0, int64_t char0);
// The Range of that symbol (the argument is a point, despite the name).
std::optional<DocumentRange> SmallestSymbolContainingRange(const std::vector<DocumentSymbol>& symbols,
                                                           int64_t line0, int64_t char0);

// ---- Hit navigation ----

// Exactly two directives: navigate/open_file(path), then navigate/select_range over the range.
// The path is used as passed; the range is not checked.
std::vector<protocol::VoiceTranscriptDirective> HitNavigateDirectivesRange(const std::string& path, int64_t start_line,
                                                                           int64_t start_char, int64_t end_line,
                                                                           int64_t end_char);

// Selects the matched text: (line0, char0) to (line0, char0 + length), the end saturating.
std::vector<protocol::VoiceTranscriptDirective> HitNavigateDirectives(const std::string& path, int64_t line0,
                                                                      int64_t char0, int64_t length);

// Selects the whole smallest symbol containing (line0, char0); the matched text when syms is
// empty or no symbol contains the point. With the symbols of DocumentSymbolsForPath this is the
// hit navigation of every flow.
std::vector<protocol::VoiceTranscriptDirective> HitNavigateDirectivesExpandWithSymbols(
    const std::string& path, int64_t line0, int64_t char0, int64_t length, const std::vector<DocumentSymbol>& syms);

// ---- Previews ----

// "function name()", "method name()", "class name", "interface name" by the lower-cased kind
// (a trailing "()" of the name removed once first); otherwise the trimmed name.
std::string WorkspaceSearchStylePreviewFromSymbol(const DocumentSymbol& s);

// The preview of the smallest symbol containing the point, or fallback unchanged.
std::string CreateFlowHitPreview(const std::vector<DocumentSymbol>& syms, int64_t line0, int64_t char0,
                                 const std::string& fallback);

}  // namespace hostdirectives
