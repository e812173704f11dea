// After the host has applied a create: find the new block in the re-read file, select it in the
// editor and answer with a one-hit result list on it.
//
// The file after the edit need not be what the daemon predicted (line endings rewritten, imports
// organised, an import block above the block), so the block is found by its bytes: predicted
// from the text before the edit where the host applied the insert as sent, searched for where it
// did not. Texts are compared with line endings made "\n"; the byte offset found is then turned
// into a line and a UTF-16 column.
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

std::optional<int64_t> Find(std::string_view text, std::string_view needle, size_t from = 0) {
  if (from > text.size()) return std::nullopt;
  const size_t pos = text.find(needle, from);
  if (pos == std::string_view::npos) return std::nullopt;
  return static_cast<int64_t>(pos);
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

int64_t alignCoreAnchorByteOffset(std::string_view text, int64_t o, std::string_view core) {
  if (core.empty() || o < 0) return o;
  o = std::min(o, static_cast<int64_t>(text.size()));
  const size_t at = static_cast<size_t>(o);
  if (HoldsAt(text, at, core)) return o;
  // The estimate may sit on the line break put before the block.
  size_t skipped = at;
  while (skipped < text.size() && (text[skipped] == '\n' || text[skipped] == '\r')) ++skipped;
  if (HoldsAt(text, skipped, core)) return static_cast<int64_t>(skipped);
  if (at < text.size()) {
    if (auto found = Find(text, core, at)) return *found;
  }
  if (auto found = Find(text, core)) return *found;
  return o;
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

std::optional<int64_t> createReplaceCoreByteOffset(std::string_view before, std::string_view after, int64_t line,
                                                   int64_t column, std::string_view prefix, std::string_view payload,
                                                   std::string_view core) {
  const std::string b = normalizeEOL(before);
  const std::string a = normalizeEOL(after);
  const size_t ins = static_cast<size_t>(
      std::clamp<int64_t>(byteOffsetAtLineChar(b, line, column), 0, static_cast<int64_t>(b.size())));

  std::string expected;
  expected.reserve(b.size() + payload.size());
  expected.append(b, 0, ins).append(payload).append(b, ins);
  if (expected == a) {
    const size_t start = ins + prefix.size();
    if (HoldsAt(a, start, core)) return alignCoreAnchorByteOffset(a, static_cast<int64_t>(start), core);
  }
  // The host changed more than the insert: search from the insertion point, so that an earlier
  // identical block elsewhere in the file is not taken.
  const size_t from = ins > a.size() ? 0 : ins;
  if (auto found = Find(a, core, from)) return alignCoreAnchorByteOffset(a, *found, core);
  if (auto found = Find(a, core)) return alignCoreAnchorByteOffset(a, *found, core);
  return std::nullopt;
}

std::optional<int64_t> anchorCreateCoreByteOffset(std::string_view before, std::string_view reread,
                                                  std::string_view core, std::string_view prefix,
                                                  std::string_view payload, int64_t line, int64_t column,
                                                  bool multi_step) {
  const std::string after = normalizeEOL(reread);
  if (core.empty()) return std::nullopt;
  if (multi_step) {
    // The import block moved everything below it, so no position predicted from the text
    // before the edit holds.
    auto found = Find(after, core);
    if (!found) return std::nullopt;
    return alignCoreAnchorByteOffset(after, *found, core);
  }
  return createReplaceCoreByteOffset(before, after, line, column, prefix, payload, core);
}

std::optional<int64_t> appendInsertionByteOffset(std::string_view before, std::string_view after, int64_t lead_len,
                                                 std::string_view core) {
  if (core.empty()) return std::nullopt;
  const std::string b = normalizeEOL(before);
  const std::string a = normalizeEOL(after);
  // The leading break is 0 or 1 byte; anything larger only has to stay out of the text (and
  // must not overflow on the way).
  const size_t lead = static_cast<size_t>(std::clamp<int64_t>(lead_len, 0, static_cast<int64_t>(a.size()) + 1));
  const size_t start = b.size() + lead;
  if (HoldsAt(a, start, core)) return static_cast<int64_t>(start);
  if (a.size() < b.size()) return std::nullopt;
  return Find(a, core, b.size());
}

std::optional<lineChar> insertionAnchorAfterAppend(interfaces::ExtensionHost* host, std::string_view path,
                                                   std::string_view core) {
  const std::string_view block = createCoreBlock(core);
  if (block.empty() || host == nullptr) return std::nullopt;
  const std::string_view needle = text::TrimSpace(FirstLine(block));
  if (needle.empty()) return std::nullopt;
  auto file = host->ReadHostFile(std::string(path));
  if (!file) return std::nullopt;
  // From the bottom, so the appended copy wins over an earlier line with the same text.
  const std::vector<std::string_view> lines = SplitFileLines(*file);
  for (size_t i = lines.size(); i-- > 0;) {
    const size_t pos = lines[i].find(needle);
    if (pos == std::string_view::npos) continue;
    return lineChar{static_cast<int64_t>(i), ByteOffsetToUTF16Col(lines[i], static_cast<int64_t>(pos))};
  }
  return std::nullopt;
}

lineChar locateAfterAppend(interfaces::ExtensionHost* host, std::string_view path, std::string_view before,
                           int64_t lead_len, std::string_view core, bool multi_step) {
  const lineChar origin{0, 0};
  auto last_resort = [&] { return insertionAnchorAfterAppend(host, path, core).value_or(origin); };
  if (host == nullptr) return core.empty() ? origin : last_resort();
  auto reread = host->ReadHostFile(std::string(path));
  if (!reread) return core.empty() ? origin : last_resort();
  const std::string after = normalizeEOL(*reread);
  if (core.empty()) return origin;
  std::optional<int64_t> off = multi_step ? Find(after, core) : appendInsertionByteOffset(before, after, lead_len, core);
  if (!off) return last_resort();
  return lineCharUTF16FromByteIndex(after, skipCreateIndent(after, alignCoreAnchorByteOffset(after, *off, core), core));
}

std::vector<hostdirectives::DocumentSymbol> documentSymbolsForCreateReveal(interfaces::ExtensionHost* host,
                                                                           std::string_view path) {
  // The request's activeFileSymbols describe the file before the insert, so the host is asked.
  if (host == nullptr) return {};
  const std::string_view trimmed = text::TrimSpace(path);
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
