// Arbitrary bytes through the JSON reader into every record the daemon decodes, and what was
// decoded back through the writer: nothing may crash, and whatever the writer produces must parse.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"
#include "protocol/protocol.h"

namespace {

template <class T>
void DecodeAndRewrite(std::string_view input) {
  auto decoded = json::Decode<T>(input);
  if (!decoded) return;
  std::string written = json::ToString(*decoded);
  simdjson::dom::parser parser;
  if (parser.parse(written.data(), written.size(), true).error() != simdjson::SUCCESS) std::abort();
  std::string indented = json::ToIndentedString(*decoded);
  if (parser.parse(indented.data(), indented.size(), true).error() != simdjson::SUCCESS) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  DecodeAndRewrite<json::Value>(input);
  DecodeAndRewrite<protocol::JSONRPCRequest>(input);
  DecodeAndRewrite<protocol::VoiceTranscriptParams>(input);
  DecodeAndRewrite<protocol::HostApplyResult>(input);
  DecodeAndRewrite<protocol::HostReadFileResult>(input);
  DecodeAndRewrite<protocol::HostGetDocumentSymbolsResult>(input);
  DecodeAndRewrite<protocol::HostWorkspaceSymbolSearchResult>(input);
  DecodeAndRewrite<protocol::VoiceTranscriptCompletion>(input);
  return 0;
}
