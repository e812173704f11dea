// The daemon's inbound methods, `ping` and `voice.transcript`, and the generic parameter
// decoder they share. The transcript handler only translates: the work is done by whatever
// VoiceTranscriptService it was made over.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/transcript_service.h"
#include "wire/rpc/server.h"

namespace rpc {

// Reads a request's raw params into P. Missing or blank params give the empty record, as does
// null; anything the reader refuses gives the "Invalid params" error object (the reader's own
// text is not sent, and nothing is logged).
template <class P>
std::expected<P, protocol::JSONRPCErrorObject> DecodeParams(const json::RawJson& raw);

Handler NewPingHandler();

// The service must outlive the handler.
Handler NewVoiceTranscriptHandler(interfaces::VoiceTranscriptService& service);
// The transcript handler's answer-now entry: what the service can carry out at once (its
// TryAcceptTranscriptNow), answered exactly as the handler would; params that do not read are
// answered "Invalid params" at once too. Declines everything else, leaving the task the
// service's AcceptTranscript on the params already read.
TryHandler NewVoiceTranscriptTryNow(interfaces::VoiceTranscriptService& service);

// The rows of the method table, in registration order: "ping" (Quick), then
// "voice.transcript" (with its TryNow).
std::vector<HandlerDefinition> BuildHandlers(interfaces::VoiceTranscriptService& service);

// ---- implementation ----

namespace detail {
bool IsBlankParams(std::string_view raw);
}

template <class P>
std::expected<P, protocol::JSONRPCErrorObject> DecodeParams(const json::RawJson& raw) {
  if (detail::IsBlankParams(raw.text)) return P{};
  auto decoded = json::Decode<P>(raw.text);
  if (!decoded) return std::unexpected(NewInvalidParamsError());
  return std::move(*decoded);
}

}  // namespace rpc
