// Small pieces the end-to-end tests share when they speak for the host: a JSON string literal
// and the editor's selection for building lines, the host's report on a batch of directives it
// applied, its read of a file from disk, and a daemon started against a host with no language
// services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/daemon_session.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/scripted_host_peer.h"

namespace testsupport {

inline std::string Quoted(std::string_view s) { return json::ToString(std::string(s)); }

// A JSON array of the texts, each quoted.
inline std::string QuotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Quoted(items[i]);
  return out + "]";
}

// The edit model's reply: the replacement and the import lines it needs.
inline std::string EditReply(std::string_view replacement, const std::vector<std::string>& imports) {
  return R"({"replacementText":)" + Quoted(replacement) + R"(,"importLines":)" + QuotedList(imports) + "}";
}

// The create model's plan: where the text goes, the text and the import lines it needs.
inline std::string CreateReply(std::string_view placement, int64_t line, std::string_view text,
                               const std::vector<std::string>& imports) {
  return R"({"placement":)" + Quoted(placement) + R"(,"line":)" + std::to_string(line) + R"(,"newText":)" +
         Quoted(text) + R"(,"importLines":)" + QuotedList(imports) + "}";
}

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

// The host's host.readFile: the file's bytes as they are on disk, or its "file not found" error.
inline HostReply ReadFromDisk(const RecordedRequest& r) {
  auto params = json::Decode<protocol::HostReadFileParams>(r.params);
  std::ifstream in(params ? params->path : "", std::ios::binary);
  if (!in) return HostReply::Error(-32000, "file not found");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return HostReply::Result(R"({"text":)" + Quoted(text) + "}");
}

// The daemon binary started against the model stand-in at model_url, its host one without
// language services (no workspace symbol, no document symbol) that applies every batch. Whether
// it started is the caller's to check (ok()); the host is scripted only when it did. A launcher,
// when given, is started with the binary as its argument.
inline std::unique_ptr<DaemonSession> StartWithPlainHost(const std::string& binary, const std::string& model_url,
                                                         const std::string& launcher = "") {
  auto daemon = launcher.empty()
                    ? std::make_unique<DaemonSession>(binary, std::vector<std::string>{}, StandInModelEnv(model_url))
                    : std::make_unique<DaemonSession>(launcher, std::vector<std::string>{binary},
                                                      StandInModelEnv(model_url));
  if (!daemon->ok()) return daemon;
  auto& h = daemon->host();
  h.Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
  h.Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
  h.Answer("host.applyDirectives", ApplyAllOk);
  return daemon;
}

}  // namespace testsupport
