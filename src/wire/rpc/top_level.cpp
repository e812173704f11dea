// A byte-at-a-time reading of a line's top level; see top_level.h. Nested values are passed over
// with a bracket count and the string state alone, so memory stays the same however deep they go.
#include "wire/rpc/top_level.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace rpc {
namespace {

// The four bytes JSON allows as whitespace between tokens; blanks are skipped only between tokens,
// never inside a value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether s is one JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero stands alone: for "01" the 0 is taken, i stops at the 1, and the final check
  // fails.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Anything left over, as in "1.5x", makes it false; an empty s already fails in digits().
  return i == s.size();
}

}  // namespace

std::optional<std::string_view> TopLevelScan::IdText() const {
  // Only an id seen to its end, valid, and kept in full is given; a cut-off or overlong id yields
  // nothing rather than a prefix.
  if (!id_.begun || !id_.whole || !id_.valid || id_.overflow) return std::nullopt;
  return std::string_view(id_.kept);
}

void TopLevelScan::Feed(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Inside a nested value only brackets and strings count, and inside a string there only its
    // end and escapes: the bulk of a long line (params, a result) is passed over here rather
    // than stepped through byte by byte.
    if (state_ == State::kNestedString) {
      // Stops at the string's end or at the first backslash before it, whichever comes first, so
      // Step sees exactly the bytes that change state.
      const char* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
      const char* stop = quote != nullptr ? quote : end;
      const char* escape = static_cast<const char*>(std::memchr(p, '\\', stop - p));
      p = escape != nullptr ? escape : stop;
    } else if (state_ == State::kNested) {
      while (p < end && *p != '"' && *p != '[' && *p != ']' && *p != '{' && *p != '}') ++p;
    } else if (state_ == State::kDone) {
      return;
    }
    // Every skip stops on a byte Step must see, so reaching end means this piece is spent; the
    // state carries over to the next Feed.
    if (p == end) return;
    Step(*p++);
  }
}

void TopLevelScan::Keep(char c) {
  // Bytes are kept only while the id's value is being read; past max_kept_id_ they are dropped and
  // overflow empties IdText.
  if (target_ != Target::kId) return;
  if (id_.kept.size() < max_kept_id_) {
    id_.kept.push_back(c);
  } else {
    id_.overflow = true;
  }
}

void TopLevelScan::KeyChar(uint32_t c) {
  if (key_other_) return;
  // Only ASCII letters fold onto the letters of "id" and "method".
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  // A name longer than the 8-byte buffer, or any non-ASCII unit, cannot be "id" or "method", so
  // the rest of it is ignored.
  if (c > 0x7F || key_len_ == sizeof key_) {
    key_other_ = true;
    return;
  }
  key_[key_len_++] = static_cast<char>(c);
}

bool TopLevelScan::Utf8Byte(unsigned char c) {
  // The first continuation byte may be narrowed by its lead byte; each later one takes the full
  // 0x80..0xBF range.
  if (utf8_need_ > 0) {
    if (c < utf8_lo_ || c > utf8_hi_) return false;
    --utf8_need_;
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    return true;
  }
  if (c < 0x80) return c >= 0x20;  // a control byte must be escaped
  // Leads 0xC0, 0xC1 and 0xF5 and up reach the final else: overlong two-byte forms and code points
  // past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    utf8_need_ = 1;
  } else if (c == 0xE0) {
    // E0 needs A0 or more next, shutting out overlong three-byte forms; F0 and F4 below bound the
    // four-byte range the same way.
    utf8_need_ = 2, utf8_lo_ = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    utf8_need_ = 2;
  } else if (c == 0xED) {
    utf8_need_ = 2, utf8_hi_ = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    utf8_need_ = 3, utf8_lo_ = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    utf8_need_ = 3;
  } else if (c == 0xF4) {
    utf8_need_ = 3, utf8_hi_ = 0x8F;
  } else {
    return false;
  }
  return true;
}

void TopLevelScan::BeginValue(char c) {
  const std::string_view key(key_, key_len_);
  // A repeated "id" resets id_ below, so the last one counts.
  target_ = key_other_ ? Target::kOther : key == "id" ? Target::kId : key == "method" ? Target::kMethod : Target::kOther;
  if (target_ == Target::kId) id_ = Id{.begun = true};
  if (target_ == Target::kMethod) {
    method_begun_ = true;
    // Judged by the first byte alone: in JSON a value opening with 'n' can only be null.
    method_null_ = c == 'n';
  }
  if (c == '"') {
    Keep(c);
    // A new string starts with no continuation bytes due.
    utf8_need_ = 0;
    state_ = State::kString;
  } else if (c == '{' || c == '[') {
    if (target_ == Target::kId) id_.valid = false;  // an id is a string, a number or null
    depth_ = 1;
    state_ = State::kNested;
  } else if (c == '-' || IsDigit(c) || (c >= 'a' && c <= 'z')) {
    // For an id, anything not opening with 'n' is taken as a number, so true fails IsJsonNumber in
    // EndValue and is marked invalid.
    if (target_ == Target::kId) id_.is_number = c != 'n';
    Keep(c);
    scalar_first_ = c;
    state_ = State::kScalar;
  } else {
    // Any other byte is broken grammar: reading stops, keeping what was found.
    state_ = State::kDone;
  }
}

void TopLevelScan::EndValue() {
  if (target_ == Target::kId) {
    id_.whole = true;
    // A string id is left as checked byte by byte. With max_kept_id_ of 0, kept is empty but
    // overflow is set, so front() is never reached on it.
    if (id_.valid && !id_.overflow && id_.kept.front() != '"') {
      id_.valid = id_.is_number ? IsJsonNumber(id_.kept) : id_.kept == "null";
    }
  }
  // Back to no target, so later bytes of the line are never kept.
  target_ = Target::kOther;
  state_ = State::kCommaOrEnd;
}

