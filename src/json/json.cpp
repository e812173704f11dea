#include "json/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "text/text.h"

namespace json {
namespace {

// 0: byte copied as is; 1: needs an escape or a closer look (control, quote, backslash, <>&, non-ASCII).
constexpr std::array<uint8_t, 256> MakeSpecialTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  return t;
}
constexpr std::array<uint8_t, 256> kSpecial = MakeSpecialTable();
constexpr char kHex[] = "0123456789abcdef";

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


// Go's text of a float64 (encoding/json): shortest round-trip digits, decimal notation for
// magnitudes in [1e-6, 1e21), otherwise exponent notation with "e-07" shortened to "e-7".
size_t FormatGoFloat(char (&buf)[64], double d) {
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
  size_t n = FormatGoFloat(buf, d);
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
    case simdjson::dom::element_type::UINT64: w.RawTrusted(fmt::format("{}", uint64_t(e))); return;
    case simdjson::dom::element_type::DOUBLE: WriteNonInteger(w, double(e)); return;
    case simdjson::dom::element_type::STRING: w.String(std::string_view(e)); return;
    case simdjson::dom::element_type::BOOL: w.Bool(bool(e)); return;
    case simdjson::dom::element_type::NULL_VALUE: w.Null(); return;
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  // Written straight into the string's buffer, sized for the worst case (every byte a six-byte
  // escape) and cut back to what was written: plain text then costs one copy per run.
  const size_t old = out.size();
  out.resize_and_overwrite(old + 6 * s.size() + 2, [&](char* buf, size_t) {
    char* w = buf + old;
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
        char short_escape = 0;
        switch (c) {
          case '"': short_escape = '"'; break;
          case '\\': short_escape = '\\'; break;
          case '\b': short_escape = 'b'; break;
          case '\f': short_escape = 'f'; break;
          case '\n': short_escape = 'n'; break;
          case '\r': short_escape = 'r'; break;
          case '\t': short_escape = 't'; break;
          default: break;  // other control bytes and < > &
        }
        if (short_escape != 0) {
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
    return static_cast<size_t>(w - buf);
  });
}

void Writer::Newline() {
  out_.push_back('\n');
  out_.append(2 * nonempty_.size(), ' ');
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (nonempty_.empty()) return;
  if (nonempty_.back()) out_.push_back(',');
  nonempty_.back() = true;
  if (indent_) Newline();
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  nonempty_.push_back(false);
}

void Writer::EndObject() {
  bool had = nonempty_.back();
  nonempty_.pop_back();
  if (indent_ && had) Newline();
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  nonempty_.push_back(false);
}

void Writer::EndArray() {
  bool had = nonempty_.back();
  nonempty_.pop_back();
  if (indent_ && had) Newline();
  out_.push_back(']');
}

void Writer::Key(std::string_view name) {
  BeforeValue();
  AppendQuoted(out_, name);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Int(int64_t i) {
  BeforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", i);
}

void Writer::Double(double d) {
  BeforeValue();
  if (!std::isfinite(d)) {
    out_.append("null");
    return;
  }
  char buf[64];
  out_.append(buf, FormatGoFloat(buf, d));
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_.append(b ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

void Writer::Raw(std::string_view json_text) {
  // A parser of its own: the caller may be walking a DOM of the thread's parser.
  simdjson::dom::parser parser;
  Element e;
  if (parser.parse(json_text.data(), json_text.size(), true).get(e) != simdjson::SUCCESS) {
    Null();
    return;
  }
  WriteElement(*this, e);
}

void Writer::RawTrusted(std::string_view compact_json) {
  BeforeValue();
  out_.append(compact_json);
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
  // Only U+212A (three bytes) and U+017F (two) fold to ASCII letters, so a name of n bytes can
  // be matched only by a member of n to 3n bytes.
  if (member.size() < name.size() || member.size() > 3 * name.size()) return false;
  return text::EqualFold(member, name);
}

Mapper::Mapper(Element e) {
  if (e.is_null()) return;  // leaves the record empty
  if (e.get_object().get(obj_) != simdjson::SUCCESS) {
    ok_ = false;
    return;
  }
  is_object_ = true;
  next_ = obj_.begin();
  // Records have a handful of members: compare every pair of names once, so that the common
  // case can take the first match. Beyond that size, every field looks at every member.
  constexpr size_t kPairwiseLimit = 24;
  std::array<std::string_view, kPairwiseLimit> names;
  size_t n = 0;
  for (auto field : obj_) {
    if (n == kPairwiseLimit) {
      distinct_names_ = false;
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      if (NameMatches(field.key, names[i]) || NameMatches(names[i], field.key)) {
        distinct_names_ = false;
        return;
      }
    }
    names[n++] = field.key;
  }
}

std::optional<Element> Mapper::FindOnly(std::string_view name) const {
  // Members usually arrive in the order the record declares them, so the exact search starts
  // where the previous one ended and wraps around.
  auto end = obj_.end();
  for (auto it = next_; it != end; ++it) {
    if (it.key() == name) {
      next_ = it;
      ++next_;
      return it.value();
    }
  }
  for (auto it = obj_.begin(); it != next_; ++it) {
    if (it.key() == name) {
      next_ = it;
      ++next_;
      return it.value();
    }
  }
  for (auto field : obj_) {
    if (NameMatches(field.key, name)) return field.value;
  }
  return std::nullopt;
}

std::optional<Element> Mapper::Find(std::string_view name) const {
  if (!is_object_) return std::nullopt;
  if (distinct_names_) return FindOnly(name);
  std::optional<Element> last;
  for (auto field : obj_) {
    if (NameMatches(field.key, name)) last = field.value;
  }
  return last;
}

bool ReadValue(Element e, std::string& out) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) return false;
  out.assign(s);
  return true;
}

bool ReadValue(Element e, bool& out) { return e.get_bool().get(out) == simdjson::SUCCESS; }

bool ReadValue(Element e, int64_t& out) {
  // Only numbers written as integers within the 64-bit range: simdjson types 1.5, 1e3 and 1.0
  // as doubles and 2^63 and above as uint64.
  if (e.type() != simdjson::dom::element_type::INT64) return false;
  out = int64_t(e);
  return true;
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

errors::Result<Element> Parser::Parse(std::string_view text) {
  Element e;
  auto err = parser_.parse(text.data(), text.size(), true).get(e);
  if (err != simdjson::SUCCESS) return errors::Fail(fmt::format("json: {}", simdjson::error_message(err)));
  return e;
}

errors::Result<Element> Parser::ParsePadded(std::string_view text) {
  Element e;
  auto err = parser_.parse(text.data(), text.size(), false).get(e);
  if (err != simdjson::SUCCESS) return errors::Fail(fmt::format("json: {}", simdjson::error_message(err)));
  return e;
}

errors::Result<Element> ParseWithThreadParser(std::string_view text) {
  thread_local Parser parser;
  return parser.Parse(text);
}

}  // namespace json
