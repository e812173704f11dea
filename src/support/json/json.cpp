#include "support/json/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "support/text/text.h"

namespace json {
namespace {

// 0: byte copied as is; 1: needs an escape or a closer look (control, quote, backslash, <>&, non-ASCII).
constexpr std::array<uint8_t, 256> MakeSpecialTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x100; ++c) {
    const char b = static_cast<char>(c);
    t[c] = c >= 0x80 || detail::ShortEscape(b) != 0 || detail::NeedsUnicodeEscape(b);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kSpecial = MakeSpecialTable();
constexpr const char* kHex = detail::kHexDigits;

// Length of the run of bytes from p that are copied as they are. Sixteen bytes at a time keep
// plain text at memory speed: one signed compare catches both control bytes and non-ASCII.
inline size_t PlainRunLength(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_cmplt_epi8(x, below);
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, quote));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, backslash));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, lt));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, gt));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, amp));
    int mask = _mm_movemask_epi8(m);
    if (mask != 0) return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  while (p < end && !kSpecial[static_cast<uint8_t>(*p)]) ++p;
  return static_cast<size_t>(p - start);
}


// The wire text of a double: shortest round-trip digits, decimal notation for magnitudes in
// [1e-6, 1e21), otherwise exponent notation with "e-07" shortened to "e-7".
size_t FormatWireDouble(char (&buf)[64], double d) {
  const double a = std::fabs(d);
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  auto n = static_cast<size_t>(r.ptr - buf);
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  return n;
}

// A number that was not an integer on input is written so it still is not one: a reader that
// refuses 1.0 and 1e3 for an int64 must refuse them after the text went through Raw too.
void WriteNonInteger(Writer& w, double d) {
  if (!std::isfinite(d)) {
    w.Null();
    return;
  }
  char buf[64];
  size_t n = FormatWireDouble(buf, d);
  std::string_view text(buf, n);
  if (text.find_first_of(".e") == std::string_view::npos) {
    std::string with_fraction(text);
    with_fraction += ".0";
    w.RawTrusted(with_fraction);
    return;
  }
  w.RawTrusted(text);
}

void WriteElement(Writer& w, Element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      w.BeginArray();
      for (Element item : simdjson::dom::array(e)) WriteElement(w, item);
      w.EndArray();
      return;
    }
    case simdjson::dom::element_type::OBJECT: {
      w.BeginObject();
      for (auto field : simdjson::dom::object(e)) {
        w.Key(field.key);
        WriteElement(w, field.value);
      }
      w.EndObject();
      return;
    }
    case simdjson::dom::element_type::INT64: w.Int(int64_t(e)); return;
    case simdjson::dom::element_type::UINT64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, uint64_t(e));
      w.RawTrusted(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      return;
    }
    case simdjson::dom::element_type::DOUBLE: WriteNonInteger(w, double(e)); return;
    case simdjson::dom::element_type::STRING: w.String(std::string_view(e)); return;
    case simdjson::dom::element_type::BOOL: w.Bool(bool(e)); return;
    case simdjson::dom::element_type::NULL_VALUE: w.Null(); return;
  }
}

// Writes s quoted, with the wire escaping, at w, which has room for the worst case (every byte
// a six-byte escape, and the quotes); returns the end of what was written. Plain text costs one
// copy per run.
char* QuoteInto(char* w, std::string_view s) {
  *w++ = '"';
  const char* p = s.data();
  const char* end = p + s.size();
  auto put_u4 = [&w](unsigned v) {
    w[0] = '\\';
    w[1] = 'u';
    w[2] = kHex[(v >> 12) & 0xF];
    w[3] = kHex[(v >> 8) & 0xF];
    w[4] = kHex[(v >> 4) & 0xF];
    w[5] = kHex[v & 0xF];
    w += 6;
  };
  while (p < end) {
    const size_t run = PlainRunLength(p, end);
    std::memcpy(w, p, run);
    w += run;
    p += run;
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      // A special ASCII byte: a two-character escape, else (other control bytes and < > &) \u00XX.
      if (const char short_escape = detail::ShortEscape(static_cast<char>(c)); short_escape != 0) {
        w[0] = '\\';
        w[1] = short_escape;
        w += 2;
      } else {
        put_u4(c);
      }
      ++p;
      continue;
    }
    text::DecodedRune r = text::DecodeRune(std::string_view(p, static_cast<size_t>(end - p)));
    if (r.rune == text::kReplacementChar && r.width == 1) {
      put_u4(0xFFFD);
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      put_u4(static_cast<unsigned>(r.rune));
    } else {
      std::memcpy(w, p, r.width);
      w += r.width;
    }
    p += r.width;
  }
  *w++ = '"';
  return w;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + 6 * s.size() + 2,
                           [&](char* buf, size_t) { return static_cast<size_t>(QuoteInto(buf + old, s) - buf); });
}

