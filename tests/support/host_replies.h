// Small pieces the end-to-end tests share when they speak for the host: a JSON string literal
// and the editor's selection for building lines, and the host's report on a batch of directives
// it applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/scripted_host_peer.h"

namespace testsupport {

inline std::string Quoted(std::string_view s) { return json::ToString(std::string(s)); }

// The request members that give the editor's selection.
inline std::string Selection(int64_t sl, int64_t sc, int64_t el, int64_t ec) {
  return R"(,"activeSelection":{"startLine":)" + std::to_string(sl) + R"(,"startChar":)" + std::to_string(sc) +
         R"(,"endLine":)" + std::to_string(el) + R"(,"endChar":)" + std::to_string(ec) + "}";
}

// The host's report on a batch: "ok" for every directive it carries.
inline HostReply ApplyAllOk(const RecordedRequest& r) {
  auto params = json::Decode<protocol::HostApplyParams>(r.params);
  size_t n = params && params->directives ? params->directives->size() : 0;
  std::string items;
  for (size_t i = 0; i < n; ++i) items += std::string(i ? "," : "") + R"({"status":"ok"})";
  return HostReply::Result(R"({"items":[)" + items + "]}");
}

}  // namespace testsupport
