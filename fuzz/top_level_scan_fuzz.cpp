// Arbitrary bytes as a line whose top-level id and method are read while its bytes pass. Nothing
// may crash; what is read may not depend on how the line was cut into pieces; an id that is kept
// must be one JSON value the daemon can write back as it is (a string, a number or null), and a
// line that parses whole must give the id the parser gives.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.h"
#include "wire/rpc/top_level.h"

namespace {

struct Seen {
  rpc::TopLevelScan::Shape shape;
  bool has_id;
  std::optional<std::string> id;
  bool has_method;
  bool whole;
  bool operator==(const Seen&) const = default;
};

Seen Scan(std::string_view line, size_t piece) {
  rpc::TopLevelScan scan;
  for (size_t i = 0; i < line.size(); i += piece) scan.Feed(line.substr(i, piece));
  std::optional<std::string> id;
  if (auto text = scan.IdText()) id = std::string(*text);
  return Seen{scan.shape(), scan.HasId(), id, scan.HasMethod(), scan.ReadWhole()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const Seen whole = Scan(line, line.size() + 1);
  for (size_t piece : {1u, 3u, 64u}) {
    if (!(Scan(line, piece) == whole)) std::abort();
  }
  if (!whole.id) return 0;
  // The kept id alone is one JSON string, number or null.
  auto parsed = json::ParseWithThreadParser(*whole.id);
  if (!parsed) std::abort();
  using Type = simdjson::dom::element_type;
  const Type type = parsed->type();
  if (type == Type::ARRAY || type == Type::OBJECT || type == Type::BOOL) std::abort();
  if (type != Type::STRING) return 0;
  const std::string kept = std::string(std::string_view(*parsed));
  // A line the parser reads whole has the same string id there.
  json::Parser parser;
  auto document = parser.Parse(line);
  if (!document || !document->is_object()) return 0;
  std::optional<json::Element> id = json::Mapper(*document).Find("id");
  if (!id || !id->is_string() || std::string_view(*id) != kept) std::abort();
  return 0;
}
