// Text helpers: UTF-8 decoding (our own, a few lines), Unicode properties and
// simple case mappings from ICU per code point, and the string operations built on them. Path
// matching and JSON member lookup call these in hot loops, so every operation walks ASCII bytes
// directly and decodes only when it meets a byte at or above 0x80.
#include "support/text/text.h"

#include <string.h>

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>

namespace text {
namespace {

// Bytes below this are whole ASCII characters; any byte at or above it belongs to a multi-byte
// sequence or is invalid.
constexpr unsigned char kRuneSelf = 0x80;

constexpr bool IsAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Values beyond U+10FFFF are refused before ICU is asked, since they are not code points.
bool InCategories(char32_t r, uint32_t mask) {
  if (r > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & mask) != 0;
}

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` lower-case digits, most significant first, and drops any higher bits:
// 0x7F with 2 digits gives "7f".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

// Applies a per-character mapping; invalid bytes are copied unchanged.
template <class AsciiMap, class RuneMap>
std::string MapRunes(std::string_view s, AsciiMap ascii, RuneMap rune) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < kRuneSelf) {
      out.push_back(ascii(s[i]));
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    if (d.width == 1) {
      out.push_back(s[i]);  // invalid byte
    } else {
      const char32_t m = rune(d.rune);
      // An unchanged character keeps its original bytes; a changed one is re-encoded, so the
      // result's byte length can differ from the input's.
      if (m == d.rune) {
        out.append(s.substr(i, d.width));
      } else {
        AppendRune(out, m);
      }
    }
    i += d.width;
  }
  return out;
}

// Simple folding maps one code point to exactly one, so no character folds to several.
char32_t FoldRune(char32_t r) {
  if (r < kRuneSelf) return static_cast<char32_t>(AsciiLower(static_cast<char>(r)));
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < kRuneSelf) return {b0, 1};
  constexpr DecodedRune kInvalid{kReplacementChar, 1};

  // Allowed range of the second byte depends on the first, which is what rules out overlong
  // forms, surrogates and values beyond U+10FFFF.
  size_t need;
  // Continuation bytes are 0x80 to 0xBF; the first byte narrows that range for the second byte
  // only.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    // E0 followed by 80 to 9F would encode a value below U+0800, an overlong form.
    if (b0 == 0xE0) lo = 0xA0;
    // ED followed by A0 to BF would encode U+D800 to U+DFFF, the surrogates.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    // F0 followed by 80 to 8F would be overlong (below U+10000), and F4 followed by 90 or above
    // would lie beyond U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0 and C1 (only overlong two-byte forms), F5 to FF, and a stray continuation byte cannot
    // start a character.
    return kInvalid;
  }
  if (s.size() < need) {
    // A truncated sequence is still one invalid byte; no need to look further.
    return kInvalid;
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return kInvalid;
  // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  r = (r << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < need; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if (b < 0x80 || b > 0xBF) return kInvalid;
    r = (r << 6) | (b & 0x3F);
  }
  // A valid non-ASCII character is always two bytes or more, so callers read width 1 on a byte at
  // or above 0x80 as an invalid byte.
  return {r, need};
}

// An empty input gives width 0; any other result has width 1 to 4.
DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const size_t end = s.size();
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < kRuneSelf) return {last, 1};
  // Back up to the nearest byte that can start a character, at most four bytes from the end.
  const size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  // Backing up over at most three continuation bytes finds the candidate start; if the bytes from
  // there do not decode to exactly the end, the last byte alone is invalid: for "a" E2 82 the
  // start is E2, the truncated sequence decodes with width 1, and 1 + 1 is not 3.
  const DecodedRune d = DecodeRune(s.substr(start, end - start));
  if (start + d.width != end) return {kReplacementChar, 1};
  return d;
}

// Surrogates and values beyond U+10FFFF are written as U+FFFD (EF BF BD); U+20AC becomes E2 82 AC.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
    return;
  }
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
  }
  // Every multi-byte form ends with the value's low six bits.
  out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
}

// Stops at the first invalid byte; an empty string is valid.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < kRuneSelf) {
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    if (d.width == 1) return false;
    i += d.width;
  }
  return true;
}

// Each invalid byte counts as one character.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    ++n;
    if (static_cast<unsigned char>(s[i]) < kRuneSelf) {
      ++i;
    } else {
      i += DecodeRune(s.substr(i)).width;
    }
  }
  return n;
}

size_t Utf16Len(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < kRuneSelf) {
      ++n;
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    // An invalid byte counts as one unit, the width of U+FFFD.
    n += d.width == 4 ? 2 : 1;  // only four-byte sequences lie beyond U+FFFF
    i += d.width;
  }
  return n;
}

// The ASCII set includes '\v' and '\f'; above it the Unicode White_Space property decides.
bool IsSpace(char32_t r) {
  if (r < kRuneSelf) return IsAsciiSpace(static_cast<unsigned char>(r));
  if (r > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(r));
}

bool IsLetter(char32_t r) {
  if (r < kRuneSelf) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return InCategories(r, U_GC_L_MASK);
}

bool IsDigit(char32_t r) {
  if (r < kRuneSelf) return r >= '0' && r <= '9';
  return InCategories(r, U_GC_ND_MASK);
}

bool IsNumber(char32_t r) {
  if (r < kRuneSelf) return r >= '0' && r <= '9';
  return InCategories(r, U_GC_N_MASK);
}

bool IsPunct(char32_t r) {
  if (r < kRuneSelf) {
    // The ASCII members of P*; "$+<=>^`|~" are symbols (S*).
    constexpr std::string_view kAsciiPunct = "!\"#%&'()*,-./:;?@[\\]_{}";
    return kAsciiPunct.find(static_cast<char>(r)) != std::string_view::npos;
  }
  return InCategories(r, U_GC_P_MASK);
}

