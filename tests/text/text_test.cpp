// Tests for the text helpers: the UTF-8 decoding rule at every boundary, Unicode white space and
// case handling beyond ASCII, and %q quoting byte for byte, since error messages carry it.
#include "support/text/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace text {
namespace {

using Views = std::vector<std::string_view>;

// Every ill-formed sequence, whether overlong, surrogate, beyond the largest scalar value,
// truncated or with a bad continuation, is expected to give the replacement character with width
// 1. A caller then steps over one byte and decodes again from the next. Only empty input gives
// width 0, which a decoding loop must take as its end.
TEST(DecodeRuneTest, InvalidSequencesReadAsOneReplacementByte) {
  struct Case {
    const char* name;
    std::string in;
    char32_t rune;
    size_t width;
  };
  const Case cases[] = {
      {"empty", "", kReplacementChar, 0},
      {"ascii", "ab", U'a', 1},
      {"nul", std::string(1, '\0'), 0, 1},
      {"two bytes", "\xc3\xa9x", 0xE9, 2},
      {"three bytes", "\xe2\x82\xac", 0x20AC, 3},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
      {"largest", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"literal replacement char", "\xef\xbf\xbd", kReplacementChar, 3},
      {"lone continuation", "\x80", kReplacementChar, 1},
      {"ff", "\xff", kReplacementChar, 1},
      {"overlong two", "\xc0\xaf", kReplacementChar, 1},
      {"overlong two c1", "\xc1\xbf", kReplacementChar, 1},
      {"overlong three", "\xe0\x80\xaf", kReplacementChar, 1},
      {"overlong four", "\xf0\x80\x80\xaf", kReplacementChar, 1},
      {"surrogate", "\xed\xa0\x80", kReplacementChar, 1},
      {"beyond max", "\xf4\x90\x80\x80", kReplacementChar, 1},
      {"f5 lead", "\xf5\x80\x80\x80", kReplacementChar, 1},
      {"truncated two", "\xc3", kReplacementChar, 1},
      {"truncated three", "\xe2\x82", kReplacementChar, 1},
      {"truncated four", "\xf0\x9f\x98", kReplacementChar, 1},
      {"bad continuation", "\xc3(", kReplacementChar, 1},
      {"bad third byte", "\xe2\x82(", kReplacementChar, 1},
  };
  // SCOPED_TRACE adds the case name to any failure message, so a failing row can be told apart
  // from the others in the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.width, c.width);
  }
}

// DecodeLastRune reads backwards, but it does not gather a run of continuation bytes into one
// character. A stray continuation after a whole two-byte character, a trailing lead byte and five
// continuations in a row each read as one replacement byte of width 1.
TEST(DecodeRuneTest, LastRune) {
  struct Case {
    const char* name;
    std::string in;
    char32_t rune;
    size_t width;
  };
  const Case cases[] = {
      {"empty", "", kReplacementChar, 0},
      {"ascii", "ab", U'b', 1},
      {"two bytes", "a\xc3\xa9", 0xE9, 2},
      {"four bytes", "a\xf0\x9f\x98\x80", 0x1F600, 4},
      {"lone continuation", "a\xa9", kReplacementChar, 1},
      {"extra continuation", "\xc3\xa9\xa9", kReplacementChar, 1},
      {"truncated", "a\xe2\x82", kReplacementChar, 1},
      {"trailing lead byte", "\xc3\xa9\xc3", kReplacementChar, 1},
      {"run of continuations", "\x80\x80\x80\x80\x80", kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedRune d = DecodeLastRune(c.in);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.width, c.width);
  }
}

// Cross-check against ICU's well-formedness rules over every lead and second byte, with third and
// fourth bytes at the edges of the continuation range.
TEST(DecodeRuneTest, AgreesWithIcuOnValidity) {
  // The tails take values at the edges of the range a continuation byte may fall in, plus ASCII
  // and invalid bytes. This keeps the loop to 256 × 256 × 11 × 11, about 7.9 million inputs,
  // instead of all four-byte inputs.
  const unsigned char tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      for (unsigned char b2 : tails) {
        for (unsigned char b3 : tails) {
          const unsigned char bytes[4] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1), b2, b3};
          int32_t i = 0;
          UChar32 want;
          // U8_NEXT moves i past the bytes it read and sets want negative for an ill-formed
          // sequence; on well-formed input i ends as the width.
          U8_NEXT(bytes, i, 4, want);
          const DecodedRune got = DecodeRune(std::string_view(reinterpret_cast<const char*>(bytes), 4));
          // On ill-formed input only width 1 is required, not ICU's own advance, since ICU may
          // skip a longer ill-formed prefix in one step. ASSERT stops at the first mismatch
          // instead of reporting millions of them.
          if (want < 0) {
            // b2 and b3 are widened to int so std::hex prints them as numbers and not as
            // characters.
            ASSERT_EQ(got.width, 1u) << std::hex << b0 << " " << b1 << " " << int(b2) << " " << int(b3);
            ASSERT_EQ(got.rune, kReplacementChar);
          } else {
            ASSERT_EQ(got.width, static_cast<size_t>(i)) << std::hex << b0 << " " << b1;
            ASSERT_EQ(got.rune, static_cast<char32_t>(want)) << std::hex << b0 << " " << b1;
          }
        }
      }
    }
  }
}