void TopLevelScan::Step(char c) {
  switch (state_) {
    case State::kStart:
      if (IsBlank(c)) return;
      if (c == '{') {
        shape_ = Shape::kObject;
        state_ = State::kKeyOrEnd;
      } else {
        // Only an object is read further; an array or anything else is recorded by its shape
        // alone.
        shape_ = c == '[' ? Shape::kArray : Shape::kOther;
        state_ = State::kDone;
      }
      return;
    case State::kKeyOrEnd:
      if (IsBlank(c)) return;
      if (c == '"') {
        key_len_ = 0;
        key_other_ = false;
        state_ = State::kKey;
      } else {
        // closed_ is set only by the brace; any other byte means the object was not read whole.
        closed_ = c == '}';
        state_ = State::kDone;  // the closing brace, or broken grammar
      }
      return;
    case State::kKey:
      if (c == '"') {
        state_ = State::kColon;
      } else if (c == '\\') {
        state_ = State::kKeyEscape;
      } else {
        KeyChar(static_cast<unsigned char>(c));
      }
      return;
    case State::kKeyEscape:
      if (c == 'u') {
        hex_ = 0;
        hex_digits_ = 0;
        state_ = State::kKeyHex;
        return;
      }
      switch (c) {
        case '"': case '\\': case '/': KeyChar(static_cast<unsigned char>(c)); break;
        // 0x80 is past ASCII, so KeyChar marks the name as other.
        case 'b': case 'f': case 'n': case 'r': case 't': KeyChar(0x80); break;  // matches nothing
        default: state_ = State::kDone; return;
      }
      state_ = State::kKey;
      return;
    case State::kKeyHex: {
      const int v = HexValue(c);
      if (v < 0) {
        state_ = State::kDone;
        return;
      }
      hex_ = hex_ * 16 + static_cast<uint32_t>(v);
      if (++hex_digits_ == 4) {
        KeyChar(hex_);
        state_ = State::kKey;
      }
      return;
    }
    case State::kColon:
      if (IsBlank(c)) return;
      state_ = c == ':' ? State::kValue : State::kDone;
      return;
    case State::kValue:
      if (IsBlank(c)) return;
      BeginValue(c);
      return;
    case State::kString:
      Keep(c);
      // A quote or backslash is structural only when no UTF-8 sequence is open; inside one it
      // fails Utf8Byte below.
      if (c == '"' && utf8_need_ == 0) {
        EndValue();
      } else if (c == '\\' && utf8_need_ == 0) {
        state_ = State::kStringEscape;
      } else if (!Utf8Byte(static_cast<unsigned char>(c))) {
        if (target_ == Target::kId) id_.valid = false;
        utf8_need_ = 0;
        // A quote or backslash that broke a sequence still ends the string or escapes.
        if (c == '"') EndValue();
        if (c == '\\') state_ = State::kStringEscape;
      }
      return;
    case State::kStringEscape:
      Keep(c);
      // The digits are kept, not decoded, since the id is written back as it came.
      if (c == 'u') {
        hex_digits_ = 0;
        state_ = State::kStringHex;
        return;
      }
      switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        default:
          if (target_ == Target::kId) id_.valid = false;
      }
      state_ = State::kString;
      return;
    case State::kStringHex:
      if (c == '"') {  // too few digits: the quote still ends the string
        if (target_ == Target::kId) id_.valid = false;
        Keep(c);
        EndValue();
        return;
      }
      Keep(c);
      // A byte that is no hex digit spoils only the id; the string resumes after four bytes either
      // way.
      if (HexValue(c) < 0 && target_ == Target::kId) id_.valid = false;
      if (++hex_digits_ == 4) state_ = State::kString;
      return;
    case State::kScalar:
      // Taken loosely; whether the bytes form a valid number or null is checked in EndValue, and
      // only for the id.
      if (IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.') {
        Keep(c);
        return;
      }
      EndValue();
      Step(c);  // the byte after a scalar is the comma or brace that follows it
      return;
    case State::kNested:
      if (c == '"') {
        state_ = State::kNestedString;
      } else if (c == '{' || c == '[') {
        ++depth_;
      } else if (c == '}' || c == ']') {
        // Both bracket kinds share one count, so only depth is followed, not which bracket closes
        // which.
        if (--depth_ == 0) EndValue();
      }
      return;
    case State::kNestedString:
      if (c == '"') state_ = State::kNested;
      if (c == '\\') state_ = State::kNestedEscape;
      return;
    case State::kNestedEscape:
      // The escaped byte is passed over whatever it is, so \" does not end the string.
      state_ = State::kNestedString;
      return;
    case State::kCommaOrEnd:
      if (IsBlank(c)) return;
      closed_ = c == '}';
      // A comma goes back for the next member; anything else ends the reading.
      state_ = c == ',' ? State::kKeyOrEnd : State::kDone;
      return;
    case State::kDone:
      return;
  }
}

std::optional<int64_t> IdNumber(std::string_view id_text) {
  std::string_view s = id_text;
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (!IsJsonNumber(s)) return std::nullopt;
  int64_t v = 0;
  // "7" parses exactly here; "7.0" and "7e0" stop early at '.' or 'e', and "9223372036854775808"
  // overflows, so all fall to the double path, where the last becomes 2^63 and is refused.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc() && end == s.data() + s.size()) return v;
  double d = 0;
  auto [dend, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (dec != std::errc() || dend != s.data() + s.size()) return std::nullopt;
  // -2^63 <= d < 2^63: where the conversion of an integral double is exact.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return std::nullopt;
  return static_cast<int64_t>(d);
}

}  // namespace rpc
