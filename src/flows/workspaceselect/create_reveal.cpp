// After the host has applied a create: find the new block in the re-read file, select it in the
// editor and answer with a one-hit result list on it.
//
// The file after the edit need not be what the daemon predicted (line endings rewritten, imports
// organised, the user typing meanwhile), so the block is looked for where the batch put it: at its
// planned offset, or as far from the end as planned, whichever side of it is as planned. It is
// never taken from elsewhere when the file already held the same text: the hit would select the
// user's older copy, and a "delete that" would delete it. Texts are compared with line endings
// made "\n"; the byte offset found is then turned into a line and a UTF-16 column.
#include <algorithm>
#include <utility>

#include "flows/workspaceselect/internal.h"
#include "support/text/text.h"

namespace workspaceselect::internal {

namespace {

constexpr size_t kPreviewMaxBytes = 200;
constexpr std::string_view kRevealFailed = "create: reveal navigation failed: ";

bool HoldsAt(std::string_view text, size_t at, std::string_view needle) {
  return at <= text.size() && text.substr(at).starts_with(needle);
}

std::string_view FirstLine(std::string_view block) { return block.substr(0, block.find('\n')); }

// The block's first line that holds more than white space; empty when there is none.
std::string_view FirstNonBlankLine(std::string_view block) {
  for (;;) {
    const std::string_view line = FirstLine(block);
    if (!text::IsBlank(line)) return line;
    if (line.size() == block.size()) return {};
    block.remove_prefix(line.size() + 1);
  }
}

}  // namespace

std::string_view createFirstLineIndent(std::string_view core) {
  const std::string_view first = FirstNonBlankLine(core);
  if (first.empty()) return {};
  const std::string_view t = text::TrimSpace(first);
  return core.substr(0, static_cast<size_t>(t.data() - core.data()));
}

int64_t skipCreateIndent(std::string_view text, int64_t offset, std::string_view core) {
  const std::string_view indent = createFirstLineIndent(core);
  if (offset < 0 || indent.empty() || !HoldsAt(text, static_cast<size_t>(offset), indent)) return offset;
  return offset + static_cast<int64_t>(indent.size());
}

std::string normalizeEOL(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

lineChar lineCharUTF16FromByteIndex(std::string_view text, int64_t i) {
  const size_t end = static_cast<size_t>(std::clamp<int64_t>(i, 0, static_cast<int64_t>(text.size())));
  // A "\n" byte is always a character of its own, even in invalid UTF-8, so counting bytes is
  // counting characters.
  lineChar lc;
  size_t line_start = 0;
  for (size_t k = 0; k < end; ++k) {
    if (text[k] == '\n') {
      ++lc.line;
      line_start = k + 1;
    }
  }
  lc.character = LineUTF16Len(text.substr(line_start, end - line_start));
  return lc;
}

namespace {

// Whether text holds needle at byte at, the text before it being head.
bool HoldsAfter(std::string_view text, std::string_view head, std::string_view needle) {
  return text.starts_with(head) && HoldsAt(text, head.size(), needle);
}

}  // namespace

std::optional<int64_t> locatePlannedCore(std::string_view read, std::string_view planned, size_t core_at,
                                         std::string_view reread, std::string_view core_text, bool appended) {
  const std::string core = normalizeEOL(core_text);
  if (core.empty()) return std::nullopt;
  core_at = std::min(core_at, planned.size());
  const std::string a = normalizeEOL(reread);
  const std::string r = normalizeEOL(read);
  // A file that holds no more copies of the block than it did when read holds none of the batch's
  // (the host said "ok" without the change, or reworded the block): every copy there is the
  // user's, even one standing where the block was planned.
  if (text::CountOccurrences(a, core) <= text::CountOccurrences(r, core)) {
    if (!appended) return std::nullopt;
    const std::string_view needle = text::TrimSpace(FirstLine(core));
    if (needle.empty() || text::CountOccurrences(a, needle) <= text::CountOccurrences(r, needle)) return std::nullopt;
    // Reworded after an append: the host adds it after every line the file held, so the last line
    // holding its first line's text.
    return static_cast<int64_t>(a.rfind(needle));
  }
  const std::string head = normalizeEOL(planned.substr(0, core_at));
  const std::string rest = normalizeEOL(planned.substr(core_at));
  // The two places the block can be while the text on one side of it is as planned.
  const size_t from_start = head.size();
  const std::optional<size_t> from_end =
      a.size() >= rest.size() ? std::optional<size_t>(a.size() - rest.size()) : std::nullopt;
  if (HoldsAfter(a, head, core)) return static_cast<int64_t>(from_start);
  if (from_end && a.substr(*from_end) == rest && HoldsAt(a, *from_end, core)) return static_cast<int64_t>(*from_end);
  if (HoldsAt(a, from_start, core)) return static_cast<int64_t>(from_start);
  if (from_end && HoldsAt(a, *from_end, core)) return static_cast<int64_t>(*from_end);
  // The host adds an append at the end, after every copy the file held: the last copy.
  if (appended) return static_cast<int64_t>(a.rfind(core));
  // Moved by changes on both sides: any copy may be one the file already held, unless it held none.
  if (r.find(core) != std::string::npos) return std::nullopt;
  const auto distance = [from_start](size_t at) { return at > from_start ? at - from_start : from_start - at; };
  std::optional<size_t> nearest;
  for (size_t at = a.find(core); at != std::string::npos; at = a.find(core, at + 1)) {
    if (!nearest || distance(at) < distance(*nearest)) nearest = at;
  }
  if (!nearest) return std::nullopt;
  return static_cast<int64_t>(*nearest);
}

std::optional<lineChar> locatePlannedCoreAnchor(interfaces::ExtensionHost* host, std::string_view path,
                                                std::string_view read, std::string_view planned, size_t core_at,
                                                std::string_view core, bool appended, lineChar fallback) {
  if (host == nullptr || core.empty()) return fallback;
  auto reread = host->ReadHostFile(std::string(path));
  if (!reread) return fallback;
  const std::optional<int64_t> off = locatePlannedCore(read, planned, core_at, *reread, core, appended);
  const std::string after = normalizeEOL(*reread);
  if (off) return lineCharUTF16FromByteIndex(after, skipCreateIndent(after, *off, core));
  // The file just as it was read: the host made nothing of the batch it reported applied, and the
  // planned place holds only what the user had there (maybe a copy of the block), which a hit
  // would act on.
  if (after == normalizeEOL(read)) return std::nullopt;
  return fallback;
}

std::vector<hostdirectives::DocumentSymbol> documentSymbolsForCreateReveal(interfaces::ExtensionHost* host,
                                                                           std::string_view path) {
  // The request's activeFileSymbols describe the file before the insert, so the host is asked.
  if (host == nullptr) return {};
  const std::string_view trimmed = path;
  if (trimmed.empty()) return {};
  auto res = host->GetDocumentSymbols(protocol::HostGetDocumentSymbolsParams{std::string(trimmed)});
  if (!res || !res->symbols || res->symbols->empty()) return {};
  return hostdirectives::DocumentSymbolsFromHostResult(*res);
}

std::expected<void, turn::Failure> applyHostRevealAfterCreate(
    turn::Context& t, std::string_view path, int64_t line, int64_t column, int64_t length,
    const std::vector<hostdirectives::DocumentSymbol>& fresh) {
  if (t.Host == nullptr || !t.NewBatchID) return {};
  if (length <= 0) length = 1;
  const std::string p(path);
  // Without fresh symbols the created text itself is selected: the request's symbols (which hit
  // navigation would use for the active file) describe the file before the insert, and their
  // ranges would cut across the new text.
  std::vector<protocol::VoiceTranscriptDirective> directives =
      fresh.empty() ? hostdirectives::HitNavigateDirectives(p, line, column, length)
                    : hostdirectives::HitNavigateDirectivesExpandWithSymbols(p, line, column, length, fresh);
  const std::string batch_id = t.NewBatchID();
  auto applied = hostdirectives::ApplyBatchWithID(*t.Host, t.Params, &t.Session, batch_id, std::move(directives));
  if (!applied) return std::unexpected(turn::Failure{std::string(kRevealFailed) + applied.error().error.message(), {}});
  return {};
}

turn::Reply finishCreateWithWorkspaceSelection(turn::Context& t, std::string_view path, int64_t line, int64_t column,
                                               std::string_view core, std::string_view summary) {
  const std::string_view block = createCoreBlock(core);
  // The hit is the first line the block really adds: blank lines before it are only spacing.
  std::string first(FirstNonBlankLine(block));
  if (text::IsBlank(first)) first = "(added)";
  // The cut counts bytes and may split a character; the JSON writer turns the stray bytes into
  // U+FFFD.
  std::string fallback = first;
  if (fallback.size() > kPreviewMaxBytes) fallback = fallback.substr(0, kPreviewMaxBytes) + "…";

  const std::vector<hostdirectives::DocumentSymbol> fresh = documentSymbolsForCreateReveal(t.Host, path);
  const std::string_view first_trimmed = text::TrimSpace(first);
  int64_t match_length = LineUTF16Len(first_trimmed);
  if (match_length == 0) match_length = 1;

  protocol::VoiceTranscriptSearchHit hit;
  hit.path = std::string(path);
  hit.line = line;
  hit.character = column;
  hit.preview = hostdirectives::CreateFlowHitPreview(fresh, line, column, fallback);
  hit.matchLength = match_length;

  if (!block.empty()) {
    auto revealed = applyHostRevealAfterCreate(t, path, line, column, match_length, fresh);
    if (!revealed) return std::unexpected(std::move(revealed.error()));
  }

  // What the hit covers is the created line, trimmed: the check before a later delete or rename
  // at this hit compares the file with it. A block of only blank lines covers nothing it made.
  session::SearchHit found{hit.path, hit.line, hit.character, hit.preview, match_length};
  found.State = session::FoundState::kKnown;
  if (!block.empty() && !text::IsBlank(block)) found.Found = std::string(first_trimmed);
  t.Session.HitsFound = {std::move(found)};

  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = std::string(summary);
  c.uiDisposition = protocol::kUiBrowse;
  protocol::VoiceTranscriptWorkspaceSearchState search;
  search.results.push_back(std::move(hit));
  search.activeIndex = 0;
  c.search = std::move(search);
  return c;
}

}  // namespace workspaceselect::internal