TEST(AppendRuneTest, RoundTripsEveryScalarValue) {
  std::string buf;
  // char32_t can hold 0x110000, so the loop ends after the largest scalar value. Surrogates are
  // skipped because AppendRune writes the replacement character for them, which would not decode
  // back to r.
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    buf.clear();
    AppendRune(buf, r);
    const DecodedRune d = DecodeRune(buf);
    ASSERT_EQ(d.rune, r);
    ASSERT_EQ(d.width, buf.size());
    ASSERT_EQ(DecodeLastRune(buf).rune, r);
    // Code points above 0xFFFF need a surrogate pair in UTF-16, hence 2 units; every other one
    // takes 1.
    ASSERT_EQ(Utf16Len(buf), r > 0xFFFF ? 2u : 1u);
  }
}

// Starting from "x" shows that AppendRune adds to the buffer rather than overwriting it. A
// surrogate and a value past the largest scalar value both become the three bytes of the
// replacement character.
TEST(AppendRuneTest, EncodesAndReplacesInvalid) {
  struct Case {
    char32_t in;
    std::string out;
  };
  const Case cases[] = {
      {U'a', "a"},
      {0xE9, "\xc3\xa9"},
      {0x20AC, "\xe2\x82\xac"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0xD800, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.in));
    std::string out = "x";
    AppendRune(out, c.in);
    EXPECT_EQ(out, "x" + c.out);
  }
}

// Each invalid byte counts as one rune and one UTF-16 unit, as in the width-1 decoding above. The
// truncated four-byte tail after "a" gives 1 + 3 = 4. In the mixed case the emoji is one rune but
// two UTF-16 units, giving 3 runes and 4 units.
TEST(LengthTest, RunesAndUtf16Units) {
  struct Case {
    const char* name;
    std::string in;
    size_t runes;
    size_t utf16;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", 0, 0, true},
      {"ascii", "abc", 3, 3, true},
      {"mixed with emoji", "a\xf0\x9f\x98\x80\xc3\xa9", 3, 4, true},
      {"cjk", "\xe6\x97\xa5\xe6\x9c\xac", 2, 2, true},
      {"invalid bytes count one each", "\xff\xfe", 2, 2, false},
      {"truncated tail", "a\xf0\x9f\x98", 4, 4, false},
      {"surrogate bytes", "\xed\xa0\x80", 3, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RuneCount(c.in), c.runes);
    EXPECT_EQ(Utf16Len(c.in), c.utf16);
    EXPECT_EQ(IsValidUtf8(c.in), c.valid);
  }
}

