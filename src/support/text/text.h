// Text helpers shared by every module, with the meanings the daemon's messages and matching rely
// on: Unicode white space, simple lower-casing and case folding (ICU, per code point), UTF-8
// reading where an invalid byte is one character of width 1, read as U+FFFD, and Quote.
//
// Two of these follow another runtime's rules exactly, Go's, so that the daemon's texts and
// counts come out byte for byte as that runtime gives them: the UTF-8 reading and replacement
// rule (unicode/utf8: a truncated, overlong or surrogate sequence is invalid at its first byte
// only) and Quote (%q). Everything else here is defined by its own comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // U+FFFD for an invalid byte
  size_t width;   // bytes taken: 1..4, 1 for an invalid byte; 0 only for empty input
};

// Decodes the first character of s.
DecodedRune DecodeRune(std::string_view s);
// Decodes the last character of s.
DecodedRune DecodeLastRune(std::string_view s);
// Appends the UTF-8 encoding of r (U+FFFD for surrogates and values beyond U+10FFFF).
void AppendRune(std::string& out, char32_t r);
bool IsValidUtf8(std::string_view s);
// Number of characters (each invalid byte counts one).
size_t RuneCount(std::string_view s);
// Length in UTF-16 code units: characters beyond U+FFFF count two, an invalid byte one.
size_t Utf16Len(std::string_view s);

// Unicode properties of one character.
bool IsSpace(char32_t r);   // Unicode White_Space
bool IsLetter(char32_t r);  // general category L*
bool IsDigit(char32_t r);   // general category Nd
bool IsNumber(char32_t r);  // general category N*
bool IsPunct(char32_t r);   // general category P*
bool IsUpper(char32_t r);
bool IsPrint(char32_t r);   // L, M, N, P, S and the ASCII space
char32_t ToLowerRune(char32_t r);  // simple lower-case mapping
char32_t ToUpperRune(char32_t r);  // simple upper-case mapping

// Leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
// Empty once trimmed.
bool IsBlank(std::string_view s);
// Unicode simple lower-case mapping of every character; invalid bytes are kept as they are.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Equal under Unicode simple case folding (each invalid byte reads as U+FFFD).
bool EqualFold(std::string_view a, std::string_view b);
// The runs of characters between runs of Unicode white space.
std::vector<std::string_view> Fields(std::string_view s);
// A double-quoted string with \" \\ \a \b \f \n \r \t \v, \xNN for other control bytes and
// invalid UTF-8, \uNNNN / \UNNNNNNNN for characters that are not printable (IsPrint).
std::string Quote(std::string_view s);

// Text from outside the daemon (a child's standard error, a host's or a model service's error
// message or body) as it goes into a failure text, which must stay a readable size and keep the
// reply line it travels in within the line limit: whole when it fits in max bytes, else its
// first bytes up to a character boundary followed by "… (N bytes left out)". left_out counts
// bytes of it already dropped before s (a capped collection), and is added to N.
inline constexpr size_t kOutsideTextMax = 4096;
std::string CutOutsideText(std::string_view s, size_t left_out = 0, size_t max = kOutsideTextMax);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// Every occurrence of from replaced by to; an empty from puts to before every character and at
// the end.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Pieces of s between separators ("" gives one empty piece); an empty sep gives one piece per
// character.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// ==== Lines and the editor's columns ====
//
// A text as the host returns it, cut into lines at "\n", against the editor's positions (0-based
// lines, columns in UTF-16 code units, an invalid UTF-8 byte counting one).

// The text's lines: the pieces between "\n" (a "\r" stays in its line). Never empty: the empty
// text is one empty line, and a text ending in "\n" has an empty last line. The views point into
// text.
std::vector<std::string_view> SplitFileLines(std::string_view text);

// The line's length in UTF-16 code units (an invalid UTF-8 byte counts one).
int64_t LineUTF16Len(std::string_view line);

// The UTF-16 column of a byte offset in the line; offsets are clamped to [0, line length], and a
// character cut by the offset counts its leading bytes as invalid bytes.
int64_t ByteOffsetToUTF16Col(std::string_view line, int64_t byte_offset);

// The byte offset of a UTF-16 column in the line: 0 for a column <= 0, the start of the
// character when the column falls inside a surrogate pair, the line's length beyond its end.
int64_t UTF16ColToByteOffset(std::string_view line, int64_t col);

// The byte offset of (line, UTF-16 column) in text: a negative line counts as line 0, a line
// beyond the text gives the text's length, and the column is clamped to its line.
int64_t ByteOffsetAtLineChar(std::string_view text, int64_t line, int64_t column);

// ==== Where a text occurs ====

// The first occurrence of part (not empty) in text at or after `from`, npos when none. glibc's
// memmem skips ahead by the needle's own structure, where std::string_view::find stops at every
// byte that matches the needle's first one (every space of an indented file).
size_t FindFrom(std::string_view text, std::string_view part, size_t from);

// The occurrences of part in text, overlapping ones included.
size_t CountOccurrences(std::string_view text, std::string_view part);

// Whether part (not empty) occurs in text anywhere but at byte `at`.
bool OccursElsewhere(std::string_view text, std::string_view part, size_t at);

// Of `count` windows of text, [window(i).first, window(i).second), each holding the one before it
// (so that once one occurs once in text every later one does too), the index of the first whose
// text occurs nowhere else in text; the last when none does. A gallop and a bisection over the
// windows: a few searches of the text instead of one a window. count is at least 1.
size_t FirstWindowOccurringOnce(std::string_view text, size_t count,
                                const std::function<std::pair<size_t, size_t>(size_t)>& window);

}  // namespace text
