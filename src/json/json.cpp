#include "json/json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// True when any of the 8 bytes at p needs the slow path; a word test keeps plain text at
// memory speed.
inline bool WordHasSpecial(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  uint64_t special = w & kHigh;               // non-ASCII
  special |= (w - 0x20 * kOnes) & ~w & kHigh;  // below 0x20
  special |= has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes)) | has_zero(w ^ ('<' * kOnes)) |
             has_zero(w ^ ('>' * kOnes)) | has_zero(w ^ ('&' * kOnes));
  return special != 0;
}

void AppendU4(std::string& out, unsigned v) {
  char buf[6] = {'\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
  out.append(buf, 6);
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
    case simdjson::dom::element_type::DOUBLE: w.Double(double(e)); return;
    case simdjson::dom::element_type::STRING: w.String(std::string_view(e)); return;
    case simdjson::dom::element_type::BOOL: w.Bool(bool(e)); return;
    case simdjson::dom::element_type::NULL_VALUE: w.Null(); return;
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  if (out.capacity() - out.size() < s.size() + 2) out.reserve(std::max(out.size() + s.size() + 2, 2 * out.capacity()));
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (end - p >= 8 && !WordHasSpecial(p)) p += 8;
    while (p < end && !kSpecial[static_cast<uint8_t>(*p)]) ++p;
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: AppendU4(out, c); break;  // other control bytes and < > &
      }
      ++p;
      continue;
    }
    text::DecodedRune r = text::DecodeRune(std::string_view(p, static_cast<size_t>(end - p)));
    if (r.rune == text::kReplacementChar && r.width == 1) {
      out.append("\\ufffd");
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      AppendU4(out, static_cast<unsigned>(r.rune));
    } else {
      out.append(p, r.width);
    }
    p += r.width;
  }
  out.push_back('"');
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
  fmt::format_to(std::back_inserter(out_), "{}", d);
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

Mapper::Mapper(Element e) {
  if (e.is_null()) return;  // leaves the record empty
  if (e.get_object().get(obj_) == simdjson::SUCCESS) {
    is_object_ = true;
    next_ = obj_.begin();
  } else {
    ok_ = false;
  }
}

std::optional<Element> Mapper::Find(std::string_view name) const {
  if (!is_object_) return std::nullopt;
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
    if (text::EqualFold(field.key, name)) return field.value;
  }
  return std::nullopt;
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
