// JSON as the daemon speaks it.
//
// The wire form follows another runtime's JSON exactly, Go's encoding/json, so the host reads
// the same bytes whichever of the two wrote them: the writer's escaping, its number format
// (Writer::Double) and what the reader accepts beyond strict JSON (Parser) are that runtime's.
//
// Writing: Writer emits exactly the wire form: members in the order the caller writes them (a
// record's declared order), mappings (Value objects) with keys in ascending byte order, the JSON
// escapes plus \u003c \u003e \u0026 \u2028 \u2029, and \ufffd for each byte that is not valid
// UTF-8; compact, or indented by two spaces per level with ": " after names.
//
// Reading: simdjson's DOM parses the text (with a fallback for the text simdjson refuses and the
// wire still reads, see Parser); a record is filled member by member: a name matches exactly,
// then by case folding, and when several members match one field the last one wins; unknown
// members are ignored; null leaves a member empty; int64 members refuse fractions, exponents and
// out-of-range numbers; any wrong type fails the whole record. Raw members keep their value's
// compact text, numbers that were not integers written so that they still are not.
//
// Records: a record states its members once, as a field list (wire name, member, when the member
// is left out), declared beside it as `auto JsonFields(const R&) -> json::Fields<...>;` and found
// by argument-dependent lookup. The writer and the reader both go by that list, so the two cannot
// disagree on a name or an order; names are escaped for the wire at compile time. Records without
// a list provide ToJson/FromJson of their own (Mapper helps with the latter).
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <simdjson.h>

#include "support/errors/errors.h"

namespace json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;  // std::string orders by unsigned bytes

// A JSON value of any shape, for mappings whose keys are data (reply schemas, model replies).
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object>;
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  template <class T> bool is() const { return std::holds_alternative<T>(v_); }
  template <class T> const T& as() const { return std::get<T>(v_); }
  template <class T> T& as() { return std::get<T>(v_); }
  const Storage& storage() const { return v_; }

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

// A member kept as raw JSON text (compact); "null" for a JSON null.
struct RawJson {
  std::string text;
  bool operator==(const RawJson&) const = default;
};

using Element = simdjson::dom::element;

// A member kept as the parsed value itself (a null element for null), readable only while the
// document it was read from lives; empty when the member is missing. Read-only: it is not written.
struct RawElement {
  std::optional<Element> element;
};

// ---- Field lists ----

// When a field is left out of the written record.
enum class Omit {
  kNever,      // always written; an absent optional as null
  kEmpty,      // the empty string, false, 0, an absent optional, an empty list
  kEmptyList,  // an optional list: absent or empty alike
};

// A field's wire name as a template argument.
template <size_t N>
struct FieldName {
  char chars[N]{};
  constexpr FieldName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

namespace detail {

// The wire escaping of one ASCII byte, the one table both the run-time string writer and the
// compile-time field names go by: the letter of its two-character escape ('n' for a line feed),
// or 0 when it has none.
constexpr char ShortEscape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}
// Whether an ASCII byte without a two-character escape is written as \u00XX: the other control
// bytes, and < > & so that the text can sit inside HTML.
constexpr bool NeedsUnicodeEscape(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&';
}
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Length of name as a quoted JSON string followed by ':', with the wire escaping. Field names
// are ASCII (checked where the list is declared).
constexpr size_t QuotedKeyLength(std::string_view name) {
  size_t n = 3;  // quotes and colon
  for (char c : name) n += ShortEscape(c) != 0 ? 2 : NeedsUnicodeEscape(c) ? 6 : 1;
  return n;
}

template <FieldName Name>
constexpr auto QuotedKey() {
  constexpr std::string_view name = Name.view();
  std::array<char, QuotedKeyLength(name)> out{};
  size_t w = 0;
  out[w++] = '"';
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (const char short_escape = ShortEscape(c); short_escape != 0) {
      out[w++] = '\\';
      out[w++] = short_escape;
    } else if (NeedsUnicodeEscape(c)) {
      out[w++] = '\\';
      out[w++] = 'u';
      out[w++] = '0';
      out[w++] = '0';
      out[w++] = kHexDigits[b >> 4];
      out[w++] = kHexDigits[b & 0xF];
    } else {
      out[w++] = c;
    }
  }
  out[w++] = '"';
  out[w++] = ':';
  return out;
}

