// Small pieces the end-to-end tests share when they speak for the host: a JSON string literal
// for building lines, and the host's report on a batch of directives it applied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/scripted_host_peer.h"

namespace testsupport {

inline std::string Quoted(std::string_view s) { return json::ToString(std::string(s)); }

// The host's report on a batch: "ok" for every directive it carries.
inline HostReply ApplyAllOk(const RecordedRequest& r) {
  auto params = json::Decode<protocol::HostApplyParams>(r.params);
  size_t n = params && params->directives ? params->directives->size() : 0;
  std::string items;
  for (size_t i = 0; i < n; ++i) items += std::string(i ? "," : "") + R"({"status":"ok"})";
  return HostReply::Result(R"({"items":[)" + items + "]}");
}

}  // namespace testsupport
