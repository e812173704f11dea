// The ping and voice.transcript handlers and their table. They keep no state: several run at
// once on request tasks (and the transcript's TryNow on the read loop), and the transcript
// service does its own serialising.
#include "wire/rpc/handlers.h"

#include <optional>
#include <string>
#include <utility>

#include "support/text/text.h"

namespace rpc {

namespace detail {
bool IsBlankParams(std::string_view raw) {
  // Unicode white space, as trimming means everywhere else; the reader would refuse the
  // characters that JSON does not count as white space.
  return text::IsBlank(raw);
}
}  // namespace detail

Handler NewPingHandler() {
  // The answer never changes; the read loop writes it for every ping, so it is made once.
  static const HandlerResult pong = HandlerResult::Constant(protocol::PingResult{protocol::kPong});
  return [](const protocol::JSONRPCRequest& request) -> HandlerReply {
    auto params = DecodeParams<protocol::PingParams>(request.params);
    if (!params) return HandlerReply{{}, params.error()};
    return HandlerReply{pong.Borrowed(), std::nullopt};
  };
}

namespace {

// The service's outcome as the wire answers it.
HandlerReply TranscriptReply(interfaces::TranscriptOutcome outcome) {
  if (!outcome.accepted) return HandlerReply{{}, NewInvalidParamsError()};
  if (outcome.completion.success) return HandlerReply{std::move(outcome.completion), std::nullopt};
  // The reason goes out as the service wrote it, surrounding blanks and all.
  std::string message = text::IsBlank(outcome.reason) ? std::string("voice.transcript failed")
                                                      : std::move(outcome.reason);
  return HandlerReply{{}, NewInternalError(std::move(message))};
}

}  // namespace

Handler NewVoiceTranscriptHandler(interfaces::VoiceTranscriptService& service) {
  return [svc = &service](const protocol::JSONRPCRequest& request) -> HandlerReply {
    auto params = DecodeParams<protocol::VoiceTranscriptParams>(request.params);
    if (!params) return HandlerReply{{}, params.error()};
    return TranscriptReply(svc->AcceptTranscript(*params));
  };
}

TryHandler NewVoiceTranscriptTryNow(interfaces::VoiceTranscriptService& service) {
  return [svc = &service](const protocol::JSONRPCRequest& request) -> TryNowReply {
    auto params = DecodeParams<protocol::VoiceTranscriptParams>(request.params);
    if (!params) return {HandlerReply{{}, params.error()}, nullptr};
    if (std::optional<interfaces::TranscriptOutcome> outcome = svc->TryAcceptTranscriptNow(*params)) {
      return {TranscriptReply(std::move(*outcome)), nullptr};
    }
    // The params are read already: the task goes on from them instead of reading them again.
    return {std::nullopt, [svc, p = std::move(*params)] { return TranscriptReply(svc->AcceptTranscript(p)); }};
  };
}

std::vector<HandlerDefinition> BuildHandlers(interfaces::VoiceTranscriptService& service) {
  std::vector<HandlerDefinition> rows;
  rows.push_back({protocol::kMethodPing, NewPingHandler(), /*Quick=*/true});
  rows.push_back({protocol::kMethodVoiceTranscript, NewVoiceTranscriptHandler(service), /*Quick=*/false,
                  NewVoiceTranscriptTryNow(service)});
  return rows;
}

}  // namespace rpc
