// Wire-exact writing and reading of JSON.
#include "support/json/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// A record with a required integer and an optional one, used to show that writing skips an absent
// optional but keeps a present zero.
struct Inner {
  int64_t n = 0;
  std::optional<int64_t> maybe;
  bool operator==(const Inner&) const = default;
};
// "n" goes through Member, so it is always written. "maybe" goes through OptMember, so it is left
// out only when absent. The test below shows Inner{0, 0} written as {"n":0,"maybe":0}.
void ToJson(json::Writer& w, const Inner& r) {
  w.BeginObject();
  w.Member("n", r.n);
  w.OptMember("maybe", r.maybe);
  w.EndObject();
}
// Each Map call is chained on the same Mapper. ok() then reports whether every mapped member read
// without a type error, so one bad member fails the whole record.
bool FromJson(json::Element e, Inner& r) {
  json::Mapper m(e);
  m.Map("n", r.n).Map("maybe", r.maybe);
  return m.ok();
}

// Covers each kind of member the writer and reader handle. raw is read by FromJson but never
// written by ToJson, so it cannot show up in written output.
struct Outer {
  std::string text;
  bool flag = false;
  int64_t count = 0;
  std::optional<Inner> inner;
  std::vector<std::string> tags;
  std::optional<std::vector<Inner>> items;  // a non-optional list: absent is written as null
  json::RawJson raw;
  bool operator==(const Outer&) const = default;
};
// For the plain fields, OptMember skips the empty value: an empty string, false, zero, an absent
// record and an empty list. An empty Outer therefore writes only "items", which Member turns into
// null when absent.
void ToJson(json::Writer& w, const Outer& r) {
  w.BeginObject();
  w.OptMember("text", r.text);
  w.OptMember("flag", r.flag);
  w.OptMember("count", r.count);
  w.OptMember("inner", r.inner);
  w.OptMember("tags", r.tags);
  w.Member("items", r.items);
  w.EndObject();
}
// raw is mapped like any other field, so a member "raw" keeps its value as compact text. A null
// keeps the text "null", as a later test shows.
bool FromJson(json::Element e, Outer& r) {
  json::Mapper m(e);
  m.Map("text", r.text).Map("flag", r.flag).Map("count", r.count).Map("inner", r.inner);
  m.Map("tags", r.tags).Map("items", r.items).Map("raw", r.raw);
  return m.ok();
}

// Each case pins the exact bytes the writer emits for one kind of character.
TEST(JsonWrite, Escapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Invalid UTF-8 becomes one U+FFFD escape per bad byte. The two-byte truncated sequence gives
  // two replacements, not one. DEL and '/' pass through unescaped.
  const Case cases[] = {
      {"html characters", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line and paragraph separators", "x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"short escapes", "\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
      {"other control bytes", std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"nul byte", std::string("a\0b", 3), R"("a\u0000b")"},
      {"invalid utf-8", "a\xff\xfe" "b", R"("a\ufffd\ufffdb")"},
      {"truncated sequence", "\xe6\x97", R"("\ufffd\ufffd")"},
      {"valid multibyte kept", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"delete kept", "\x7f", "\"\x7f\""},
      {"slash kept", "a/b", R"("a/b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::ToString(c.in), c.want);
  }
}

// Checks which members a record writes when empty and when full, and where null appears.
TEST(JsonWrite, RecordMembersOptionalAndNull) {
  Outer empty;
  // Every OptMember field is at its empty value, so only the non-optional "items" remains, and it
  // is written as null.
  EXPECT_EQ(json::ToString(empty), R"({"items":null})");

  Outer full;
  full.text = "t";
  full.flag = true;
  full.count = -3;
  full.inner = Inner{0, 0};  // present record with a present zero: both written
  full.tags = {"a", "b"};
  // A present but empty list is written as [], keeping it apart from the null of an absent one.
  full.items = std::vector<Inner>{};
  EXPECT_EQ(json::ToString(full),
            R"({"text":"t","flag":true,"count":-3,"inner":{"n":0,"maybe":0},"tags":["a","b"],"items":[]})");
}

// Keys of a generic Object come out sorted by raw bytes. "Beta" (0x42) sorts before "alpha"
// (0x61), and the two-byte "é" (first byte 0xc3) comes last. Empty containers stay {} and [] in
// both forms.
TEST(JsonWrite, IndentedMappingSortsKeysAndKeepsEmptyContainers) {
  json::Object o{
      {"zeta", json::Value(json::Object{{"b", 1}, {"a", json::Value(json::Array{})}})},
      {"alpha", json::Value(json::Object{})},
      {"Beta", json::Value(json::Array{json::Value("x"), json::Value(true), json::Value()})},
      {"\xc3\xa9", 2},  // sorts after ASCII by bytes
  };
  // Indented output uses two spaces per level and ": " after each key, with no trailing newline.
  const char* want =
      "{\n"
      "  \"Beta\": [\n"
      "    \"x\",\n"
      "    true,\n"
      "    null\n"
      "  ],\n"
      "  \"alpha\": {},\n"
      "  \"zeta\": {\n"
      "    \"a\": [],\n"
      "    \"b\": 1\n"
      "  },\n"
      "  \"\xc3\xa9\": 2\n"
      "}";
  EXPECT_EQ(json::ToIndentedString(json::Value(o)), want);
  // The compact form holds the same order with no whitespace. The é key is written as raw UTF-8,
  // not escaped.
  EXPECT_EQ(json::ToString(json::Value(o)), R"({"Beta":["x",true,null],"alpha":{},"zeta":{"a":[],"b":1},"é":2})");
}

// Doubles are written in their shortest form with no trailing ".0" for whole values. The notation
// switches from plain digits to an exponent at 1e21 on the large side. On the small side it
// switches below 0.000001, so 1e-6 stays plain and 1e-7 does not.
TEST(JsonWrite, DoublesInWireForm) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {-3.75, "-3.75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json::ToString(json::Value(c.in)), c.want);
  }
}

