/*
 * Parses each input line in place and maps its members into an Envelope, then moves a reply's raw
 * result text and error object out of it for the waiting request.
 */
#include "rpc/reply.h"

namespace rpc {

bool FromJson(json::Element e, Envelope& r) {
  json::Mapper m(e);
  m.Map("jsonrpc", r.jsonrpc)
      .Map("id", r.id)
      .Map("method", r.method)
      .Map("params", r.params)
      .Map("result", r.result)
      .Map("error", r.error);
  return m.ok();
}

errors::Result<Envelope> LineDecoder::Read(std::string_view padded_line) {
  auto parsed = parser_.ParsePadded(padded_line);
  // A parse failure is passed on unchanged, so the logged reason is the parser's own.
  if (!parsed) return std::unexpected(parsed.error());
  Envelope env;
  // Mapper keeps no detail; the reader's verdict is the shape.
  if (!json::ReadValue(*parsed, env)) return errors::Fail("json: value does not match the expected shape");
  return env;
}

InboundResponse LineDecoder::TakeReply(Envelope& envelope) {
  return InboundResponse{std::move(envelope.result.text), std::move(envelope.error)};
}

std::string ResultText(InboundResponse& reply) { return std::move(reply.result); }

}  // namespace rpc
