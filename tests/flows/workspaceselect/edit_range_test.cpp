// Lines, UTF-16 columns and the target ranges of the editing handlers.
#include "flows/workspaceselect/internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace workspaceselect {
namespace {

using protocol::TextRange;

// "a", U+1F600 (4 bytes, 2 columns), "b": 6 bytes, 4 columns.
const std::string kAstralLine = "a\xF0\x9F\x98\x80"
                                "b";
// a, b, e-acute (2 bytes), c, d, e, f.
const std::string kAcuteLine = "ab\xC3\xA9"
                               "cdef";

// Pins the text-geometry helpers behind edit targets with table-driven cases. SplitFileLines
// breaks a file into lines, and the UTF-16 helpers convert between host columns and byte offsets
// within one line. normalizeRange and resolveEditRange choose and clamp a target, extractRangeText
// returns the bytes of a range or refuses it, and RangeForSearchHit turns a stored search hit into
// a range. The lines from SplitFileLines feed normalizeRange, and ranges produced here are checked
// against extractRangeText, which refuses where normalizeRange clamps. Symbol builds a function
// symbol whose range and selection range are the same.
protocol::HostDocumentSymbol Symbol(const std::string& name, TextRange r) {
  protocol::HostDocumentSymbol s;
  s.name = name;
  s.kind = "function";
  s.range = r;
  s.selectionRange = r;
  return s;
}

// Only "\n" ends a line, so a "\r" stays on its line. In every case n line feeds give n+1 lines,
// so both the empty file and a trailing line feed yield an empty last line.
TEST(SplitFileLines, CutsOnlyAtLineFeeds) {
  EXPECT_EQ(internal::SplitFileLines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(internal::SplitFileLines("a"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(internal::SplitFileLines("a\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(internal::SplitFileLines("a\r\nb"), (std::vector<std::string_view>{"a\r", "b"}));
  EXPECT_EQ(internal::SplitFileLines("\n\n"), (std::vector<std::string_view>{"", "", ""}));
}

// Length is counted in UTF-16 code units. A four-byte UTF-8 character counts two and any other
// valid character counts one. Each byte that does not begin a complete valid sequence counts one,
// so the cut-off sequence "\xF0\x9F\x98" counts 3.
TEST(Utf16Columns, LineLength) {
  struct Row {
    const char* name;
    std::string line;
    int64_t want;
  };
  const std::vector<Row> rows = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"astral counts two", kAstralLine, 4},
      {"two-byte character counts one", kAcuteLine, 7},
      {"carriage return counts one", "ab\r", 3},
      {"invalid bytes count one each", "a\xFF\xFE", 3},
      {"truncated sequence counts its bytes", "\xF0\x9F\x98", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::LineUTF16Len(r.line), r.want);
  }
}

// Columns are clamped to the range from 0 to the line's length. A column between the two halves of
// a surrogate pair maps back to the character's first byte. On kAstralLine, column 2 gives byte 1
// and column 3 gives byte 5: 1 for "a" plus 4 for the astral character.
TEST(Utf16Columns, ColumnToByteOffset) {
  struct Row {
    const char* name;
    std::string line;
    int64_t col;
    int64_t want;
  };
  const std::vector<Row> rows = {
      {"column 0", kAstralLine, 0, 0},
      {"negative column", kAstralLine, -5, 0},
      {"column 1", kAstralLine, 1, 1},
      {"inside the surrogate pair gives the character's start", kAstralLine, 2, 1},
      {"after the pair", kAstralLine, 3, 5},
      {"line end", kAstralLine, 4, 6},
      {"beyond the line", kAstralLine, 9, 6},
      {"huge column", kAstralLine, std::numeric_limits<int64_t>::max(), 6},
      {"two-byte character", kAcuteLine, 3, 4},
      {"invalid byte is one column", "\xFF"
                                     "a",
       1, 1},
      {"empty line", "", 3, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::UTF16ColToByteOffset(r.line, r.col), r.want);
  }
}

// The inverse clamps offsets to the range from 0 to the byte length. Bytes of a character cut by
// the offset count one column each, so byte 3 on kAstralLine is column 3: 1 for "a" plus 2 for the
// two leading bytes.
TEST(Utf16Columns, ByteOffsetToColumn) {
  struct Row {
    const char* name;
    std::string line;
    int64_t offset;
    int64_t want;
  };
  const std::vector<Row> rows = {
      {"offset 0", kAstralLine, 0, 0},
      {"negative offset", kAstralLine, -1, 0},
      {"after the astral character", kAstralLine, 5, 3},
      {"cut inside the character: leading bytes count one each", kAstralLine, 3, 3},
      {"beyond the line", kAstralLine, 100, 4},
      {"huge offset", kAstralLine, std::numeric_limits<int64_t>::max(), 4},
      {"after e-acute", kAcuteLine, 4, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::ByteOffsetToUTF16Col(r.line, r.offset), r.want);
  }
}

TEST(NormalizeRange, Table) {
  const std::string file = "hello\nworld!\n" + kAstralLine;
  const std::vector<std::string_view> lines = internal::SplitFileLines(file);
  struct Row {
    const char* name;
    TextRange in;
    std::optional<TextRange> want;
  };
  // A bottom-up range swaps whole endpoints, but a one-line range with its end before its start is
  // kept as it is. Lines outside [0, line count) refuse the range, while characters are clamped
  // into their own lines, so {0,99,2,99} becomes {0,5,2,4}.
  const std::vector<Row> rows = {
      {"in order stays", {0, 1, 1, 2}, TextRange{0, 1, 1, 2}},
      {"bottom-up is swapped, chars with their lines", {1, 3, 0, 2}, TextRange{0, 2, 1, 3}},
      {"one line end before start is not swapped", {0, 4, 0, 1}, TextRange{0, 4, 0, 1}},
      {"negative chars become 0", {0, -3, 1, -1}, TextRange{0, 0, 1, 0}},
      {"chars beyond the line are cut", {0, 99, 2, 99}, TextRange{0, 5, 2, 4}},
      {"start line past the end", {3, 0, 3, 1}, std::nullopt},
      {"negative start line", {-1, 0, 1, 0}, std::nullopt},
      {"end line past the end", {0, 0, 3, 0}, std::nullopt},
      {"huge lines", {0, 0, std::numeric_limits<int64_t>::max(), 0}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TextRange got = r.in;
    const bool ok = internal::normalizeRange(lines, got);
    EXPECT_EQ(ok, r.want.has_value());
    EXPECT_EQ(got, r.want.value_or(r.in));  // a refused range is left untouched
  }
}

// The target is a non-empty selection that fits the file, else the smallest symbol containing the
// cursor, else the whole file.
TEST(ResolveEditRange, Table) {
  // Line 1..3 is a function, line 2 an inner block.
  const std::string file = "package x\nfunc f() {\n  if y {}\n}\n";
  const std::vector<protocol::HostDocumentSymbol> symbols = {
      Symbol("f", {1, 0, 3, 1}),
      Symbol("inner", {2, 2, 2, 9}),
  };
  struct Row {
    const char* name;
    std::optional<TextRange> selection;
    std::optional<protocol::TextPosition> cursor;
    std::vector<protocol::HostDocumentSymbol> symbols;
    TextRange want;
  };
  const TextRange whole{0, 0, 4, 0};  // the file ends in "\n": the empty last line
  // In the row that cuts selection chars, end char 500 is clamped to 10, the length of "func f()
  // {".
  const std::vector<Row> rows = {
      {"nothing: the whole file", std::nullopt, std::nullopt, {}, whole},
      {"selection", TextRange{1, 0, 2, 3}, std::nullopt, {}, TextRange{1, 0, 2, 3}},
      {"bottom-up selection comes back in order", TextRange{2, 3, 1, 0}, std::nullopt, {}, TextRange{1, 0, 2, 3}},
      {"selection chars cut to their lines", TextRange{0, 0, 1, 500}, std::nullopt, {}, TextRange{0, 0, 1, 10}},
      {"empty selection falls to the cursor's symbol", TextRange{2, 4, 2, 4}, protocol::TextPosition{2, 4}, symbols,
       TextRange{2, 2, 2, 9}},
      {"smallest symbol wins", std::nullopt, protocol::TextPosition{2, 3}, symbols, TextRange{2, 2, 2, 9}},
      {"outer symbol when the inner one misses", std::nullopt, protocol::TextPosition{1, 3}, symbols,
       TextRange{1, 0, 3, 1}},
      {"selection outside the file falls to the symbol", TextRange{7, 0, 9, 0}, protocol::TextPosition{1, 3},
       symbols, TextRange{1, 0, 3, 1}},
      {"selection outside the file and no symbol: whole file", TextRange{7, 0, 9, 0}, protocol::TextPosition{0, 0},
       symbols, whole},
      {"cursor without symbols: whole file", std::nullopt, protocol::TextPosition{2, 3}, {}, whole},
      {"symbols without cursor: whole file", std::nullopt, std::nullopt, symbols, whole},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    protocol::VoiceTranscriptParams p;
    p.activeSelection = r.selection;
    p.cursorPosition = r.cursor;
    p.activeFileSymbols = r.symbols;
    EXPECT_EQ(internal::resolveEditRange(p, file), r.want);
  }
}

TEST(ResolveEditRange, SymbolRangeIsTakenUnchanged) {
  // The host's symbol may reach beyond the text; it is not clamped here (extraction refuses it).
  protocol::VoiceTranscriptParams p;
  p.cursorPosition = protocol::TextPosition{0, 1};
  p.activeFileSymbols = {Symbol("big", {0, 0, 40, 7})};
  const TextRange got = internal::resolveEditRange(p, "abc");
  EXPECT_EQ(got, (TextRange{0, 0, 40, 7}));
  EXPECT_FALSE(internal::extractRangeText("abc", got).has_value());
}

// The whole-file range ends at the last line's UTF-16 length, and extracting it returns the file
// byte for byte, trailing line feed included.
TEST(WholeFileRange, EdgeFiles) {
  struct Row {
    const char* name;
    std::string file;
    TextRange whole;
  };
  const std::vector<Row> rows = {
      {"empty file", "", {0, 0, 0, 0}},
      {"trailing line feed ends on the empty last line", "ab\ncd\n", {0, 0, 2, 0}},
      {"no trailing line feed", "ab\ncd", {0, 0, 1, 2}},
      {"astral last line", "x\n" + kAstralLine, {0, 0, 1, 4}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::resolveEditRange(protocol::VoiceTranscriptParams{}, r.file), r.whole);
    EXPECT_TRUE(internal::IsWholeFileRange(r.file, r.whole));
    EXPECT_EQ(internal::extractRangeText(r.file, r.whole), r.file);
  }
  // The empty file accepts exactly (0, 0, 0, 0).
  EXPECT_FALSE(internal::IsWholeFileRange("", TextRange{0, 0, 0, 1}));
  EXPECT_FALSE(internal::IsWholeFileRange("", TextRange{0, 0, 1, 0}));
  // {0,0,1,2} stops before the final line feed, so it is not the whole file even though it covers
  // every visible character.
  EXPECT_FALSE(internal::IsWholeFileRange("ab\ncd\n", TextRange{0, 0, 1, 2}));
  // A start other than {0,0} fails as well.
  EXPECT_FALSE(internal::IsWholeFileRange("ab\ncd\n", TextRange{0, 1, 2, 0}));
}

TEST(ExtractRangeText, Table) {
  // Four lines: "first\r", kAstralLine, "third" and "last". The first keeps its carriage return at
  // column 5.
  const std::string file = "first\r\n" + kAstralLine + "\nthird\nlast";
  struct Row {
    const char* name;
    TextRange range;
    std::optional<std::string> want;
  };
  // Extraction never clamps: a negative or past-the-line character, a line outside the file, or an
  // end before the start gives nullopt. A start inside a surrogate pair widens to the whole
  // character, so {1,2,1,4} takes bytes 1 to 6: the astral character and "b".
  const std::vector<Row> rows = {
      {"one line", {2, 1, 2, 4}, "hir"},
      {"zero width", {2, 2, 2, 2}, ""},
      {"carriage return belongs to its line", {0, 5, 1, 0}, "\r\n"},
      {"across lines", {0, 3, 2, 2}, "st\r\n" + kAstralLine + "\nth"},
      {"astral character whole", {1, 1, 1, 3}, "\xF0\x9F\x98\x80"},
      {"inside a surrogate pair starts at the character", {1, 2, 1, 4}, "\xF0\x9F\x98\x80"
                                                                        "b"},
      {"to the end of the last line", {3, 0, 3, 4}, "last"},
      {"one line, end before start", {2, 4, 2, 1}, std::nullopt},
      {"end line before start line", {2, 0, 1, 0}, std::nullopt},
      {"negative start line", {-1, 0, 0, 1}, std::nullopt},
      {"end line past the file", {3, 0, 4, 0}, std::nullopt},
      {"negative char", {2, -1, 2, 2}, std::nullopt},
      {"start char beyond its line", {2, 6, 3, 0}, std::nullopt},
      {"end char beyond its line", {2, 0, 3, 5}, std::nullopt},
      {"huge end char", {2, 0, 2, std::numeric_limits<int64_t>::max()}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::extractRangeText(file, r.range), r.want);
  }
}

TEST(ExtractRangeText, NormalizeCutsWhatExtractRefuses) {
  const std::string file = "abc\ndef";
  const std::vector<std::string_view> lines = internal::SplitFileLines(file);
  // End char 99 lies past "def" (3 columns), so extraction refuses the range. normalizeRange
  // clamps it to {0,1,1,3}, and the same range then extracts "bc\ndef".
  TextRange r{0, 1, 1, 99};
  EXPECT_FALSE(internal::extractRangeText(file, r).has_value());
  ASSERT_TRUE(internal::normalizeRange(lines, r));
  EXPECT_EQ(internal::extractRangeText(file, r), "bc\ndef");

  // A one-line range given end before start passes normalisation unchanged and is refused.
  TextRange backwards{0, 3, 0, 1};
  ASSERT_TRUE(internal::normalizeRange(lines, backwards));
  EXPECT_EQ(backwards, (TextRange{0, 3, 0, 1}));
  EXPECT_FALSE(internal::extractRangeText(file, backwards).has_value());
}

// Stored hits carry UTF-16 columns and lengths (converted once, where ripgrep's output is read),
// so they are used here without a second conversion.
TEST(RangeForSearchHit, Table) {
  // Lines: kAcuteLine (7 columns), "xyz", kAstralLine (4 columns) and "end". There is no trailing
  // line feed, so the line count is 4.
  const std::string file = kAcuteLine + "\n" + "xyz\n" + kAstralLine + "\nend";
  struct Row {
    const char* name;
    int64_t line;
    int64_t character;
    int64_t len;
    std::optional<TextRange> want;
  };
  const std::vector<Row> rows = {
      // Byte column 4, byte length 3 on "abécdef" is UTF-16 column 3, length 3.
      {"after a two-byte character", 0, 3, 3, TextRange{0, 3, 0, 6}},
      {"zero length counts one", 1, 0, 0, TextRange{1, 0, 1, 1}},
      {"negative length counts one", 1, 2, -4, TextRange{1, 2, 1, 3}},
      {"runs into the next line, the break counting one", 1, 1, 4, TextRange{1, 1, 2, 1}},
      {"ends exactly with its line break", 1, 1, 3, TextRange{1, 1, 2, 0}},
      {"spans the next line whole", 1, 2, 6, TextRange{1, 2, 2, 4}},
      {"astral line keeps UTF-16 columns", 2, 1, 2, TextRange{2, 1, 2, 3}},
      {"ends just after the last line: end line = line count", 3, 0, 4, TextRange{3, 0, 4, 0}},
      {"runs past the last line", 3, 0, 6, std::nullopt},
      {"huge length", 0, 0, std::numeric_limits<int64_t>::max(), std::nullopt},
      {"column beyond its line", 1, 4, 1, std::nullopt},
      {"column at the line end is allowed", 1, 3, 1, TextRange{1, 3, 2, 0}},
      {"negative column", 1, -1, 1, std::nullopt},
      {"negative line", -1, 0, 1, std::nullopt},
      {"line past the file", 4, 0, 1, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session::SearchHit hit{"f.go", r.line, r.character, "", r.len};
    EXPECT_EQ(internal::RangeForSearchHit(file, hit), r.want);
  }
}

TEST(RangeForSearchHit, MatchedTextIsExtracted) {
  const std::string file = kAcuteLine + "\nxyz";
  // Column 3, length 3 on "abécdef" spans UTF-16 columns 3 to 6, which hold "cde".
  session::SearchHit hit{"f", 0, 3, "", 3};
  auto r = internal::RangeForSearchHit(file, hit);
  ASSERT_TRUE(r);
  EXPECT_EQ(internal::extractRangeText(file, *r), "cde");

  // The end one past the last line is refused by extraction.
  session::SearchHit tail{"f", 1, 0, "", 4};
  // Column 0, length 4 on "xyz" ends at {2,0}, one past this two-line file. RangeForSearchHit
  // accepts that end and extraction refuses it.
  auto t = internal::RangeForSearchHit(file, tail);
  ASSERT_TRUE(t);
  EXPECT_FALSE(internal::extractRangeText(file, *t).has_value());
}

// Whatever the numbers, no operation reads outside a line (the sanitizer build checks the reads),
// and what extraction returns is always a piece of the file.
TEST(EditRangeRobustness, ArbitraryRangesAndHits) {
  // The files cover empty text, a lone line feed, CRLF, an astral character, a lead byte with
  // nothing after it at the end, and invalid bytes.
  const std::vector<std::string> files = {"", "\n", "a\r\n\xF0\x9F\x98\x80\n\xC3", "x\xFF\xFEy\n\n" + kAcuteLine};
  // Every triple of these values is tried, so each helper sees negative, zero, small, past-the-end
  // and extreme numbers in every field.
  const std::vector<int64_t> values = {std::numeric_limits<int64_t>::min(), -2, -1, 0, 1, 2, 3, 5, 9,
                                       std::numeric_limits<int64_t>::max()};
  for (const std::string& file : files) {
    const std::vector<std::string_view> lines = internal::SplitFileLines(file);
    for (int64_t a : values) {
      for (int64_t b : values) {
        for (int64_t c : values) {
          // The end character equals the start character, so one-line ranges are zero width and
          // the others differ only by their lines.
          TextRange r{a, b, c, b};
          if (auto got = internal::extractRangeText(file, r)) {
            EXPECT_NE(file.find(*got), std::string::npos);
          }
          // Lines and characters trade places here so that normalizeRange also sees every value as
          // a line.
          TextRange n{b, a, c, a};
          if (internal::normalizeRange(lines, n)) {
            EXPECT_LE(n.startLine, n.endLine);
          }
          session::SearchHit hit{"p", a, b, "", c};
          if (auto hr = internal::RangeForSearchHit(file, hit)) {
            // A hit's range may end at line count but never past it. Extraction on that range must
            // read nothing out of bounds, even when it refuses.
            EXPECT_LE(hr->endLine, static_cast<int64_t>(lines.size()));
            (void)internal::extractRangeText(file, *hr);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace workspaceselect
