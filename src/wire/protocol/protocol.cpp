// The protocol records' writing and reading go by their field lists (protocol.h); what is left
// here is the one message written without a record of its own.
#include "wire/protocol/protocol.h"

namespace protocol {

std::string WriteErrorResponse(std::optional<int64_t> id, const JSONRPCErrorObject& error) {
  json::Writer w;
  w.BeginObject();
  w.Member<"jsonrpc">(std::string_view(kJsonRpcVersion));
  w.Member<"id">(id);  // null when unknown
  w.Member<"error">(error);
  w.EndObject();
  return w.Take();
}

}  // namespace protocol
