// Lines of a text and the editor's UTF-16 columns against byte offsets.
#include <algorithm>

#include "support/text/text.h"

namespace text {
namespace {

// A code point at or above U+10000 takes a surrogate pair in UTF-16, so two columns; every other
// one, including the U+FFFD that an invalid byte decodes to, takes one.
int64_t RuneColumns(char32_t r) { return r >= 0x10000 ? 2 : 1; }

int64_t ByteLen(std::string_view line) { return static_cast<int64_t>(line.size()); }

}  // namespace

// Splits at '\n' only, so a '\r' stays at the end of its line; a trailing newline gives a last
// empty line ("a\n" gives "a" and ""), and an empty text gives one empty line. The views point
// into text.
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
    const DecodedRune d = DecodeRune(line);
    n += RuneColumns(d.rune);
    line.remove_prefix(d.width);
  }
  return n;
}

// The offset is clamped into the line; one that cuts a multi-byte character leaves a truncated
// sequence, whose bytes count one column each: in "é" (two bytes), offset 1 gives column 1.
int64_t ByteOffsetToUTF16Col(std::string_view line, int64_t byte_offset) {
  if (byte_offset <= 0) return 0;
  const size_t off = std::min(static_cast<uint64_t>(byte_offset), static_cast<uint64_t>(line.size()));
  return LineUTF16Len(line.substr(0, off));
}

// Walks characters until the column is reached. In "a😀b", column 2 lies inside the emoji's
// surrogate pair and gives byte 1, its start; column 3 gives byte 5. A column past the end gives
// the line's length.
int64_t UTF16ColToByteOffset(std::string_view line, int64_t col) {
  if (col <= 0) return 0;
  int64_t b = 0;
  int64_t u = 0;
  std::string_view rest = line;
  while (!rest.empty()) {
    const DecodedRune d = DecodeRune(rest);
    u += RuneColumns(d.rune);
    if (u > col) return b;  // inside a surrogate pair: the character's start
    b += static_cast<int64_t>(d.width);
    rest.remove_prefix(d.width);
    if (u == col) return b;
  }
  return ByteLen(line);
}

// A line past the last gives the text's size; each earlier line adds its length plus one for its
// newline. The column is capped at the line's UTF-16 length, and a negative one gives the line's
// start.
int64_t ByteOffsetAtLineChar(std::string_view text, int64_t line, int64_t column) {
  line = std::max<int64_t>(line, 0);
  const std::vector<std::string_view> lines = SplitFileLines(text);
  if (line >= static_cast<int64_t>(lines.size())) return static_cast<int64_t>(text.size());
  int64_t off = 0;
  for (int64_t i = 0; i < line; ++i) off += static_cast<int64_t>(lines[static_cast<size_t>(i)].size()) + 1;
  const std::string_view here = lines[static_cast<size_t>(line)];
  column = std::min(column, LineUTF16Len(here));
  return off + UTF16ColToByteOffset(here, column);
}

}  // namespace text