TEST(JsonWrite, RawIsRewrittenWithWireEscaping) {
  json::Writer w;
  w.BeginObject();
  w.Key("params");
  w.Raw(R"( { "a" : [1, 2.5, "<\u00e9>"], "b": null } )");
  w.Key("bad");
  w.Raw("{not json");
  w.Key("go");
  // Inside raw text, numbers that were not integer literals keep a ".0", so 1.0 stays 1.0 and 1e3
  // becomes 1000.0. An integer past 64 bits is treated as such a number too. The lone high
  // surrogate becomes the UTF-8 bytes of U+FFFD.
  w.Raw(R"(["\ud83d x", 1.0, 1e3, 18446744073709551616])");
  w.EndObject();
  EXPECT_EQ(w.str(),
            "{\"params\":{\"a\":[1,2.5,\"\\u003c\xc3\xa9\\u003e\"],\"b\":null},\"bad\":null,"
            "\"go\":[\"\xef\xbf\xbd x\",1.0,1000.0,18446744073709551616.0]}");
}

// "TEXT" comes first and "text" second, so the exact value also arrives last. "Flag" reaches flag
// by folding, and the unknown member is skipped without error.
TEST(JsonRead, MembersMatchExactlyThenFolded) {
  auto r = json::Decode<Outer>(R"({"TEXT":"folded","text":"exact","Flag":true,"unknown":{"x":[1]}})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->text, "exact");
  EXPECT_TRUE(r->flag);

  // With no exact member present, a folded one alone fills the field.
  auto folded = json::Decode<Outer>(R"({"Text":"only folded"})");
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(folded->text, "only folded");

  // Names that share a length and first, middle and last letters ("tXxt" and "text") but are
  // not equal under folding, and names beyond ASCII beside ASCII ones.
  struct Case {
    std::string name;
    std::string in;
    Outer want;
  };
  // Each look-alike "tXxt" matches no field, so it is dropped rather than confused with "text".
  const Case cases[] = {
      {"every member folded, in reverse order", R"({"Tags":["t"],"COUNT":2,"Flag":true,"tEXT":"x"})",
       {.text = "x", .flag = true, .count = 2, .tags = {"t"}}},
      {"look-alike beside the folded name", R"({"tXxt":"decoy","Text":"real"})", {.text = "real"}},
      {"look-alike alone", R"({"tXxt":"decoy","COUNT":1})", {.count = 1}},
      {"long s beside ASCII names", "{\"COUNT\":2,\"tag\xc5\xbf\":[\"x\"],\"Text\":\"y\"}",
       {.text = "y", .count = 2, .tags = {"x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::Decode<Outer>(c.in);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

// NameMatches compares the member name from the text against a field name, ignoring case by
// folding.
TEST(JsonRead, NameMatchesExactlyOrFolded) {
  struct Case {
    std::string member;
    std::string name;
    bool match;
  };
  // The Kelvin sign is three bytes long but folds to 'k', so byte lengths need not agree. A
  // precomposed é matches nothing but itself. Two empty names match.
  const Case cases[] = {
      {"text", "text", true},
      {"Text", "text", true},
      {"TEXT", "text", true},
      {"tex", "text", false},
      {"texts", "text", false},
      {"\xe2\x84\xaaind", "kind", true},  // Kelvin sign: three bytes for one letter
      {"tag\xc5\xbf", "tags", true},      // long s
      {"t\xc3\xa9xt", "text", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member + " ~ " + c.name);
    EXPECT_EQ(json::NameMatches(c.member, c.name), c.match);
  }
}

// Several members for one field are applied in the order of the text: the last one wins, null
// empties only what can be absent, a present record takes the later members over its own, and a
// wrong type anywhere fails the record.
TEST(JsonRead, SeveralMembersForOneField) {
  // Thirty unrelated members ("m0":0, ...) come before the ones under test, so matching is also
  // checked on objects with many members. The trailing comma is closed by the text appended next.
  std::string many = "{";
  for (int i = 0; i < 30; ++i) many += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string many_dup = many + R"("text":"first","Text":"second"})";
  std::string many_one = many + R"("TEXT":"only"})";
  struct Case {
    std::string name;
    std::string in;
    bool ok;
    Outer want;
  };
  // A string cannot be absent, so a later null leaves "a" in place. A record or list can be
  // absent, so null empties it. The second record starts from n=1 and adds maybe=2, giving
  // Inner{1, 2}.
  const Case cases[] = {
      {"same name twice", R"({"text":"a","text":"b"})", true, {.text = "b"}},
      {"exact then folded", R"({"text":"exact","TEXT":"folded"})", true, {.text = "folded"}},
      {"folded then exact", R"({"TEXT":"folded","text":"exact"})", true, {.text = "exact"}},
      {"null after a string keeps it", R"({"text":"a","text":null})", true, {.text = "a"}},
      {"null after a record empties it", R"({"inner":{"n":1},"inner":null})", true, {}},
      {"null after a list empties it", R"({"tags":["a"],"TAGS":null})", true, {}},
      {"second record merges into the first", R"({"inner":{"n":1},"Inner":{"maybe":2}})", true,
       {.inner = Inner{1, 2}}},
      {"wrong type before the good one", R"({"text":5,"text":"b"})", false, {}},
      {"wrong type after the good one", R"({"count":1,"Count":1.5})", false, {}},
      {"long s folds to s", "{\"tag\xc5\xbf\":[\"x\"]}", true, {.tags = {"x"}}},
      {"an accented name is another name", "{\"t\xc3\xa9xt\":\"x\"}", true, {}},
      {"many members, two for one field", many_dup, true, {.text = "second"}},
      {"many members, one folded", many_one, true, {.text = "only"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::Decode<Outer>(c.in);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    }
  }
}

// int64 fields take only integer literals within range. Both ends, -2^63 and 2^63-1, are read
// exactly, and one past the maximum fails. Fractions, exponents (even when the value is whole),
// strings and booleans fail. null leaves the default 0.
TEST(JsonRead, Int64IsStrict) {
  struct Case {
    const char* json;
    bool ok;
    int64_t want;
  };
  const Case cases[] = {
      {R"({"count":42})", true, 42},
      {R"({"count":-9223372036854775808})", true, std::numeric_limits<int64_t>::min()},
      {R"({"count":9223372036854775807})", true, std::numeric_limits<int64_t>::max()},
      {R"({"count":9223372036854775808})", false, 0},
      {R"({"count":1.5})", false, 0},
      {R"({"count":1e3})", false, 0},
      {R"({"count":1.0})", false, 0},
      {R"({"count":"7"})", false, 0},
      {R"({"count":true})", false, 0},
      {R"({"count":null})", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = json::Decode<Outer>(c.json);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->count, c.want);
    }
  }
}

// A wrong type fails decoding at any depth, as with inner's "n" given as a string. A top-level
// array or string fails as well.
TEST(JsonRead, WrongTypesFailTheRecordAndNullLeavesMembersEmpty) {
  const char* bad[] = {
      R"({"text":5})", R"({"flag":"yes"})", R"({"inner":[]})", R"({"inner":{"n":"1"}})",
      R"({"tags":"a"})", R"({"tags":[1]})", R"({"items":{}})", R"([])", R"("s")",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(json::Decode<Outer>(b).has_value());
  }

  // Null leaves every member at its default. The only exception is raw, which records the literal
  // text "null".
  auto r = json::Decode<Outer>(
      R"({"text":null,"flag":null,"count":null,"inner":null,"tags":null,"items":null,"raw":null})");
  ASSERT_TRUE(r.has_value());
  Outer want;
  want.raw.text = "null";
  EXPECT_EQ(*r, want);

  // A top-level null decodes to a default Outer rather than an error.
  auto top_null = json::Decode<Outer>("null");
  ASSERT_TRUE(top_null.has_value());
  EXPECT_EQ(*top_null, Outer{});
}

// The raw member keeps the value's compact rewritten form, escaping '<' as the writer does. A
// present zero in "maybe" is read as present.
TEST(JsonRead, RawKeepsCompactText) {
  auto r = json::Decode<Outer>(R"({"raw": { "a" : [ 1 , "x<" ] }, "inner": {"n": 3, "maybe": 0}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->raw.text, R"({"a":[1,"x\u003c"]})");
  ASSERT_TRUE(r->inner.has_value());
  EXPECT_EQ(r->inner->maybe, std::optional<int64_t>(0));
}

// A raw member goes through the writer and is read again by the handler: a number that was not
// an integer must still not be one, or 1.0 and 1e3 would slip past the strict int64 rule.
TEST(JsonRead, RawKeepsNonIntegersApartFromIntegers) {
  // In the rewrite, 1.0 keeps its ".0", 1e3 becomes 1000.0, and -0.0 stays -0.0. 1E21 takes the
  // lower-case e+ form. 9223372036854775808 fits in 64 bits unsigned, so it stays an integer
  // literal.
  auto r = json::Decode<Outer>(
      R"({"raw":{"a":1.0,"b":1e3,"c":-0.0,"d":1.5,"e":12,"f":1E21,"g":9223372036854775808,"h":-2e-7}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->raw.text,
            R"({"a":1.0,"b":1000.0,"c":-0.0,"d":1.5,"e":12,"f":1e+21,"g":9223372036854775808,"h":-2e-7})");
  struct Case {
    const char* raw;
    bool ok;
  };
  // Each raw object is then decoded as an Outer itself. Only the plain integer 7 reaches count.
  // 9223372036854775808 fails as out of int64 range, and the rest fail as non-integers.
  const Case cases[] = {
      {R"({"raw":{"count":1.0}})", false},
      {R"({"raw":{"count":1e3}})", false},
      {R"({"raw":{"count":-0.0}})", false},
      {R"({"raw":{"count":9223372036854775808}})", false},
      {R"({"raw":{"count":7}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto outer = json::Decode<Outer>(c.raw);
    ASSERT_TRUE(outer.has_value());
    EXPECT_EQ(json::Decode<Outer>(outer->raw.text).has_value(), c.ok) << outer->raw.text;
  }
}

// What simdjson refuses but the wire reads is read: invalid UTF-8 and unpaired surrogate escapes
// inside strings become U+FFFD, numbers beyond 64 bits fail only the member reading one.
TEST(JsonRead, TextBeyondStrictJsonIsRead) {
  struct Case {
    std::string name;
    std::string in;
    bool ok;
    Outer want;
  };
  // The UTF-8 bytes of U+FFFD, the replacement for every unreadable character below.
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {"invalid byte in a string", "{\"text\":\"a\xff" "b\"}", true, {.text = "a" + fffd + "b"}},
      {"truncated sequence in a string", "{\"text\":\"\xe2\x82\"}", true, {.text = fffd + fffd}},
      {"invalid byte in a member name", "{\"x\xff\":1,\"text\":\"t\"}", true, {.text = "t"}},
      {"lone high surrogate", R"({"text":"a\ud83d"})", true, {.text = "a" + fffd}},
      {"lone low surrogate", R"({"text":"\ude00x"})", true, {.text = fffd + "x"}},
      {"high surrogate before another escape", R"({"text":"\ud83d\u0041"})", true, {.text = fffd + "A"}},
      {"two high surrogates", R"({"text":"\ud83d\ud83d\ude00"})", true, {.text = fffd + "\xf0\x9f\x98\x80"}},
      {"escaped backslash is not an escape", "{\"text\":\"\\\\ud800\",\"tags\":[\"\xff\"]}", true,
       {.text = "\\ud800", .tags = {fffd}}},
      {"integer beyond 64 bits in an unknown member", R"({"other":18446744073709551616,"text":"t"})", true,
       {.text = "t"}},
      {"huge exponent in an unknown member", R"({"other":[1e400,-1e400],"text":"t"})", true, {.text = "t"}},
      {"integer beyond 64 bits for an int64", R"({"count":18446744073709551616})", false, {}},
      {"integer below int64 for an int64", R"({"count":-9223372036854775809})", false, {}},
      {"huge exponent for an int64", R"({"count":1e400})", false, {}},
      {"raw keeps a wide integer as a non-integer", R"({"raw":[18446744073709551616,-100000000000000000000000]})",
       true, {.raw = {"[18446744073709551616.0,-1e+23]"}}},
      {"leading zero is still refused", R"({"count":01})", false, {}},
      {"bare fraction is still refused", R"({"count":1.})", false, {}},
      {"control byte in a string is still refused", "{\"text\":\"a\x01\"}", false, {}},
      {"bad escape is still refused", R"({"text":"\x"})", false, {}},
      {"invalid byte outside strings is still refused", "{\"text\":\"a\"}\xff", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json::Decode<Outer>(c.in);
    // The error message is streamed only on failure, where r.error() exists.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    }
  }
}

// Covers empty text, an unclosed object, a missing value, a trailing comma, a partial literal, and
// content after the value.
TEST(JsonRead, MalformedTextIsAnError) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1}}"}) {
    SCOPED_TRACE(bad);
    auto r = json::Decode<Outer>(bad);
    EXPECT_FALSE(r.has_value());
  }
}

// 100000 nested arrays, far past the nesting limit: parsing must fail instead of descending that
// deep.
TEST(JsonRead, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(json::ParseWithThreadParser(deep).has_value());
}

// The nesting limit is the same whatever the innermost container holds: simdjson by itself
// reads one level more when it is empty than when it holds a value.
TEST(JsonRead, NestingLimitIsTheSameForEveryInnermostContainer) {
  struct Shape {
    const char* name;
    std::string open, inner, close;  // one level's brackets, and what the innermost holds
  };
  const Shape shapes[] = {
      {"empty arrays", "[", "", "]"},
      {"arrays around a number", "[", "1", "]"},
      {"arrays around an empty object", "[", "{}", "]"},
      {"arrays around a string of brackets", "[", R"("[[{\"]]")", "]"},
      {"objects around an empty object", R"({"a":)", "{}", "}"},
      {"objects around a value", R"({"a":)", R"({"b":true})", "}"},
      {"arrays around invalid UTF-8 (read after a rewrite)", "[", "\"\xff\"", "]"},
  };
  // Depths are checked just below, at, and just past this limit.
  const size_t limit = json::Parser::kMaxDepth;
  for (const Shape& shape : shapes) {
    // The innermost container, when it is one, counts as a level of its own.
    const size_t inner_levels = shape.inner.starts_with("{") ? 1 : 0;
    // 1023 and 2000 add two fixed depths on either side of the limit.
    for (size_t levels : {size_t{1023}, limit, limit + 1, size_t{2000}}) {
      // When the innermost value is itself an object, it counts as one level. One fewer outer
      // bracket is then used, keeping the total at "levels": for "{}" and 2000 levels, 1999 outer
      // brackets wrap it.
      const size_t outer = levels - inner_levels;
      std::string text;
      for (size_t i = 0; i < outer; ++i) text += shape.open;
      text += shape.inner;
      for (size_t i = 0; i < outer; ++i) text += shape.close;
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(levels) + " levels");
      // The counted depth must agree with the intended one before the parse result means anything.
      ASSERT_EQ(json::NestingDepth(text), levels);
      json::Parser parser;
      auto parsed = parser.Parse(text);
      EXPECT_EQ(parsed.has_value(), levels <= limit) << (parsed ? "" : parsed.error().message());
      // LastWasTooDeep must be set exactly when the depth is over the limit, not on other
      // failures.
      EXPECT_EQ(parser.LastWasTooDeep(), levels > limit);
      if (parsed) {
        // Read whole, down to the innermost of the outer containers.
        json::Element e = *parsed;
        // Steps down outer-1 times through element 0 or key "a". get(e) stores each child back
        // into e, leaving e on the innermost outer container.
        for (size_t i = 1; i < outer; ++i) {
          ASSERT_EQ((e.is_array() ? e.get_array().at(0) : e.get_object().at_key("a")).get(e), simdjson::SUCCESS);
        }
        // The invalid byte is expected back as U+FFFD, as the text was rewritten before parsing.
        const std::string inner = shape.inner == "\"\xff\"" ? "\"\xef\xbf\xbd\"" : shape.inner;
        EXPECT_EQ(json::ElementToString(e), shape.open + inner + shape.close);
      }
    }
  }
}

// A document read past simdjson's own limit stays readable until the parser's next parse, and
// the parser reads ordinary text after it.
TEST(JsonRead, ADocumentAtTheNestingLimitLivesUntilTheNextParse) {
  json::Parser parser;
  // Exactly kMaxDepth arrays around a 7: the deepest text the parser accepts.
  const std::string deep = std::string(json::Parser::kMaxDepth, '[') + "7" + std::string(json::Parser::kMaxDepth, ']');
  auto first = parser.Parse(deep);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(json::ElementToString(*first), deep);
  // The same parser is reused on ordinary text after the deep document.
  auto second = parser.Parse(R"({"a":[1,2]})");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(json::ElementToString(*second), R"({"a":[1,2]})");
}

// ReadValue copies the parsed element into a generic Value. Writing it again sorts "a" before "b"
// and keeps integers apart from 2.5.
TEST(JsonRead, ValueRoundTrip) {
  auto e = json::ParseWithThreadParser(R"({"b":[1,-2,2.5,true,null,"s"],"a":{}})");
  ASSERT_TRUE(e.has_value());
  json::Value v;
  ASSERT_TRUE(json::ReadValue(*e, v));
  EXPECT_EQ(json::ToString(v), R"({"a":{},"b":[1,-2,2.5,true,null,"s"]})");
}

}  // namespace

// ---- Field lists ----

// Outer again, stated as a field list: writing and reading must come out as the hand-written
// writer and the Mapper give them, member for member.
struct ListedInner {
  int64_t n = 0;
  std::optional<int64_t> maybe;
  bool operator==(const ListedInner&) const = default;
};
// The return type alone carries the field list. "n" has no Omit, so it is always written, like
// Member. "maybe" is left out when empty, like OptMember.
auto JsonFields(const ListedInner&) -> json::Fields<json::Field<"n", &ListedInner::n>,
                                                    json::Field<"maybe", &ListedInner::maybe, json::Omit::kEmpty>>;

// Mirrors Outer field for field but has no raw member, so raw plays no part in the comparisons
// below.
struct ListedOuter {
  std::string text;
  bool flag = false;
  int64_t count = 0;
  std::optional<ListedInner> inner;
  std::vector<std::string> tags;
  std::optional<std::vector<ListedInner>> items;
  bool operator==(const ListedOuter&) const = default;
};
// Omit::kEmpty matches the OptMember fields of Outer. "items" has none, so an absent list is
// written as null, as Member does.
auto JsonFields(const ListedOuter&) -> json::Fields<
    json::Field<"text", &ListedOuter::text, json::Omit::kEmpty>,
    json::Field<"flag", &ListedOuter::flag, json::Omit::kEmpty>,
    json::Field<"count", &ListedOuter::count, json::Omit::kEmpty>,
    json::Field<"inner", &ListedOuter::inner, json::Omit::kEmpty>,
    json::Field<"tags", &ListedOuter::tags, json::Omit::kEmpty>,
    json::Field<"items", &ListedOuter::items>>;

Inner ToInner(const ListedInner& l) { return {l.n, l.maybe}; }

// Converts a listed record into the hand-written one, so both outputs can be compared through the
// same Outer. raw stays empty.
Outer ToOuter(const ListedOuter& l) {
  Outer o;
  o.text = l.text;
  o.flag = l.flag;
  o.count = l.count;
  if (l.inner) o.inner = ToInner(*l.inner);
  o.tags = l.tags;
  // emplace makes the list present even with no elements, keeping an empty list apart from an
  // absent one.
  if (l.items) {
    o.items.emplace();
    for (const auto& i : *l.items) o.items->push_back(ToInner(i));
  }
  return o;
}

TEST(JsonFields, WriteAsTheHandWrittenWriter) {
  // Includes characters that need escaping, an invalid UTF-8 byte, and list items with and without
  // "maybe", so each writing path is exercised.
  ListedOuter full{"t<&>", true, -3, ListedInner{0, 0}, {"a", "\xff"}, std::vector<ListedInner>{{1, {}}, {2, 5}}};
  const ListedOuter values[] = {
      {},
      full,
      {.inner = ListedInner{}, .items = std::vector<ListedInner>{}},
      {.count = std::numeric_limits<int64_t>::min()},
      {.count = std::numeric_limits<int64_t>::max()},
  };
  for (const ListedOuter& v : values) {
    // The expected text comes from the hand-written ToJson applied to the converted record.
    const std::string want = json::ToString(ToOuter(v));
    SCOPED_TRACE(want);
    EXPECT_EQ(json::ToString(v), want);
    EXPECT_EQ(json::ToIndentedString(v), json::ToIndentedString(ToOuter(v)));
  }
}

// Every reading rule, through both readers: exact and folded names, several members for one
// field in text order, null, wrong types anywhere, unknown and many members, non-objects.
TEST(JsonFields, ReadAsTheMapper) {
  std::string many = "{";
  for (int i = 0; i < 30; ++i) many += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The inputs cover last-wins order, folding, null after each kind, merging records, wrong types,
  // and int64 limits. They also include a lone Kelvin-sign name that matches no field, and
  // top-level non-objects.
  const std::string inputs[] = {
      R"({"text":"a","text":"b"})",
      R"({"text":"exact","TEXT":"folded"})",
      R"({"TEXT":"folded","text":"exact","Flag":true,"unknown":{"x":[1]}})",
      R"({"text":"a","text":null})",
      R"({"inner":{"n":1},"inner":null})",
      R"({"tags":["a"],"TAGS":null})",
      R"({"inner":{"n":1},"Inner":{"maybe":2}})",
      R"({"inner":{"N":1,"n":2,"MAYBE":null}})",
      R"({"text":5,"text":"b"})",
      R"({"count":1,"Count":1.5})",
      R"({"count":9223372036854775808})",
      R"({"count":1e3})",
      "{\"tag\xc5\xbf\":[\"x\"]}",
      "{\"\xe2\x84\xaa\":1,\"COUNT\":2}",
      "{\"t\xc3\xa9xt\":\"x\"}",
      R"({"items":[{"n":1},null,{"maybe":3}],"ITEMS":[{"n":4}]})",
      R"({"items":[{"n":"1"}]})",
      R"({"items":null,"inner":[]})",
      R"({"text":null,"flag":null,"count":null,"inner":null,"tags":null,"items":null})",
      many + R"("text":"first","Text":"second"})",
      many + R"("TEXT":"only"})",
      many + R"("text":5})",
      "{}", "null", "[]", R"("s")", "7",
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    auto mapped = json::Decode<Outer>(in);
    auto listed = json::Decode<ListedOuter>(in);
    // Both readers must succeed or fail together. On failure, their error messages must also
    // agree.
    ASSERT_EQ(listed.has_value(), mapped.has_value());
    if (listed) {
      EXPECT_EQ(ToOuter(*listed), *mapped);
    } else {
      EXPECT_EQ(listed.error().message(), mapped.error().message());
    }
  }
}

// A one-field holder, giving Field a member pointer to name.
struct Named {
  int64_t v = 0;
};

// Reads the quoted key that Field builds from its template name string.
template <json::FieldName Name>
std::string QuotedKeyOf() {
  return std::string(json::Field<Name, &Named::v>::quoted_key);
}

TEST(JsonFields, NamesAreEscapedAsStringsAre) {
  struct Case {
    std::string name;
    std::string got;
  };
  const Case cases[] = {
      {"plain", QuotedKeyOf<"plain">()},
      {"a<b>&c", QuotedKeyOf<"a<b>&c">()},
      {"q\"b\\s", QuotedKeyOf<"q\"b\\s">()},
      {"t\tn\nc\x01", QuotedKeyOf<"t\tn\nc\x01">()},
      {"", QuotedKeyOf<"">()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    // The expected key is the name quoted by the ordinary string writer, followed by ':'. Field
    // names thus get the same escapes as string values.
    json::AppendQuoted(want, c.name);
    EXPECT_EQ(c.got, want + ":");
  }
}