// The rows fix which Unicode categories each class covers. Every white space row is space, but
// only the plain space also prints. Symbols such as the dollar sign print without being
// punctuation. Format characters, private use, unassigned code points, controls, surrogates and
// out-of-range values fall in no class.
TEST(PropertiesTest, Classes) {
  struct Case {
    char32_t r;
    bool space, punct, print, letter, digit, number, upper;
  };
  const Case cases[] = {
      // r       space  punct  print  letter digit  number upper
      {U' ', true, false, true, false, false, false, false},
      {U'\t', true, false, false, false, false, false, false},
      {0x85, true, false, false, false, false, false, false},
      {0xA0, true, false, false, false, false, false, false},
      {0x3000, true, false, false, false, false, false, false},
      {0x2028, true, false, false, false, false, false, false},
      {0x200B, false, false, false, false, false, false, false},  // zero width space is Cf
      {0xFEFF, false, false, false, false, false, false, false},
      {U'!', false, true, true, false, false, false, false},
      {U'_', false, true, true, false, false, false, false},
      {U'-', false, true, true, false, false, false, false},
      {U'$', false, false, true, false, false, false, false},  // symbols are not punctuation
      {U'+', false, false, true, false, false, false, false},
      {U'`', false, false, true, false, false, false, false},
      {U'~', false, false, true, false, false, false, false},
      {0xBF, false, true, true, false, false, false, false},    // inverted question mark
      {0x300C, false, true, true, false, false, false, false},  // corner bracket
      {U'A', false, false, true, true, false, false, true},
      {0xC9, false, false, true, true, false, false, true},
      {0x65E5, false, false, true, true, false, false, false},
      {U'7', false, false, true, false, true, true, false},
      {0x663, false, false, true, false, true, true, false},  // Arabic-Indic three
      {0xBD, false, false, true, false, false, true, false},  // one half
      {0x1F600, false, false, true, false, false, false, false},
      {0x301, false, false, true, false, false, false, false},  // combining mark
      {0xAD, false, false, false, false, false, false, false},   // soft hyphen is Cf
      {0xE000, false, false, false, false, false, false, false},  // private use
      {0x378, false, false, false, false, false, false, false},   // unassigned
      {0xE0001, false, false, false, false, false, false, false},
      {0x7F, false, false, false, false, false, false, false},
      {0xD800, false, false, false, false, false, false, false},
      {0x110000, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(IsSpace(c.r), c.space);
    EXPECT_EQ(IsPunct(c.r), c.punct);
    EXPECT_EQ(IsPrint(c.r), c.print);
    EXPECT_EQ(IsLetter(c.r), c.letter);
    EXPECT_EQ(IsDigit(c.r), c.digit);
    EXPECT_EQ(IsNumber(c.r), c.number);
    EXPECT_EQ(IsUpper(c.r), c.upper);
  }
}

// The ASCII fast paths must agree with the Unicode tables they stand in for.
TEST(PropertiesTest, AsciiFastPathsMatchIcu) {
  for (char32_t r = 0; r < 0x80; ++r) {
    SCOPED_TRACE(static_cast<uint32_t>(r));
    // gc holds the general category of r as a bit mask, so each check below compares the fast path
    // with one or more category bits.
    const auto c = static_cast<UChar32>(r);
    const uint32_t gc = U_GET_GC_MASK(c);
    EXPECT_EQ(IsSpace(r), static_cast<bool>(u_isUWhiteSpace(c)));
    EXPECT_EQ(IsPunct(r), (gc & U_GC_P_MASK) != 0);
    EXPECT_EQ(IsLetter(r), (gc & U_GC_L_MASK) != 0);
    EXPECT_EQ(IsDigit(r), (gc & U_GC_ND_MASK) != 0);
    EXPECT_EQ(IsNumber(r), (gc & U_GC_N_MASK) != 0);
    EXPECT_EQ(IsUpper(r), (gc & U_GC_LU_MASK) != 0);
    // Printable means a letter, mark, number, punctuation or symbol, or the plain space; other
    // white space and controls do not print.
    EXPECT_EQ(IsPrint(r), r == U' ' || (gc & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0);
    EXPECT_EQ(ToLowerRune(r), static_cast<char32_t>(u_tolower(c)));
    EXPECT_EQ(ToUpperRune(r), static_cast<char32_t>(u_toupper(c)));
  }
}

// Trimming works on decoded runes at both ends. A zero width space is a format character, not
// space, so trimming stops before it. A lone continuation byte at the end reads as a replacement
// character, so it stays while the space after it goes.
TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only spaces", " \t\r\n\v\f", ""},
      {"ascii", "  a b \n", "a b"},
      {"no-break and ideographic space", "\xc2\xa0x y\xe3\x80\x80", "x y"},
      {"next line", "\xc2\x85x\xc2\x85", "x"},
      {"only unicode spaces", "\xc2\xa0\xe3\x80\x80", ""},
      {"zero width space kept", "\xe2\x80\x8b x", "\xe2\x80\x8b x"},
      {"invalid byte kept", " \xff ", "\xff"},
      {"lone continuation at end kept", "x\xa0 ", "x\xa0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimSpace(c.in), c.out);
    // IsBlank is expected to be true exactly when TrimSpace leaves nothing, over the same rows.
    EXPECT_EQ(IsBlank(c.in), c.out.empty());
  }
}

// Fields splits on runs of Unicode white space and drops empty fields, so blank input gives none.
// An invalid byte reads as the replacement character, which is not space, so it stays inside its
// field.
TEST(FieldsTest, SplitsOnRunsOfWhiteSpace) {
  struct Case {
    const char* name;
    std::string in;
    Views out;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"blank", " \t\xc2\xa0 ", {}},
      {"one", "word", {"word"}},
      {"runs", "  a  b\tc\n", {"a", "b", "c"}},
      {"unicode separators", "a\xc2\xa0" "b\xe3\x80\x80\xe3\x80\x80" "c", {"a", "b", "c"}},
      {"invalid byte is not space", "a\xff" "b c", {"a\xff" "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fields(c.in), c.out);
  }
}

// The rows show single-rune mappings: capital sigma never becomes final sigma and sharp s stays
// one character. Invalid bytes are copied unchanged rather than replaced.
TEST(CaseTest, LowerAndUpper) {
  struct Case {
    const char* name;
    std::string in;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"ascii", "HeLLo 1_x", "hello 1_x", "HELLO 1_X"},
      {"latin", "\xc3\x80\xc3\xa9", "\xc3\xa0\xc3\xa9", "\xc3\x80\xc3\x89"},
      // Simple mappings only: sigma does not become final, sharp s does not grow.
      {"greek", "\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83", "\xce\xa3\xce\x91\xce\xa3"},
      {"sharp s", "stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},
      {"kelvin sign", "\xe2\x84\xaa", "k", "\xe2\x84\xaa"},
      {"dotted capital I", "\xc4\xb0", "i", "\xc4\xb0"},
      {"invalid bytes kept", "A\xff" "B\xc3", "a\xff" "b\xc3", "A\xff" "B\xc3"},
      {"emoji untouched", "\xf0\x9f\x98\x80" "A", "\xf0\x9f\x98\x80" "a", "\xf0\x9f\x98\x80" "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToLower(c.in), c.lower);
    EXPECT_EQ(ToUpper(c.in), c.upper);
  }
  EXPECT_EQ(ToLowerRune(0x130), U'i');
  EXPECT_EQ(ToUpperRune(U'\xe9'), 0xC9u);
}

TEST(EqualFoldTest, SimpleFolding) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"empty", "", "", true},
      {"ascii", "Go", "GO", true},
      {"ascii differs", "Go", "Ga", false},
      {"prefix only", "abc", "abcd", false},
      {"longer first", "abcd", "ABC", false},
      {"latin", "caf\xc3\xa9", "CAF\xc3\x89", true},
      {"sharp s is not ss", "Stra\xc3\x9f" "e", "STRASSE", false},
      {"capital sharp s", "\xc3\x9f", "\xe1\xba\x9e", true},
      {"kelvin sign vs K", "K", "\xe2\x84\xaa", true},
      {"kelvin sign vs k", "\xe2\x84\xaa", "k", true},
      {"final sigma", "\xcf\x82", "\xce\xa3", true},
      {"dotted capital I is not i", "i", "\xc4\xb0", false},
      {"ascii vs non-ascii", "a", "\xc3\xa0", false},
      {"invalid bytes read alike", "a\xff", "A\xfe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    // Each pair is also checked in reverse so the comparison stays symmetric. Two different
    // invalid bytes both read as the replacement character, so they compare equal.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

TEST(QuoteTest, EscapesByteForByte) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "hello world", R"("hello world")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"single quote kept", "it's", R"("it's")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"nul", std::string("x\0y", 3), R"("x\x00y")"},
      {"other control", "\x01\x1f", R"("\x01\x1f")"},
      {"delete", "\x7f", R"("\x7f")"},
      {"invalid byte", "a\xff" "b", R"("a\xffb")"},
      {"truncated sequence", "\xe2\x82", R"("\xe2\x82")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate bytes", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"no-break space", "a\xc2\xa0" "b", R"("a\u00a0b")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"soft hyphen", "\xc2\xad", R"("\u00ad")"},
      {"c1 control", "\xc2\x85", R"("\u0085")"},
      {"non-BMP non-printable", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"printable latin kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"printable cjk kept", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"emoji kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"literal replacement char kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

// Split keeps empty fields and returns one empty field for empty input. An empty separator splits
// after each UTF-8 character and keeps the two-byte one whole. ReplaceAll scans left to right
// without overlap, so "aaa" with "aa" gives "ba".
TEST(StringsTest, SplitReplaceJoin) {
  EXPECT_EQ(Split("a,b,,c", ","), (Views{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (Views{""}));
  EXPECT_EQ(Split("a, b", ", "), (Views{"a", "b"}));
  EXPECT_EQ(Split("a\xc3\xa9", ""), (Views{"a", "\xc3\xa9"}));
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "/"), "a/b/c");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "x", "y"), "abc");
  EXPECT_EQ(Join({"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_TRUE(HasPrefix("core-1", "core-"));
  EXPECT_FALSE(HasPrefix("cor", "core-"));
  EXPECT_TRUE(HasSuffix("main.go", ".go"));
  EXPECT_FALSE(HasSuffix("go", ".go"));
}

// CutOutsideText keeps at most max bytes of the input and backs up to the start of any character
// that would cross the limit. It adds the earlier left_out to the count it drops. In the four-byte
// row the 10-byte input has the emoji at bytes 5 to 8, so only "12345" fits and 5 bytes are
// reported. An invalid byte is a character of its own, so the first 0xff stays at byte 7 and the
// remaining 2 bytes go.
TEST(TextTest, CutOutsideTextKeepsWholeCharactersAndSaysHowMuchWasLeftOut) {
  struct Row {
    const char* name;
    std::string in;
    size_t left_out;
    size_t max;
    std::string want;
  };
  const Row rows[] = {
      {"fits", "short", 0, 8, "short"},
      {"exactly the limit", "12345678", 0, 8, "12345678"},
      {"one byte over", "123456789", 0, 8, "12345678\u2026 (1 bytes left out)"},
      {"a two-byte character across the limit stays whole or goes", "1234567\xc3\xa9z", 0, 8,
       "1234567\u2026 (3 bytes left out)"},
      {"a four-byte character across the limit", "12345\xf0\x9f\x98\x80z", 0, 8, "12345\u2026 (5 bytes left out)"},
      {"an invalid byte is a character of its own", "1234567\xff\xffz", 0, 8, "1234567\xff\u2026 (2 bytes left out)"},
      {"bytes dropped earlier are counted", "123456789", 100, 8, "12345678\u2026 (101 bytes left out)"},
      {"text that fits after an earlier drop still says so", "1234", 5, 8, "1234\u2026 (5 bytes left out)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CutOutsideText(row.in, row.left_out, row.max), row.want);
  }
  // The default keeps a few KiB.
  EXPECT_EQ(CutOutsideText(std::string(5000, 'x')), std::string(kOutsideTextMax, 'x') + "\u2026 (904 bytes left out)");
}

// Windows are half-open byte ranges [start, end) of text. FirstWindowOccurringOnce gives the index
// of the first window whose substring appears exactly once in text, or the last index when none
// does.
TEST(OccurrenceTest, FirstWindowOccurringOnceAmongNestedWindows) {
  // Lines that repeat: "x\n" three times, then "y\n", "x\n". Windows grow around the "x\n" at
  // byte 2 (line 1) one line at a time, below and then above.
  const std::string_view text = "x\nx\nx\ny\nx\n";
  // Traced: [2,4) is "x\n", found 4 times; [2,6) is "x\nx\n", found at 0 and 2; [0,6) is the three
  // x lines, found once. The answer is therefore index 2.
  const std::vector<std::pair<size_t, size_t>> around_line_1{{2, 4}, {2, 6}, {0, 6}, {0, 8}};
  struct Row {
    const char* name;
    std::vector<std::pair<size_t, size_t>> windows;
    size_t want;
  };
  const Row rows[] = {
      {"the first already occurs once", {{6, 8}, {6, 10}}, 0},
      {"the line and the one below still repeat; with the line above it occurs once", around_line_1, 2},
      {"none occurs once: the last", {{0, 2}, {0, 4}}, 1},
      {"a single window that repeats", {{0, 2}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FirstWindowOccurringOnce(text, row.windows.size(), [&](size_t i) { return row.windows[i]; }), row.want);
  }
  // OccursElsewhere asks whether the needle also appears at a position other than the given one.
  // "y\n" appears only at 6, while "x\n" appears at 0, 2 and 4 besides 8.
  EXPECT_FALSE(OccursElsewhere(text, "y\n", 6));
  EXPECT_TRUE(OccursElsewhere(text, "x\n", 8));
  EXPECT_EQ(FindFrom(text, "x\n", 5), 8u);
  // A start past the end of the 10-byte text gives npos, the same as no match.
  EXPECT_EQ(FindFrom(text, "x\n", 11), std::string_view::npos);
  EXPECT_EQ(CountOccurrences(text, "x\n"), 4u);
  EXPECT_EQ(CountOccurrences("aaa", "aa"), 2u);  // overlapping ones count
  EXPECT_EQ(CountOccurrences(text, "z"), 0u);
}

}  // namespace
}  // namespace text
