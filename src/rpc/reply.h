// Reading the lines the host sends: the read loop's first reading of every line (request or
// reply), and the waiting outbound request's reading of the reply's result into its record.
// Kept apart from the server so that the decode benchmark runs exactly this code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "json/json.h"
#include "protocol/protocol.h"

namespace rpc {

// The first reading of every input line. A request has a method; anything else is a reply.
struct Envelope {
  std::string jsonrpc;
  std::optional<int64_t> id;
  std::optional<std::string> method;
  json::RawJson params;  // empty when missing, "null" for null
  json::RawJson result;  // likewise
  std::optional<protocol::JSONRPCErrorObject> error;
};

// What the read loop hands to a waiting outbound request.
struct InboundResponse {
  std::string result;  // raw JSON; empty when the reply had no result member
  std::optional<protocol::JSONRPCErrorObject> errObj;
};

// The read loop's reader of lines. One thread uses it at a time.
class LineDecoder {
 public:
  // Reads one line, which has simdjson's padding readable after it. The error is the reason
  // logged for a line that is dropped.
  errors::Result<Envelope> Read(std::string_view padded_line);
  // Moves a reply's result and error out of its envelope, for the request waiting for it.
  InboundResponse TakeReply(Envelope& envelope);

 private:
  json::Parser parser_;
};

// The reply's result as raw JSON text: "null" for null, empty when the member was missing.
std::string ResultText(InboundResponse& reply);

// Reads the reply's result as R; the reply carries no error object. A missing result fails, a
// null one gives the empty record.
template <class R>
errors::Result<R> ReadResult(InboundResponse& reply) {
  return json::Decode<R>(reply.result);
}

}  // namespace rpc