bool IsUpper(char32_t r) {
  if (r < kRuneSelf) return r >= 'A' && r <= 'Z';
  return InCategories(r, U_GC_LU_MASK);
}

bool IsPrint(char32_t r) {
  if (r < kRuneSelf) return r >= 0x20 && r < 0x7F;
  return InCategories(r, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK);
}

char32_t ToLowerRune(char32_t r) {
  if (r < kRuneSelf) return static_cast<char32_t>(AsciiLower(static_cast<char>(r)));
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

char32_t ToUpperRune(char32_t r) {
  if (r < kRuneSelf) return static_cast<char32_t>(AsciiUpper(static_cast<char>(r)));
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}

// An invalid byte ends the trimming on its side. The result is a view into s.
std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const auto c = static_cast<unsigned char>(s[start]);
    if (c < kRuneSelf) {
      if (!IsAsciiSpace(c)) break;
      ++start;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(start));
    if (d.width == 1 || !IsSpace(d.rune)) break;
    start += d.width;
  }
  size_t end = s.size();
  while (end > start) {
    const auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < kRuneSelf) {
      if (!IsAsciiSpace(c)) break;
      --end;
      continue;
    }
    // The backward decode is limited to the part not yet trimmed from the front, so it never
    // reaches into bytes already skipped.
    const DecodedRune d = DecodeLastRune(s.substr(start, end - start));
    if (d.width == 1 || !IsSpace(d.rune)) break;
    end -= d.width;
  }
  return s.substr(start, end - start);
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string ToLower(std::string_view s) { return MapRunes(s, AsciiLower, ToLowerRune); }

std::string ToUpper(std::string_view s) { return MapRunes(s, AsciiUpper, ToUpperRune); }

// Compares character by character, and the lengths in bytes may differ: the Kelvin sign (three
// bytes) folds to 'k' and equals "k". Identical code points are accepted before any ICU call.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < kRuneSelf && cb < kRuneSelf) {
      if (AsciiLower(static_cast<char>(ca)) != AsciiLower(static_cast<char>(cb))) return false;
      ++i;
      ++j;
      continue;
    }
    // Every invalid byte reads as U+FFFD, so invalid bytes compare equal to each other.
    const DecodedRune ra = DecodeRune(a.substr(i));
    const DecodedRune rb = DecodeRune(b.substr(j));
    if (ra.rune != rb.rune && FoldRune(ra.rune) != FoldRune(rb.rune)) return false;
    i += ra.width;
    j += rb.width;
  }
  return i == a.size() && j == b.size();
}

