// Reading the lines the host sends: the read loop's first reading of every line (request or
// reply), and the waiting outbound request's reading of the reply's result into its record.
// Kept apart from the server so that the decode benchmark runs exactly this code.
//
// A line is parsed once. A reply's parsed document travels with the reply to the request
// waiting for it, which reads its result record straight from that document; the parser (with
// the buffers it has grown) then goes back to a pool for a later line. ParserPool's lock is
// taken alone, never with another held.
#pragma once

#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"

namespace rpc {

// Parsers kept for reuse: simdjson sizes a parser's buffers to the largest line it has read, and
// sizing them afresh for every reply costs more than the parse.
class ParserPool : public std::enable_shared_from_this<ParserPool> {
 public:
  // One parser, given back to its pool when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) = default;
    Lease& operator=(Lease&& other) {
      Release();
      pool_ = std::move(other.pool_);
      parser_ = std::move(other.parser_);
      return *this;
    }
    ~Lease() { Release(); }
    explicit operator bool() const { return parser_ != nullptr; }
    json::Parser& operator*() const { return *parser_; }
    json::Parser* operator->() const { return parser_.get(); }

   private:
    friend class ParserPool;
    Lease(std::shared_ptr<ParserPool> pool, std::unique_ptr<json::Parser> parser)
        : pool_(std::move(pool)), parser_(std::move(parser)) {}
    void Release();
    std::shared_ptr<ParserPool> pool_;
    std::unique_ptr<json::Parser> parser_;
  };

  Lease Take();

 private:
  void Give(std::unique_ptr<json::Parser> parser);
  // More idle parsers than replies ever read at once would only hold memory.
  static constexpr size_t kMaxIdle = 4;
  std::mutex mu_;
  std::vector<std::unique_ptr<json::Parser>> idle_;  // guarded by mu_
};

// The id member as the first reading takes it. A request's id goes back in its reply as it came;
// only an integer, the form of the daemon's own ids, is read as a value here, and the decoder finds
// the exact text of any other in the line.
struct EnvelopeId {
  enum Kind : uint8_t { kAbsent, kNull, kInteger, kOther };
  Kind kind = kAbsent;
  int64_t value = 0;             // kInteger
  std::optional<json::Element> element;  // kOther: a string or a number beyond int64
};
// A string, a number or null; any other type makes the envelope unreadable.
bool FromJson(json::Element e, EnvelopeId& out);

// The method member as the first reading takes it: a string makes the line a request; null, or
// no member at all, a reply. The name lives in the line's document.
struct EnvelopeMethod {
  bool present = false;
  std::string_view name;
  void clear() { *this = {}; }  // null
};
bool FromJson(json::Element e, EnvelopeMethod& out);

// The first reading of every input line. A request has a method; anything else is a reply.
// A request's own members (jsonrpc, params) are read straight into the request the envelope is,
// and its method and id's text are set once the read loop knows the line for one,
// so that the read loop hands its handler the envelope as it stands: a ping moves no string.
struct Envelope : protocol::JSONRPCRequest {
  EnvelopeId read_id;
  EnvelopeMethod read_method;
  json::RawElement result;  // a reply's result; readable while the line's document lives
  std::optional<protocol::JSONRPCErrorObject> error;

  // Empties every member for the next line. A string keeps its room unless a long line grew
  // it: that room would stay taken for as long as the daemon runs.
  void Clear() {
    ClearKeepingSmallRoom(jsonrpc);
    ClearKeepingSmallRoom(id.text);
    ClearKeepingSmallRoom(method);
    ClearKeepingSmallRoom(params.text);
    read_id = {};
    read_method = {};
    result = {};
    error.reset();
  }
  static void ClearKeepingSmallRoom(std::string& s) {
    if (s.capacity() > 4096) std::string().swap(s); else s.clear();
  }
};
auto JsonFields(const Envelope&) -> json::Fields<
    json::Field<"jsonrpc", &Envelope::jsonrpc>,
    json::Field<"id", &Envelope::read_id>,
    json::Field<"method", &Envelope::read_method>,
    json::Field<"params", &Envelope::params>,
    json::Field<"result", &Envelope::result>,
    json::Field<"error", &Envelope::error>>;

// What the read loop hands to a waiting outbound request.
struct InboundResponse {
  ParserPool::Lease document;  // holds the document result lives in
  json::RawElement result;     // empty when the reply had no result member
  std::optional<protocol::JSONRPCErrorObject> errObj;
};

// The read loop's reader of lines. One thread uses it at a time.
class LineDecoder {
 public:
  LineDecoder();
  // Reads one line, which has simdjson's padding readable after it, into envelope (emptied
  // first: the read loop keeps one from line to line). The error is the reason logged for a line
  // that is dropped. The envelope's result is readable until the next Read.
  errors::Status Read(std::string_view padded_line, Envelope& envelope);
  // Whether the line last read parsed as a JSON array (a batch).
  bool LastWasArray() const { return last_ && last_->is_array(); }
  // Whether the line last read failed to parse only by nesting deeper than the parser goes.
  bool LastWasTooDeep() const { return !last_ && parser_ && parser_->LastWasTooDeep(); }
  // Moves a reply's result and error out of the envelope last read, together with the document
  // they live in, for the request waiting for it.
  InboundResponse TakeReply(Envelope& envelope);
  // The document of the line last read when it parsed (even if its envelope did not read), until
  // the next Read or TakeReply; else null.
  const json::Element* LastParsed() const { return last_ ? &*last_ : nullptr; }

 private:
  std::shared_ptr<ParserPool> pool_;
  ParserPool::Lease parser_;  // empty once handed over with a reply, until the next Read
  std::optional<json::Element> last_;  // lives in parser_'s document
};

// Sets out to the text a request's id goes back with in its reply: the id exactly as it stands
// in the line (a string or a number of any form), "null" for null, empty when the request has
// none (a notification). A string that is not valid UTF-8 is written afresh from its value
// instead. The usual id, a non-zero integer, has one JSON text, its decimal digits, written here
// straight into out; any other is found in the line (IdTextInLine).
std::string IdTextInLine(const EnvelopeId& id, std::string_view line);
inline void RequestIdText(const EnvelopeId& id, std::string_view line, std::string& out) {
  if (id.kind != EnvelopeId::kInteger || id.value == 0) {
    out = IdTextInLine(id, line);
    return;
  }
  char digits[24];
  out.clear();
  out.append(digits, std::to_chars(digits, digits + sizeof digits, id.value).ptr);
}

// The reply's result as raw JSON text: "null" for null, empty when the member was missing.
std::string ResultText(const InboundResponse& reply);

// Reads the reply's result as R; the reply carries no error object. A missing result fails as an
// empty text does, a null one gives the empty record.
template <class R>
errors::Result<R> ReadResult(const InboundResponse& reply) {
  if (!reply.result.element) return json::Decode<R>("");
  return json::DecodeElement<R>(*reply.result.element);
}

}  // namespace rpc