void Writer::Grow(size_t n) {
  const size_t want = std::max({len_ + n, 2 * out_.size(), size_t{256}});
  // The bytes past len_ are never read, so they are left as they come.
  out_.resize_and_overwrite(want, [](char*, size_t size) { return size; });
}

void Writer::Newline() {
  char* at = Room(1 + 2 * depth_);
  at[0] = '\n';
  std::memset(at + 1, ' ', 2 * depth_);
  len_ += 1 + 2 * depth_;
}

void Writer::Key(std::string_view name) {
  BeforeValue();
  char* at = Room(6 * name.size() + 4);
  at = QuoteInto(at, name);
  *at++ = ':';
  if (indent_) *at++ = ' ';
  len_ = static_cast<size_t>(at - out_.data());
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  len_ = static_cast<size_t>(QuoteInto(Room(6 * s.size() + 2), s) - out_.data());
}

void Writer::Double(double d) {
  BeforeValue();
  if (!std::isfinite(d)) {
    Put("null", 4);
    return;
  }
  char buf[64];
  Put(buf, FormatWireDouble(buf, d));
}

void Writer::Raw(std::string_view json_text) {
  // A parser of its own: the caller may be walking a DOM of the thread's parser. It reads what
  // the daemon's reader reads (wide numbers, unpaired surrogate escapes).
  Parser parser;
  errors::Result<Element> e = parser.Parse(json_text);
  if (!e) {
    Null();
    return;
  }
  WriteElement(*this, *e);
}

void Writer::RawTrusted(std::string_view compact_json) {
  BeforeValue();
  Put(compact_json.data(), compact_json.size());
}

void WriteValue(Writer& w, const Value& v) {
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) w.Null();
        else if constexpr (std::is_same_v<T, bool>) w.Bool(x);
        else if constexpr (std::is_same_v<T, int64_t>) w.Int(x);
        else if constexpr (std::is_same_v<T, double>) w.Double(x);
        else if constexpr (std::is_same_v<T, std::string>) w.String(x);
        else if constexpr (std::is_same_v<T, Array>) {
          w.BeginArray();
          for (const Value& e : x) WriteValue(w, e);
          w.EndArray();
        } else {
          w.BeginObject();
          for (const auto& [k, e] : x) {
            w.Key(k);
            WriteValue(w, e);
          }
          w.EndObject();
        }
      },
      v.storage());
}

std::string ElementToString(Element e) {
  Writer w(false);
  WriteElement(w, e);
  return w.Take();
}

// ---- Reading ----

bool NameMatches(std::string_view member, std::string_view name) {
  if (member == name) return true;
  // Characters that fold alike differ in length by at most three times (k and U+212A), and no
  // character is shorter than an ASCII one, so a member matching an ASCII name of n bytes has
  // n to 3n bytes. (Callers comparing two arbitrary names try both orders.)
  if (member.size() < name.size() || member.size() > 3 * name.size()) return false;
  return text::EqualFold(member, name);
}

namespace {

// The length and three lower-cased bytes of a name. Two ASCII names are equal under folding
// only when they are equal after ASCII lower-casing, so only names of equal signature can.
// high collects the name's bytes or'ed together, a word at a time, to tell whether it is ASCII.
[[gnu::always_inline]] inline uint64_t NameSignature(std::string_view key, uint64_t& high) {
  auto lower = [](char c) -> uint64_t {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? b + 32u : b;
  };
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    high |= w;
  }
  for (; i < key.size(); ++i) high |= static_cast<unsigned char>(key[i]);
  uint64_t sig = key.size();
  if (!key.empty()) sig |= lower(key.front()) << 32 | lower(key.back()) << 40 | lower(key[key.size() / 2]) << 48;
  return sig;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

}  // namespace

Mapper::Mapper(Element e) {
  if (e.is_null()) return;  // leaves the record empty
  if (e.get_object().get(obj_) != simdjson::SUCCESS) {
    ok_ = false;
    return;
  }
  is_object_ = true;
  // Names that fold alike are found by comparing every pair; for ASCII names the signatures
  // settle most pairs without comparing the names.
  uint64_t high = 0;
  for (auto field : obj_) {
    if (count_ == kMaxListed) return;  // not listed: every field scans the whole object
    const std::string_view key = field.key;
    members_[count_].m = {key, field.value};
    signatures_[count_] = NameSignature(key, high);
    ++count_;
  }
  ascii_ = (high & kHighBits) == 0;
  for (size_t i = 1; i < count_; ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (ascii_ && signatures_[i] != signatures_[j]) continue;
      if (NameMatches(members_[i].m.key, members_[j].m.key) || NameMatches(members_[j].m.key, members_[i].m.key)) return;
    }
  }
  listed_ = true;
}