// The quoted name and colon of a field, as the writer appends it.
template <FieldName Name>
inline constexpr auto kQuotedKey = QuotedKey<Name>();

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
  using Type = T;
};

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// True when every name is ASCII and no two are equal under case folding, so that a member name
// matches at most one field of the list, exactly or folded. (For ASCII names folding is ASCII
// case-insensitivity.)
constexpr bool NamesApartUnderFolding(std::initializer_list<std::string_view> names) {
  for (std::string_view a : names) {
    for (char c : a) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  for (auto i = names.begin(); i != names.end(); ++i) {
    for (auto j = names.begin(); j != i; ++j) {
      if (i->size() != j->size()) continue;
      bool same = true;
      for (size_t k = 0; k < i->size(); ++k) same = same && AsciiLower((*i)[k]) == AsciiLower((*j)[k]);
      if (same) return false;
    }
  }
  return true;
}

}  // namespace detail

// One member of a record: its wire name, the data member that holds it, and when it is left out.
template <FieldName Name, auto Member, Omit When = Omit::kNever>
struct Field {
  using Record = typename detail::MemberOf<decltype(Member)>::Record;
  using Type = typename detail::MemberOf<decltype(Member)>::Type;
  static constexpr std::string_view name = Name.view();
  static constexpr auto member = Member;
  static constexpr Omit omit = When;
  static constexpr std::string_view quoted_key{detail::kQuotedKey<Name>.data(), detail::kQuotedKey<Name>.size()};
};

// A record's fields in wire order.
template <class... F>
struct Fields {
  static_assert(detail::NamesApartUnderFolding({F::name...}),
                "field names must be ASCII and distinct under case folding");
};

// Records with a field list.
template <class T>
concept Listed = requires(const T& t) { JsonFields(t); };
template <Listed T>
using FieldsOf = decltype(JsonFields(std::declval<const T&>()));

class Writer {
 public:
  explicit Writer(bool indent = false) : indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  // A key already quoted, escaped and followed by ':' (a field's quoted_key).
  void QuotedKey(std::string_view quoted_key_and_colon);
  void String(std::string_view s);
  void Int(int64_t i);
  // The shortest text that reads back as d, in decimal notation for magnitudes from 1e-6 up to
  // 1e21 and in exponent notation (1e+21, 1e-7) outside them.
  void Double(double d);
  void Bool(bool b);
  void Null();
  // Re-writes any JSON text in this writer's form (compact or indented) with its escaping;
  // text that does not parse is written as null. A number written with a fraction or an
  // exponent stays one (1.0 is written 1.0, 1e3 as 1000.0), so a strict int64 reader refuses it
  // after the round trip as it would have before.
  void Raw(std::string_view json_text);
  // Appends JSON text that this writer produced in compact form; only valid on a compact writer.
  void RawTrusted(std::string_view compact_json);

  // Members of a record. Member always writes; OptMember leaves the member out when empty
  // (the empty string, false, 0, an absent optional, an empty list).
  template <class T> void Member(std::string_view name, const T& v);
  template <class T> void OptMember(std::string_view name, const T& v);
  // A member whose name is known at compile time, escaped then.
  template <FieldName Name, class T> void Member(const T& v);

  std::string_view str() const { return {out_.data(), len_}; }
  std::string Take() {
    out_.resize(len_);
    len_ = 0;
    return std::move(out_);
  }
  // Room for n more bytes, so that a write of about that size grows the buffer once.
  void Reserve(size_t n) { Room(n); }
  // Starts the writer over for the next value, keeping the memory it has grown, so a writer
  // that is used again and again stops allocating.
  void Clear() {
    len_ = 0;
    depth_ = 0;
    first_ = true;
    after_key_ = false;
  }

 private:
  // Room for n more bytes after what was written. The buffer's size is its room; len_ is what
  // was written.
  [[gnu::always_inline]] char* Room(size_t n) {
    if (out_.size() - len_ < n) Grow(n);
    return out_.data() + len_;
  }
  void Grow(size_t n);
  [[gnu::always_inline]] void Put(char c) { *Room(1) = c, ++len_; }
  [[gnu::always_inline]] void Put(const char* p, size_t n) {
    std::memcpy(Room(n), p, n);
    len_ += n;
  }
  [[gnu::always_inline]] void BeforeValue() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first_) Put(',');
    first_ = false;
    if (indent_) Newline();
  }
  void Newline();
  bool indent_;
  std::string out_;
  size_t len_ = 0;
  // Open containers. Only the innermost one's emptiness is needed: once one closes, the one
  // around it holds an element.
  size_t depth_ = 0;
  bool first_ = true;  // the innermost open container has no element yet
  bool after_key_ = false;
};

