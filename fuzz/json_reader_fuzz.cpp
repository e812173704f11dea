// Arbitrary bytes through the JSON reader into every record the daemon decodes, and what was
// decoded back through the writer: nothing may crash, and whatever the writer produces must parse.
// A raw member is decoded later from its kept text, so decoding that text must give what decoding
// the member in place gives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"

namespace {

template <class T>
void DecodeAndRewrite(std::string_view input) {
  auto decoded = json::Decode<T>(input);
  if (!decoded) return;
  // Read back with the daemon's own reader: the wire form of a double beyond 2^64 is an integer
  // literal that only its fallback reads.
  json::Parser parser;
  std::string written = json::ToString(*decoded);
  if (!parser.Parse(written)) std::abort();
  std::string indented = json::ToIndentedString(*decoded);
  if (!parser.Parse(indented)) std::abort();
}

// The params of a request, decoded in place and from the raw text the request keeps of them.
void RawParamsDecodeAlike(std::string_view input) {
  json::Parser parser;
  auto root = parser.Parse(input);
  if (!root) return;
  protocol::JSONRPCRequest request;
  if (!json::ReadValue(*root, request)) return;
  json::Mapper envelope(*root);
  auto params = envelope.Find("params");
  if (!params || params->is_null()) return;
  protocol::VoiceTranscriptParams in_place;
  const bool in_place_ok = json::ReadValue(*params, in_place);
  auto from_text = json::Decode<protocol::VoiceTranscriptParams>(request.params.text);
  if (from_text.has_value() != in_place_ok) std::abort();
  if (in_place_ok && !(*from_text == in_place)) std::abort();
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
  RawParamsDecodeAlike(input);
  return 0;
}
