// The target ranges of the editing handlers.
#include "flows/workspaceselect/internal.h"

#include <algorithm>

#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect::internal {

bool normalizeRange(const std::vector<std::string_view>& lines, protocol::TextRange& r) {
  const int64_t n = static_cast<int64_t>(lines.size());
  if (r.startLine < 0 || r.startLine >= n || r.endLine < 0 || r.endLine >= n) return false;
  // Start and end chars are swapped together with their lines, so a backward selection from (5,2)
  // to (3,7) becomes (3,7) to (5,2).
  if (r.endLine < r.startLine) {
    std::swap(r.startLine, r.endLine);
    std::swap(r.startChar, r.endChar);
  }
  r.startChar = std::max<int64_t>(r.startChar, 0);
  r.endChar = std::max<int64_t>(r.endChar, 0);
  // Clamping counts in UTF-16 units like editor columns, so a char of 99 on the line "héllo"
  // becomes 5, not its byte length 6.
  r.startChar = std::min(r.startChar, LineUTF16Len(lines[static_cast<size_t>(r.startLine)]));
  r.endChar = std::min(r.endChar, LineUTF16Len(lines[static_cast<size_t>(r.endLine)]));
  return true;
}

protocol::TextRange resolveEditRange(const protocol::VoiceTranscriptParams& params, std::string_view file_text) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  if (params.activeSelection) {
    const protocol::TextRange& sel = *params.activeSelection;
    // A caret-only selection, or one whose lines fall outside the file, is not returned here and
    // falls through to the symbol lookup.
    if (sel.startLine != sel.endLine || sel.startChar != sel.endChar) {
      protocol::TextRange r = sel;
      if (normalizeRange(lines, r)) return r;
    }
  }
  if (params.cursorPosition && !params.activeFileSymbols.empty()) {
    // Only the cursor position is searched, and the found symbol's range is returned as given,
    // without passing through normalizeRange.
    const std::vector<hostdirectives::DocumentSymbol> symbols = hostdirectives::DocumentSymbolsFromParams(params);
    if (auto found = hostdirectives::SmallestSymbolContainingRange(symbols, params.cursorPosition->line,
                                                                   params.cursorPosition->character)) {
      return protocol::TextRange{found->StartLine, found->StartChar, found->EndLine, found->EndChar};
    }
  }
  // SplitFileLines never returns an empty vector, so lines.back() is valid and last is at least 0;
  // for "a\nb\n" there are three lines and the range is (0,0) to (2,0).
  const int64_t last = static_cast<int64_t>(lines.size()) - 1;
  return protocol::TextRange{0, 0, last, LineUTF16Len(lines.back())};
}

bool IsWholeFileRange(std::string_view file_text, const protocol::TextRange& r) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  const int64_t last = static_cast<int64_t>(lines.size()) - 1;
  // This is the same computation as the whole-file fallback of resolveEditRange, so that fallback
  // passes this test against the same text.
  return r.startLine == 0 && r.startChar == 0 && r.endLine == last && r.endChar == LineUTF16Len(lines.back());
}

std::optional<protocol::TextRange> RangeForSearchHit(std::string_view file_text, const session::SearchHit& hit) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  const int64_t n = static_cast<int64_t>(lines.size());
  if (hit.Line < 0 || hit.Line >= n) return std::nullopt;
  const int64_t start_col = hit.Character;
  // A column equal to the line length is accepted, so a hit may start on the line break itself.
  if (start_col < 0 || start_col > LineUTF16Len(lines[static_cast<size_t>(hit.Line)])) return std::nullopt;

  protocol::TextRange r{hit.Line, start_col, 0, 0};
  // Remaining columns, the current line and the column on it. Each step consumes at least the
  // line break, so the walk ends within the file's lines whatever Len is.
  int64_t remaining = hit.Len > 0 ? hit.Len : 1;
  int64_t l = hit.Line;
  int64_t col = start_col;
  while (true) {
    // If the lines run out before remaining is used up, the result is nullopt rather than a range
    // cut short at the file's end.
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
    // When the count ends exactly on a break, the end is column 0 of the next line, even if that
    // index equals the number of lines.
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

  // Columns become byte offsets line by line, so multi-byte UTF-8 text is cut at character starts.
  const size_t start_off = static_cast<size_t>(UTF16ColToByteOffset(first, r.startChar));
  const size_t end_off = static_cast<size_t>(UTF16ColToByteOffset(last, r.endChar));
  if (r.startLine == r.endLine) {
    // Both columns are on one line with end >= start, so the offsets are ordered too.
    return std::string(first.substr(start_off, end_off - start_off));
  }
  // Lines are joined back with "\n" only, and a "\r" stays inside its line, so the text matches
  // the file byte for byte as the SHA-256 guard needs.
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