inline void Writer::BeginObject() {
  BeforeValue();
  Put('{');
  ++depth_;
  first_ = true;
}
inline void Writer::EndObject() {
  const bool had = !first_;
  --depth_;
  if (indent_ && had) Newline();
  Put('}');
  first_ = false;
}
inline void Writer::BeginArray() {
  BeforeValue();
  Put('[');
  ++depth_;
  first_ = true;
}
inline void Writer::EndArray() {
  const bool had = !first_;
  --depth_;
  if (indent_ && had) Newline();
  Put(']');
  first_ = false;
}
[[gnu::always_inline]] inline void Writer::QuotedKey(std::string_view quoted_key_and_colon) {
  BeforeValue();
  Put(quoted_key_and_colon.data(), quoted_key_and_colon.size());
  if (indent_) Put(' ');
  after_key_ = true;
}
inline void Writer::Int(int64_t i) {
  BeforeValue();
  char* at = Room(20);
  len_ = static_cast<size_t>(std::to_chars(at, at + 20, i).ptr - out_.data());
}
inline void Writer::Bool(bool b) {
  BeforeValue();
  if (b) Put("true", 4); else Put("false", 5);
}
inline void Writer::Null() {
  BeforeValue();
  Put("null", 4);
}

// Writes a string with the wire escaping, quotes included.
void AppendQuoted(std::string& out, std::string_view s);

// Value writers used by Member; records provide ToJson(Writer&, const Record&) found by ADL.
inline void WriteValue(Writer& w, std::string_view s) { w.String(s); }
inline void WriteValue(Writer& w, const std::string& s) { w.String(s); }
inline void WriteValue(Writer& w, const char* s) { w.String(s); }
inline void WriteValue(Writer& w, bool b) { w.Bool(b); }
inline void WriteValue(Writer& w, int64_t i) { w.Int(i); }
inline void WriteValue(Writer& w, int i) { w.Int(i); }
inline void WriteValue(Writer& w, const RawJson& r) { w.Raw(r.text); }
void WriteValue(Writer& w, const Value& v);
template <class T> void WriteValue(Writer& w, const std::optional<T>& v);
template <class T> void WriteValue(Writer& w, const std::vector<T>& v);
template <class T>
  requires requires(Writer& w, const T& t) { ToJson(w, t); }
void WriteValue(Writer& w, const T& v) {
  ToJson(w, v);
}
template <Listed T> void WriteValue(Writer& w, const T& v);

template <class T> void WriteValue(Writer& w, const std::optional<T>& v) {
  if (v) WriteValue(w, *v); else w.Null();
}
template <class T> void WriteValue(Writer& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& e : v) WriteValue(w, e);
  w.EndArray();
}

template <class T> bool IsEmptyForOpt(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_integral_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) return v.empty();
  else if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class T> void Writer::Member(std::string_view name, const T& v) {
  Key(name);
  WriteValue(*this, v);
}
template <class T> void Writer::OptMember(std::string_view name, const T& v) {
  if (IsEmptyForOpt(v)) return;
  Key(name);
  WriteValue(*this, v);
}
template <FieldName Name, class T> void Writer::Member(const T& v) {
  constexpr const auto& key = detail::kQuotedKey<Name>;
  QuotedKey(std::string_view(key.data(), key.size()));
  WriteValue(*this, v);
}

namespace detail {

template <class F, class R>
void WriteField(Writer& w, const R& r) {
  const auto& v = r.*F::member;
  if constexpr (F::omit == Omit::kEmpty) {
    if (IsEmptyForOpt(v)) return;
  } else if constexpr (F::omit == Omit::kEmptyList) {
    if (!v || v->empty()) return;
  }
  w.QuotedKey(F::quoted_key);
  WriteValue(w, v);
}

template <class R, class... F>
void WriteRecord(Writer& w, const R& r, Fields<F...>) {
  w.BeginObject();
  (WriteField<F>(w, r), ...);
  w.EndObject();
}

}  // namespace detail

template <Listed T> void WriteValue(Writer& w, const T& v) {
  detail::WriteRecord(w, v, FieldsOf<T>{});
}

// Compact and indented text of a record, a Value or any writable value.
template <class T> std::string ToString(const T& v) {
  Writer w(false);
  WriteValue(w, v);
  return w.Take();
}
template <class T> std::string ToIndentedString(const T& v) {
  Writer w(true);
  WriteValue(w, v);
  return w.Take();
}

// ---- Reading ----

// Fills a record from a JSON object. Use: Mapper m(e); m.Map("a", r.a).Map("b", r.b); return m.ok();
// A null element leaves the record as it is and is ok; any other non-object fails.
// A member fills the field whose name it equals, exactly or under folding. When several members
// match one field (duplicates, or "text" beside "Text"), each is applied in the order of the text,
// so the last one wins and a wrong type in any of them fails the record.
class Mapper {
 public:
  explicit Mapper(Element e);
  template <class T> Mapper& Map(std::string_view name, T& out);
  bool ok() const { return ok_; }
  // The value of the (last) member matching the name exactly or under folding.
  std::optional<Element> Find(std::string_view name) const;