std::optional<Element> Mapper::FindListed(std::string_view name) const {
  for (size_t k = 0; k < count_; ++k) {
    const size_t i = next_ + k < count_ ? next_ + k : next_ + k - count_;
    const std::string_view key = members_[i].m.key;
    if (key.size() == name.size() && (key.empty() || key[0] == name[0]) && key == name) {
      next_ = i + 1 == count_ ? 0 : i + 1;
      return members_[i].m.value;
    }
  }
  // With every name ASCII, a member whose signature differs from the field's does not match it
  // under folding either, and most members are passed over on that alone.
  uint64_t high = 0;
  const uint64_t sig = NameSignature(name, high);
  const bool by_signature = ascii_ && (high & kHighBits) == 0;
  for (size_t i = 0; i < count_; ++i) {
    if (by_signature && signatures_[i] != sig) continue;
    if (NameMatches(members_[i].m.key, name)) return members_[i].m.value;
  }
  return std::nullopt;
}

std::optional<Element> Mapper::Find(std::string_view name) const {
  if (!is_object_) return std::nullopt;
  if (listed_) return FindListed(name);
  std::optional<Element> last;
  for (auto field : obj_) {
    if (NameMatches(field.key, name)) last = field.value;
  }
  return last;
}

bool ReadValue(Element e, RawJson& out) {
  out.text = ElementToString(e);
  return true;
}

bool ReadValue(Element e, Value& out) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      Array a;
      for (Element item : simdjson::dom::array(e)) {
        Value v;
        ReadValue(item, v);
        a.push_back(std::move(v));
      }
      out = Value(std::move(a));
      return true;
    }
    case simdjson::dom::element_type::OBJECT: {
      Object o;
      for (auto field : simdjson::dom::object(e)) {
        Value v;
        ReadValue(field.value, v);
        o.insert_or_assign(std::string(field.key), std::move(v));
      }
      out = Value(std::move(o));
      return true;
    }
    case simdjson::dom::element_type::INT64: out = Value(int64_t(e)); return true;
    case simdjson::dom::element_type::UINT64: out = Value(static_cast<double>(uint64_t(e))); return true;
    case simdjson::dom::element_type::DOUBLE: out = Value(double(e)); return true;
    case simdjson::dom::element_type::STRING: out = Value(std::string_view(e)); return true;
    case simdjson::dom::element_type::BOOL: out = Value(bool(e)); return true;
    case simdjson::dom::element_type::NULL_VALUE: out = Value(); return true;
  }
  return false;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at s[at, at+4) of a \u escape.
