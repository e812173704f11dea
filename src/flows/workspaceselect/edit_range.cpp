// Lines, UTF-16 columns, byte offsets and the target ranges of the editing handlers.
#include "flows/workspaceselect/internal.h"

#include <algorithm>

#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect::internal {
namespace {

int64_t RuneColumns(char32_t r) { return r >= 0x10000 ? 2 : 1; }

int64_t ByteLen(std::string_view line) { return static_cast<int64_t>(line.size()); }

}  // namespace

std::vector<std::string_view> SplitFileLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

int64_t LineUTF16Len(std::string_view line) {
  int64_t n = 0;
  while (!line.empty()) {
    const text::DecodedRune d = text::DecodeRune(line);
    n += RuneColumns(d.rune);
    line.remove_prefix(d.width);
  }
  return n;
}

int64_t ByteOffsetToUTF16Col(std::string_view line, int64_t byte_offset) {
  if (byte_offset <= 0) return 0;
  const size_t off = std::min(static_cast<uint64_t>(byte_offset), static_cast<uint64_t>(line.size()));
  return LineUTF16Len(line.substr(0, off));
}

int64_t UTF16ColToByteOffset(std::string_view line, int64_t col) {
  if (col <= 0) return 0;
  int64_t b = 0;
  int64_t u = 0;
  std::string_view rest = line;
  while (!rest.empty()) {
    const text::DecodedRune d = text::DecodeRune(rest);
    u += RuneColumns(d.rune);
    if (u > col) return b;  // inside a surrogate pair: the character's start
    b += static_cast<int64_t>(d.width);
    rest.remove_prefix(d.width);
    if (u == col) return b;
  }
  return ByteLen(line);
}

int64_t byteOffsetAtLineChar(std::string_view text, int64_t line, int64_t column) {
  line = std::max<int64_t>(line, 0);
  const std::vector<std::string_view> lines = SplitFileLines(text);
  if (line >= static_cast<int64_t>(lines.size())) return static_cast<int64_t>(text.size());
  int64_t off = 0;
  for (int64_t i = 0; i < line; ++i) off += static_cast<int64_t>(lines[static_cast<size_t>(i)].size()) + 1;
  const std::string_view here = lines[static_cast<size_t>(line)];
  column = std::min(column, LineUTF16Len(here));
  return off + UTF16ColToByteOffset(here, column);
}

bool normalizeRange(const std::vector<std::string_view>& lines, protocol::TextRange& r) {
  const int64_t n = static_cast<int64_t>(lines.size());
  if (r.startLine < 0 || r.startLine >= n || r.endLine < 0 || r.endLine >= n) return false;
  if (r.endLine < r.startLine) {
    std::swap(r.startLine, r.endLine);
    std::swap(r.startChar, r.endChar);
  }
  r.startChar = std::max<int64_t>(r.startChar, 0);
  r.endChar = std::max<int64_t>(r.endChar, 0);
  r.startChar = std::min(r.startChar, LineUTF16Len(lines[static_cast<size_t>(r.startLine)]));
  r.endChar = std::min(r.endChar, LineUTF16Len(lines[static_cast<size_t>(r.endLine)]));
  return true;
}

protocol::TextRange resolveEditRange(const protocol::VoiceTranscriptParams& params, std::string_view file_text) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  if (params.activeSelection) {
    const protocol::TextRange& sel = *params.activeSelection;
    if (sel.startLine != sel.endLine || sel.startChar != sel.endChar) {
      protocol::TextRange r = sel;
      if (normalizeRange(lines, r)) return r;
    }
  }
  if (params.cursorPosition && !params.activeFileSymbols.empty()) {
    const std::vector<hostdirectives::DocumentSymbol> symbols = hostdirectives::DocumentSymbolsFromParams(params);
    if (auto found = hostdirectives::SmallestSymbolContainingRange(symbols, params.cursorPosition->line,
                                                                   params.cursorPosition->character)) {
      return protocol::TextRange{found->StartLine, found->StartChar, found->EndLine, found->EndChar};
    }
  }
  const int64_t last = static_cast<int64_t>(lines.size()) - 1;
  return protocol::TextRange{0, 0, last, LineUTF16Len(lines.back())};
}

bool IsWholeFileRange(std::string_view file_text, const protocol::TextRange& r) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  const int64_t last = static_cast<int64_t>(lines.size()) - 1;
  return r.startLine == 0 && r.startChar == 0 && r.endLine == last && r.endChar == LineUTF16Len(lines.back());
}

std::optional<protocol::TextRange> RangeForSearchHit(std::string_view file_text, const session::SearchHit& hit) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  const int64_t n = static_cast<int64_t>(lines.size());
  if (hit.Line < 0 || hit.Line >= n) return std::nullopt;
  const int64_t start_col = hit.Character;
  if (start_col < 0 || start_col > LineUTF16Len(lines[static_cast<size_t>(hit.Line)])) return std::nullopt;

  protocol::TextRange r{hit.Line, start_col, 0, 0};
  // Remaining columns, the current line and the column on it. Each step consumes at least the
  // line break, so the walk ends within the file's lines whatever Len is.
  int64_t remaining = hit.Len > 0 ? hit.Len : 1;
  int64_t l = hit.Line;
  int64_t col = start_col;
  while (true) {
    if (l >= n) return std::nullopt;
    const int64_t avail = LineUTF16Len(lines[static_cast<size_t>(l)]) - col;
    if (remaining <= avail) {
      r.endLine = l;
      r.endChar = col + remaining;
      return r;
    }
    remaining -= avail;
    ++l;
    col = 0;
    --remaining;  // the line break
    if (remaining == 0) {
      r.endLine = l;
      r.endChar = 0;
      return r;
    }
  }
}

std::optional<std::string> extractRangeText(std::string_view file_text, const protocol::TextRange& r) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  const int64_t n = static_cast<int64_t>(lines.size());
  if (r.startLine < 0 || r.endLine < r.startLine || r.endLine >= n) return std::nullopt;
  if (r.startChar < 0 || r.endChar < 0) return std::nullopt;
  const std::string_view first = lines[static_cast<size_t>(r.startLine)];
  const std::string_view last = lines[static_cast<size_t>(r.endLine)];
  if (r.startChar > LineUTF16Len(first) || r.endChar > LineUTF16Len(last)) return std::nullopt;
  if (r.startLine == r.endLine && r.endChar < r.startChar) return std::nullopt;

  const size_t start_off = static_cast<size_t>(UTF16ColToByteOffset(first, r.startChar));
  const size_t end_off = static_cast<size_t>(UTF16ColToByteOffset(last, r.endChar));
  if (r.startLine == r.endLine) {
    // Both columns are on one line with end >= start, so the offsets are ordered too.
    return std::string(first.substr(start_off, end_off - start_off));
  }
  std::string out(first.substr(start_off));
  for (int64_t l = r.startLine + 1; l < r.endLine; ++l) {
    out.push_back('\n');
    out.append(lines[static_cast<size_t>(l)]);
  }
  out.push_back('\n');
  out.append(last.substr(0, end_off));
  return out;
}

}  // namespace workspaceselect::internal