 private:
  template <class T> void Apply(Element e, T& out);
  // The one member that can match name; only when listed_.
  std::optional<Element> FindListed(std::string_view name) const;

  struct Member {
    std::string_view key;
    Element value;
  };
  // Left unconstructed until filled: a Mapper is made for every record read.
  union Slot {
    Slot() {}
    Member m;
  };
  static constexpr size_t kMaxListed = 16;

  simdjson::dom::object obj_;
  // A record's members, in text order, so each field is looked up without walking the DOM;
  // [0, count_) are filled.
  std::array<Slot, kMaxListed> members_;
  std::array<uint64_t, kMaxListed> signatures_;  // [0, count_): each member name's signature
  size_t count_ = 0;
  mutable size_t next_ = 0;  // where the next exact search starts: members mostly come in order
  bool is_object_ = false;
  bool ok_ = true;
  bool ascii_ = false;  // every member name is ASCII
  // members_ holds every member and no two names are equal under folding, so at most one member
  // matches any field. Otherwise every field looks at every member of obj_.
  bool listed_ = false;
};

// Whether a member name fills the field called name: equal exactly or under folding.
bool NameMatches(std::string_view member, std::string_view name);

// Value readers: false means the value has the wrong type; null is handled by the caller.
// The scalar readers are here, not in the .cpp, so that reading a record's fields makes no calls.
inline bool ReadValue(Element e, std::string& out) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) return false;
  // Emptied and appended to rather than assigned: the text cannot overlap out, and assign's
  // general replace costs more than the copy of a short name.
  out.clear();
  out.append(s);
  return true;
}
inline bool ReadValue(Element e, bool& out) { return e.get_bool().get(out) == simdjson::SUCCESS; }
inline bool ReadValue(Element e, int64_t& out) {
  // Only numbers written as integers within the 64-bit range: simdjson types 1.5, 1e3 and 1.0
  // as doubles and 2^63 and above as uint64.
  if (e.type() != simdjson::dom::element_type::INT64) return false;
  return e.get_int64().get(out) == simdjson::SUCCESS;
}
bool ReadValue(Element e, RawJson& out);
bool ReadValue(Element e, Value& out);
inline bool ReadValue(Element e, RawElement& out) {
  out.element = e;
  return true;
}
template <class T> bool ReadValue(Element e, std::optional<T>& out);
template <class T> bool ReadValue(Element e, std::vector<T>& out);
template <class T>
  requires requires(Element e, T& t) { { FromJson(e, t) } -> std::same_as<bool>; }
bool ReadValue(Element e, T& out) {
  return FromJson(e, out);
}
template <Listed T> bool ReadValue(Element e, T& out);

// Fills one member from its value: null empties what can be absent and leaves any other member
// as it is; otherwise false when the value has the wrong type.
template <class T> bool ReadMember(Element e, T& out) {
  // The typed read first: the readers that take null (optionals, records, raw and any-shape
  // values) do with it what the null rule below does, and the others refuse it untouched.
  if (ReadValue(e, out)) return true;
  if (!e.is_null()) return false;
  if constexpr (requires { out.clear(); } && !std::is_same_v<T, std::string>) out.clear();
  return true;
}

