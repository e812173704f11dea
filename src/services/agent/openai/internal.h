// The OpenAI client's response format, for the client itself and its tests; only they include
// this header. The records keep the interface's wire member names.
#pragma once

#include <optional>
#include <string>

#include "support/json/json.h"

namespace openai::internal {

struct namedJSONSchema {
  std::string name;
  bool strict = false;
  json::Object schema;  // written with its keys in ascending order at every level
};

struct responseFormat {
  std::string type;
  std::optional<namedJSONSchema> json_schema;  // left out when absent
};

void ToJson(json::Writer& w, const namedJSONSchema& s);
void ToJson(json::Writer& w, const responseFormat& f);

// The response format that carries schema; none when schema has no entries.
std::optional<responseFormat> chatResponseFormatFromSchema(const json::Object& schema);

}  // namespace openai::internal