bool Hex4(std::string_view s, size_t at, uint32_t& v) {
  if (at + 4 > s.size()) return false;
  v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = HexDigit(s[at + k]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

bool IsNumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view t, bool& integer) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  integer = true;
  if (i < t.size() && t[i] == '.') {
    ++i;
    integer = false;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    integer = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// A well-formed number that simdjson refuses (an integer beyond 64 bits, a magnitude beyond the
// largest double), as a double that reads back as a non-integer; nullopt for any other token.
std::optional<std::string> WidenNumber(std::string_view tok) {
  bool integer = false;
  if (!IsJsonNumber(tok, integer)) return std::nullopt;
  const char* first = tok.data();
  const char* last = tok.data() + tok.size();
  if (integer) {
    int64_t i;
    uint64_t u;
    if (std::from_chars(first, last, i).ec == std::errc()) return std::nullopt;
    if (tok[0] != '-' && std::from_chars(first, last, u).ec == std::errc()) return std::nullopt;
  }
  std::string copy(tok);
  double d = std::strtod(copy.c_str(), nullptr);
  if (!integer && std::isfinite(d)) return std::nullopt;
  if (!std::isfinite(d)) d = std::copysign(std::numeric_limits<double>::max(), d);
  char buf[64];
  std::string out(buf, FormatWireDouble(buf, d));
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// The wire reads three things simdjson refuses: bytes that are not valid UTF-8 inside a
// string (each one U+FFFD), \u escapes of unpaired surrogates (U+FFFD), and numbers beyond the
// 64-bit ranges (refused only by the member that reads one, not by the whole text). Hosts do
// send these: a preview cut in the middle of a surrogate pair is written as a lone \ud83d.
// Returns the text with those rewritten to what simdjson reads with that meaning, or nullopt
// when there is nothing to rewrite.
std::optional<std::string> RewriteForWireReading(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 16);
  bool changed = false;
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const char c = in[i];
    if (c == '"') {
      out.push_back(c);
      ++i;
      while (i < n) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b == '"') {
          out.push_back('"');
          ++i;
          break;
        }
        if (b == '\\') {
          uint32_t hi;
          if (i + 1 < n && in[i + 1] == 'u' && Hex4(in, i + 2, hi) && hi >= 0xD800 && hi <= 0xDFFF) {
            uint32_t lo;
            if (hi <= 0xDBFF && i + 7 < n && in[i + 6] == '\\' && in[i + 7] == 'u' && Hex4(in, i + 8, lo) &&
                lo >= 0xDC00 && lo <= 0xDFFF) {
              out.append(in.substr(i, 12));
              i += 12;
            } else {
              out.append("\\ufffd");
              i += 6;
              changed = true;
            }
            continue;
          }
          out.push_back('\\');
          ++i;
          if (i < n && static_cast<unsigned char>(in[i]) < 0x80) out.push_back(in[i++]);
          continue;
        }
        if (b >= 0x80) {
          const text::DecodedRune r = text::DecodeRune(in.substr(i));
          if (r.width == 1) {
            out.append("\xef\xbf\xbd");
            changed = true;
          } else {
            out.append(in.substr(i, r.width));
          }
          i += r.width;
          continue;
        }
        out.push_back(static_cast<char>(b));
        ++i;
      }
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < n && IsNumberByte(in[j])) ++j;
      std::string_view tok = in.substr(i, j - i);
      if (auto wide = WidenNumber(tok)) {
        out += *wide;
        changed = true;
      } else {
        out.append(tok);
      }
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

bool MayRewrite(simdjson::error_code err) {
  return err == simdjson::UTF8_ERROR || err == simdjson::STRING_ERROR || err == simdjson::NUMBER_ERROR;
}

}  // namespace

size_t NestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

errors::Result<Element> Parser::Parse(std::string_view text) {
  if (deep_) deep_.reset();
  too_deep_ = false;
  Element e;
  auto err = parser_.parse(text.data(), text.size(), true).get(e);
  if (err == simdjson::SUCCESS) return e;
  return Reparse(text, /*padded=*/false, err);
}

errors::Result<Element> Parser::ParsePadded(std::string_view text) {
  if (deep_) deep_.reset();
  too_deep_ = false;
  Element e;
  auto err = parser_.parse(text.data(), text.size(), false).get(e);
  if (err == simdjson::SUCCESS) return e;
  return Reparse(text, /*padded=*/true, err);
}

simdjson::error_code Parser::ParseInto(std::string_view text, bool padded, Element& out) {
  auto err = parser_.parse(text.data(), text.size(), !padded).get(out);
  if (err == simdjson::DEPTH_ERROR) return ParseDeep(text, padded, out);
  return err;
}

simdjson::error_code Parser::ParseDeep(std::string_view text, bool padded, Element& out) {
  if (NestingDepth(text) > kMaxDepth) return simdjson::DEPTH_ERROR;
  deep_ = std::make_unique<simdjson::dom::parser>();
  if (auto allocated = deep_->allocate(text.size(), kMaxDepth + 1); allocated != simdjson::SUCCESS) return allocated;
  return deep_->parse(text.data(), text.size(), !padded).get(out);
}

errors::Result<Element> Parser::Reparse(std::string_view text, bool padded, simdjson::error_code err) {
  if (err == simdjson::DEPTH_ERROR) {
    Element e;
    err = ParseDeep(text, padded, e);
    if (err == simdjson::SUCCESS) return e;
  }
  too_deep_ = err == simdjson::DEPTH_ERROR;
  if (MayRewrite(err)) {
    if (std::optional<std::string> rewritten = RewriteForWireReading(text)) {
      Element e;
      const auto again = ParseInto(*rewritten, /*padded=*/false, e);
      if (again == simdjson::SUCCESS) return e;
      // Read past its bytes, the text is too deep: that is what keeps it from being read.
      if (again == simdjson::DEPTH_ERROR) err = again, too_deep_ = true;
    }
  }
  return errors::Fail(fmt::format("json: {}", simdjson::error_message(err)));
}

errors::Result<Element> ParseWithThreadParser(std::string_view text) {
  thread_local Parser parser;
  return parser.Parse(text);
}

}  // namespace json