template <class T> bool ReadValue(Element e, std::optional<T>& out) {
  if (e.is_null()) { out.reset(); return true; }
  // A record already present takes the new members over its own: a second member of the same
  // name updates the record rather than replacing it.
  if (!out) out.emplace();
  return ReadValue(e, *out);
}
template <class T> bool ReadValue(Element e, std::vector<T>& out) {
  simdjson::dom::array arr;
  if (e.get_array().get(arr) != simdjson::SUCCESS) return false;
  out.clear();
  out.reserve(arr.size());
  for (Element item : arr) {
    // Default-initialised, not value-initialised: the members' own initialisers are all a record
    // needs, and zeroing it first costs more than moving it in.
    T v;
    if (!item.is_null() && !ReadValue(item, v)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

template <class T> void Mapper::Apply(Element e, T& out) {
  if (!ReadMember(e, out)) ok_ = false;
}

namespace detail {

// Whether key is the field's name; a compare of known length, which the compiler writes out.
template <class F>
inline bool IsName(std::string_view key) {
  constexpr size_t n = F::name.size();
  return key.size() == n && std::memcmp(key.data(), F::name.data(), n) == 0;
}

// Applies one member to the field its name matches exactly, or else under folding; a member
// matching no field is ignored. The list's names are apart under folding, so at most one field
// matches. Members are applied in the order of the text, so of several members for one field
// the last wins, and a wrong type in any of them fails the record.
template <class R, class... F>
bool ReadMemberOf(std::string_view key, Element value, R& r, Fields<F...>) {
  if constexpr (sizeof...(F) == 0) {
    (void)key, (void)value, (void)r;
    return true;
  } else {
    bool ok = true;
    if (((IsName<F>(key) ? (ok = ReadMember(value, r.*F::member), true) : false) || ...)) return ok;
    (void)((NameMatches(key, F::name) ? (ok = ReadMember(value, r.*F::member), true) : false) || ...);
    return ok;
  }
}

// A null element leaves the record as it is; any other non-object fails.
template <class R, class L>
bool ReadRecord(Element e, R& r, L list) {
  if (e.is_null()) return true;
  simdjson::dom::object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) return false;
  for (auto field : obj) {
    if (!ReadMemberOf(field.key, field.value, r, list)) return false;
  }
  return true;
}

}  // namespace detail

template <Listed T> bool ReadValue(Element e, T& out) {
  return detail::ReadRecord(e, out, FieldsOf<T>{});
}

template <class T> Mapper& Mapper::Map(std::string_view name, T& out) {
  if (!ok_ || !is_object_) return *this;
  if (listed_) {
    if (std::optional<Element> e = FindListed(name)) Apply(*e, out);
    return *this;
  }
  for (auto field : obj_) {
    if (!NameMatches(field.key, name)) continue;
    Apply(field.value, out);
    if (!ok_) break;
  }
  return *this;
}

// A parser for one thread: the DOM it returns lives until its next Parse.
// Beyond strict JSON it reads text with bytes that are not valid UTF-8 inside strings,
// \u escapes of unpaired surrogates (both read as U+FFFD) or numbers beyond the 64-bit ranges
// (read as doubles, which no int64 member accepts) is read, not refused as a whole.
class Parser {
 public:
  // Parses text; the text need not be padded (it is copied when it is not).
  errors::Result<Element> Parse(std::string_view text);
  // Parses text whose buffer has at least simdjson::SIMDJSON_PADDING readable bytes after it.
  errors::Result<Element> ParsePadded(std::string_view text);
  // The last parse failed only because the text nests deeper than kMaxDepth: it may still be
  // well-formed JSON, which a reader of its top level can act on.
  bool LastWasTooDeep() const { return too_deep_; }

  // The deepest nesting read, the outermost object or array counting as one level, whatever
  // the innermost container holds.
  static constexpr size_t kMaxDepth = simdjson::DEFAULT_MAX_DEPTH;

 private:
  // simdjson counts only the containers that hold something, so with a limit of kMaxDepth it
  // reads kMaxDepth levels when the innermost one is empty, one fewer when it holds a value.
  // Text it refuses as too deep is measured here and, when it is within kMaxDepth after all,
  // read by a parser that goes one level further.
  simdjson::error_code ParseDeep(std::string_view text, bool padded, Element& out);
  // A parse of parser_, then of ParseDeep when parser_ finds the text too deep.
  simdjson::error_code ParseInto(std::string_view text, bool padded, Element& out);
  errors::Result<Element> Reparse(std::string_view text, bool padded, simdjson::error_code err);
  simdjson::dom::parser parser_;
  // The parser of the last text only it could read; dropped at the next parse.
  std::unique_ptr<simdjson::dom::parser> deep_;
  bool too_deep_ = false;
};

// The deepest nesting of JSON text (a string or number is 0 levels, [] or [1] 1), brackets
// inside strings not counted. The text is taken as JSON whose strings are whole.
size_t NestingDepth(std::string_view text);

// Decodes text as T with a parser of the calling thread. The error says why ("json: ...").
template <class T> errors::Result<T> Decode(std::string_view text);
errors::Result<Element> ParseWithThreadParser(std::string_view text);

// Reads an already parsed value as T: null gives the empty T.
template <class T> errors::Result<T> DecodeElement(Element e) {
  T out{};
  if (e.is_null()) return out;
  if (!ReadValue(e, out)) return errors::Fail("json: value does not match the expected shape");
  return out;
}

template <class T> errors::Result<T> Decode(std::string_view text) {
  auto e = ParseWithThreadParser(text);
  if (!e) return std::unexpected(e.error());
  return DecodeElement<T>(*e);
}

// Compact JSON text of a parsed element, with the wire escaping.
std::string ElementToString(Element e);

}  // namespace json