// Fields are separated by runs of white space; an invalid byte counts as part of a field. Blank
// input gives no fields.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t field_start = std::string_view::npos;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t width = 1;
    bool space;
    if (c < kRuneSelf) {
      space = IsAsciiSpace(c);
    } else {
      const DecodedRune d = DecodeRune(s.substr(i));
      width = d.width;
      space = d.width > 1 && IsSpace(d.rune);
    }
    if (space) {
      if (field_start != std::string_view::npos) {
        out.push_back(s.substr(field_start, i - field_start));
        field_start = std::string_view::npos;
      }
    } else if (field_start == std::string_view::npos) {
      field_start = i;
    }
    i += width;
  }
  if (field_start != std::string_view::npos) out.push_back(s.substr(field_start));
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t r = c;
    size_t width = 1;
    if (c >= kRuneSelf) {
      const DecodedRune d = DecodeRune(s.substr(i));
      if (d.width == 1) {
        out += "\\x";
        AppendHex(out, c, 2);
        ++i;
        continue;
      }
      r = d.rune;
      width = d.width;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// With an empty from, "ab" and "-" give "-a-b-", a multi-byte character staying whole. Otherwise
// matches are found left to right and do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // to goes before every character and at the end.
    out.reserve(s.size() + (s.size() + 1) * to.size());
    size_t i = 0;
    while (i < s.size()) {
      out.append(to);
      const size_t w = static_cast<unsigned char>(s[i]) < kRuneSelf ? 1 : DecodeRune(s.substr(i)).width;
      out.append(s.substr(i, w));
      i += w;
    }
    out.append(to);
    return out;
  }
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// An empty sep gives one piece per character, and no pieces for an empty s. Otherwise "a,,b" gives
// "a", "" and "b", and an empty s gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {
    // One piece per character.
    size_t i = 0;
    while (i < s.size()) {
      const size_t w = static_cast<unsigned char>(s[i]) < kRuneSelf ? 1 : DecodeRune(s.substr(i)).width;
      out.push_back(s.substr(i, w));
      i += w;
    }
    return out;
  }
  size_t pos = 0;
  while (true) {
    const size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) break;
    out.push_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  out.push_back(s.substr(pos));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  if (parts.empty()) return out;
  // The size is counted first so the result is allocated once.
  size_t total = sep.size() * (parts.size() - 1);
  for (const auto& p : parts) total += p.size();
  out.reserve(total);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.append(sep);
    out.append(parts[k]);
  }
  return out;
}

}  // namespace text

namespace text {

// Keeps whole characters within max bytes and tells how many bytes are gone, the cut ones plus
// left_out; the note is added whenever left_out is non-zero, even if s fits. Ten ASCII bytes with
// max 4 and left_out 0 give the first four and "… (6 bytes left out)".
std::string CutOutsideText(std::string_view s, size_t left_out, size_t max) {
  if (s.size() <= max && left_out == 0) return std::string(s);
  size_t kept = 0;
  while (kept < s.size()) {
    const size_t width = DecodeRune(s.substr(kept)).width;
    if (kept + width > max) break;
    kept += width;
  }
  std::string out(s.substr(0, kept));
  out += "\u2026 (";
  out += std::to_string(s.size() - kept + left_out);
  out += " bytes left out)";
  return out;
}

size_t FindFrom(std::string_view text, std::string_view part, size_t from) {
  // A start past the end finds nothing.
  if (from > text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, part.data(), part.size());
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

size_t CountOccurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  // The search resumes one byte after each hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = FindFrom(text, part, 0); at != std::string_view::npos; at = FindFrom(text, part, at + 1)) ++n;
  return n;
}

// If the first match is not at `at`, it is elsewhere, unless there is none; if it is, a second one
// is looked for after it.
bool OccursElsewhere(std::string_view text, std::string_view part, size_t at) {
  const size_t first = FindFrom(text, part, 0);
  if (first != at) return first != std::string_view::npos;
  return FindFrom(text, part, first + 1) != std::string_view::npos;
}

// Returns the lowest index whose window occurs only once in text, assuming that once a window is
// unique every later one is too; if none is found it returns count - 1, and 0 for a count of 0 or
// 1.
size_t FirstWindowOccurringOnce(std::string_view text, size_t count,
                                const std::function<std::pair<size_t, size_t>(size_t)>& window) {
  const auto unique = [&](size_t i) {
    const auto [from, to] = window(i);
    return !OccursElsewhere(text, text.substr(from, to - from), from);
  };
  if (count <= 1 || unique(0)) return 0;
  size_t bad = 0;  // a window known to occur elsewhere
  size_t good = count - 1;
  // Steps double from the last index known to repeat, then the gap is halved. With count 10 and
  // the first unique window at 5: 1 and 3 repeat, 7 is unique, then 5 is unique and 4 repeats,
  // giving 5.
  for (size_t step = 1;; step *= 2) {
    const size_t i = std::min(bad + step, count - 1);
    if (unique(i)) {
      good = i;
      break;
    }
    bad = i;
    if (i == count - 1) break;
  }
  while (good > bad + 1) {
    const size_t mid = bad + (good - bad) / 2;
    (unique(mid) ? good : bad) = mid;
  }
  return good;
}

}  // namespace text
