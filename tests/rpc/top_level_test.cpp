// The reading of a line's top-level id and method while its bytes pass: ids of every type, names
// under another spelling, nesting, strings holding brackets and quotes, lines cut off, and lines
// far longer than anything kept. Every line is read whole and again in pieces of every size up
// to a few bytes, which must make no difference.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "wire/rpc/top_level.h"

namespace {

using rpc::TopLevelScan;
using Shape = TopLevelScan::Shape;

// Everything one scan reports, in the order each row's want lists it; the defaulted equality makes
// EXPECT_EQ fail on a difference in any field, so one check covers all five.
struct Seen {
  Shape shape;
  bool has_id;
  // The id's text exactly as written, quotes and escapes included; empty when the scan holds no
  // text for it, which the rows show happens while has_id stays true for a cut, non-scalar,
  // malformed or over-long id.
  std::optional<std::string> id;
  bool has_method;
  // False for any line that ends cut off or whose grammar breaks, and for arrays, non-objects and
  // blanks.
  bool whole;
  bool operator==(const Seen&) const = default;
};

// Feeds the line in consecutive pieces of piece bytes, the last one shorter when the size is no
// multiple; piece must be above zero, as at never advances otherwise. A piece longer than the line
// gives a single Feed. The id is copied into an owned string so Seen holds it by value.
Seen Scan(const std::string& line, size_t piece) {
  TopLevelScan scan;
  for (size_t at = 0; at < line.size(); at += piece) scan.Feed(std::string_view(line).substr(at, piece));
  std::optional<std::string> id;
  if (auto text = scan.IdText()) id = std::string(*text);
  return Seen{scan.shape(), scan.HasId(), id, scan.HasMethod(), scan.ReadWhole()};
}

// Wraps inner in depth opening and depth closing brackets, e.g. Nested(2, "x") is "[[x]]".
std::string Nested(size_t depth, std::string inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(TopLevelScan, ReadsTheTopLevelIdAndMethodOfAnyLine) {
  struct Row {
    const char* name;
    std::string line;
    Seen want;
  };
  // Three MiB inside one string value, so the id after it is only found if the scan steps over the
  // string rather than keeping it.
  const std::string big(3 * 1024 * 1024, 'x');
  // Rows cover these rules: only top-level keys count, so an id or method nested in result or
  // params is ignored; names match in any case and after their escapes are resolved; the last of
  // repeated keys wins, and a null method means no method; a cut or broken line stops the reading
  // but keeps what was read before it. The cut-off deep row takes the first 100000 bytes of
  // Nested(100000, ""), which are all opening brackets.
  const Row rows[] = {
      {"integer id request", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", {Shape::kObject, true, "7", true, true}},
      {"string id", R"({"id":"a","method":"ping"})", {Shape::kObject, true, R"("a")", true, true}},
      {"string id with escapes kept as written", R"({"id":"q\"\\\u00e9<","method":"m"})",
       {Shape::kObject, true, R"("q\"\\\u00e9<")", true, true}},
      {"string id with brackets and a comma", R"({"id":"]},{","method":"m"})",
       {Shape::kObject, true, R"("]},{")", true, true}},
      {"fraction", R"({"id":1.5,"method":"m"})", {Shape::kObject, true, "1.5", true, true}},
      {"beyond int64", R"({"id":9223372036854775808,"method":"m"})",
       {Shape::kObject, true, "9223372036854775808", true, true}},
      {"exponent", R"({"id":-1E+3,"method":"m"})", {Shape::kObject, true, "-1E+3", true, true}},
      {"null id", R"({"id":null,"method":"m"})", {Shape::kObject, true, "null", true, true}},
      {"no id: a notification", R"({"method":"$/cancelRequest","params":{"id":0}})",
       {Shape::kObject, false, std::nullopt, true, true}},
      {"reply", R"({"jsonrpc":"2.0","id":3,"result":{"method":"x","id":9}})",
       {Shape::kObject, true, "3", false, true}},
      {"null method is a reply", R"({"id":3,"method":null,"result":1})", {Shape::kObject, true, "3", false, true}},
      {"names under another spelling", R"({"ID":4,"Method":"m"})", {Shape::kObject, true, "4", true, true}},
      {"names written with escapes", R"({"\u0069d":5,"\u004Dethod":"m"})", {Shape::kObject, true, "5", true, true}},
      {"longer and shorter names are others", R"({"idx":1,"i":2,"methods":"m","":3})",
       {Shape::kObject, false, std::nullopt, false, true}},
      {"the last id counts", R"({"id":1,"id":"two"})", {Shape::kObject, true, R"("two")", false, true}},
      {"a later null method counts", R"({"method":"m","method":null,"id":1})",
       {Shape::kObject, true, "1", false, true}},
      {"blanks everywhere", " \t{ \"id\" : 8 , \"method\" : \"m\" } ", {Shape::kObject, true, "8", true, true}},
      {"id after a deep value", R"({"result":)" + Nested(100000, R"("]\"[")") + R"(,"id":9})",
       {Shape::kObject, true, "9", false, true}},
      {"id before a deep value, cut off", R"({"id":9,"result":)" + Nested(100000, "") .substr(0, 100000),
       {Shape::kObject, true, "9", false, false}},
      {"id after a long string", R"({"result":{"text":")" + big + R"("},"id":10})",
       {Shape::kObject, true, "10", false, true}},
      {"cut inside the id string", R"({"method":"m","id":"abc)", {Shape::kObject, true, std::nullopt, true, false}},
      {"cut right after a number", R"({"id":12)", {Shape::kObject, true, std::nullopt, false, false}},
      {"cut inside the method", R"({"id":1,"method":"pi)", {Shape::kObject, true, "1", true, false}},
      {"object id", R"({"id":{"a":1},"method":"m"})", {Shape::kObject, true, std::nullopt, true, true}},
      {"boolean id", R"({"id":true,"method":"m"})", {Shape::kObject, true, std::nullopt, true, true}},
      {"malformed number id", R"({"id":01,"method":"m"})", {Shape::kObject, true, std::nullopt, true, true}},
      {"id with a raw control byte", "{\"id\":\"a\tb\",\"method\":\"m\"}",
       {Shape::kObject, true, std::nullopt, true, true}},
      {"id with invalid UTF-8", "{\"id\":\"a\xff\",\"method\":\"m\"}",
       {Shape::kObject, true, std::nullopt, true, true}},
      {"id with a bad escape", R"({"id":"a\x","method":"m"})", {Shape::kObject, true, std::nullopt, true, true}},
      {"id longer than is kept", R"({"id":")" + std::string(TopLevelScan::kMaxKeptId, 'i') + R"(","method":"m"})",
       {Shape::kObject, true, std::nullopt, true, true}},
      {"broken grammar stops the reading", R"({"id":1 "method":"m"})", {Shape::kObject, true, "1", false, false}},
      {"array", R"([{"id":1,"method":"m"}])", {Shape::kArray, false, std::nullopt, false, false}},
      {"not an object", R"("id")", {Shape::kOther, false, std::nullopt, false, false}},
      {"blank", "   ", {Shape::kNone, false, std::nullopt, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One Feed holding the whole line, the reading every split must match.
    EXPECT_EQ(Scan(row.line, row.line.size() + 1), row.want);
    // Small pieces split names, escapes, numbers and multi-byte sequences at every boundary; one
    // byte at a time on the 3 MiB row means millions of Feed calls.
    for (size_t piece : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(Scan(row.line, piece), row.want);
    }
  }
}

// IdNumber accepts id text only when it names an integer in int64 range: integral forms such as
// 7.0 and 7e0 count, as does a quoted decimal such as "7", but not a leading zero, 7.5, words,
// null, empty text, or one past INT64_MAX.
TEST(TopLevelScan, IdNumberMatchesTheDaemonsIntegerIds) {
  const std::pair<std::string, std::optional<int64_t>> rows[] = {
      {"7", 7},
      {"-7", -7},
      {"7.0", 7},
      {"7e0", 7},
      {R"("7")", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"7.5", std::nullopt},
      {R"("seven")", std::nullopt},
      {R"("07")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rpc::IdNumber(text), want);
  }
}

}  // namespace
