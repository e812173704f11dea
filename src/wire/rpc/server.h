// The daemon's JSON-RPC 2.0 connection to the host: one message per line in both directions.
//
// The server reads lines from its transport, runs every inbound request in a task of its own
// through the method table (Router), validates and writes each handler's result, and lets any
// thread send requests of its own to the host and wait for the matching reply. Through those
// outbound requests it is the ExtensionHost that the rest of the daemon talks to.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/errors/errors.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "wire/rpc/transport.h"

namespace rpc {

// Where the server's log lines go; an empty function logs nothing.
using LogFunc = std::function<void(std::string_view)>;

// JSON-RPC error codes. Parse errors are never sent (an unreadable line is logged and dropped),
// and every handler failure is -32000, not -32603. -32600 answers a request the daemon cannot
// take as a whole: a batch, or a line over the line limit.
inline constexpr int64_t codeParseError = -32700;
inline constexpr int64_t codeInvalidRequest = -32600;
inline constexpr int64_t codeMethodNotFound = -32601;
inline constexpr int64_t codeInvalidParams = -32602;
inline constexpr int64_t codeInternalError = -32000;

protocol::JSONRPCErrorObject NewParseError();
protocol::JSONRPCErrorObject NewMethodNotFoundError();
protocol::JSONRPCErrorObject NewInvalidParamsError();
protocol::JSONRPCErrorObject NewInternalError(std::string message);

// A record that can check itself before it goes on the wire (the completion does).
template <class R>
concept ResultValidator = requires(const R& r) {
  { r.Validate() } -> std::same_as<errors::Status>;
};

// What a handler returns as its result: nothing (written as null), or one record together with
// its writer and, when the record is a ResultValidator, its validation. Copies share the record.
class HandlerResult {
 public:
  HandlerResult() = default;
  template <class R>
    requires(!std::is_same_v<std::remove_cvref_t<R>, HandlerResult>)
  HandlerResult(R record) : held_(std::make_shared<Held<R>>(std::move(record))) {}

  // A result that never changes (ping's), made once, its compact text with it. The caller keeps
  // it for as long as replies are written and hands out Borrowed copies.
  template <class R>
  static HandlerResult Constant(R record) {
    auto held = std::make_shared<Held<R>>(std::move(record));
    held->text = json::ToString(held->record);
    HandlerResult r;
    r.held_ = std::move(held);
    return r;
  }
  // The same record, held without a share in it: copies neither allocate nor count.
  HandlerResult Borrowed() const {
    HandlerResult r;
    r.held_ = std::shared_ptr<const Base>(std::shared_ptr<const Base>(), held_.get());
    return r;
  }

  bool has_value() const { return held_ != nullptr; }
  // No result, and a record without validation, always pass.
  errors::Status Validate() const { return held_ && held_->validates ? held_->Validate() : errors::Status{}; }
  void Write(json::Writer& w) const {
    if (held_) held_->Write(w); else w.Null();
  }
  // The compact text of a Constant result, written once; empty for any other.
  std::string_view ConstantText() const { return held_ ? std::string_view(held_->text) : std::string_view(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual errors::Status Validate() const = 0;
    virtual void Write(json::Writer& w) const = 0;
    std::string text;  // Constant's compact text
    bool validates = false;  // the record is a ResultValidator: most are not, ping's is not
  };
  template <class R>
  struct Held final : Base {
    explicit Held(R r) : record(std::move(r)) { validates = ResultValidator<R>; }
    errors::Status Validate() const override {
      if constexpr (ResultValidator<R>) return record.Validate(); else return {};
    }
    void Write(json::Writer& w) const override { json::WriteValue(w, record); }
    R record;
  };
  std::shared_ptr<const Base> held_;
};

// A handler's two results; an error object takes precedence over the result.
struct HandlerReply {
  HandlerResult result;
  std::optional<protocol::JSONRPCErrorObject> error;
};

// The server's writing of its lines, kept apart from it so that the write benchmark runs exactly
// this code.
//
// Appends the reply line to the request whose id is id (its JSON text as received), line feed
// included, to out: the result, validated first, or the error. Every reply the server writes, its
// own refusals included, is written here. A result that fails validation is answered with an
// internal error instead, and a line longer than the host reads with the "reply too large" error;
// either change comes back as the log line that tells of it (naming method). A notification (an
// empty id) is not answered: nothing is appended. scratch, cleared here, takes the result's text
// on its way; a writer kept from reply to reply stops allocating.
std::optional<std::string> AppendReplyLine(std::string_view id, std::string_view method, HandlerReply& reply,
                                           json::Writer& scratch, std::string& out);
// The line of an outbound request, line feed included; params_json is compact JSON written by
// json::Writer.
std::string RequestLine(int64_t id, std::string_view method, std::string_view params_json);

// Takes the request with its params still raw JSON. Handlers run on request tasks, several at
// once, and must be safe to call concurrently.
using Handler = std::function<HandlerReply(const protocol::JSONRPCRequest&)>;

// What a TryNow makes of a request: Now, the reply, when it could answer at once. Otherwise the
// request goes to a task, which runs Later when it is set (the rest of the work, for a TryNow
// that has already read the params and should not have the task read them again), else the
// row's Handler.
struct TryNowReply {
  std::optional<HandlerReply> Now;
  std::function<HandlerReply()> Later;
};

// Answers a request at once, or declines when answering would mean waiting: for a lock that a
// thread waiting on the host may hold, for the model, or for the host itself.
using TryHandler = std::function<TryNowReply(const protocol::JSONRPCRequest&)>;

struct HandlerDefinition {
  std::string Method;
  rpc::Handler Handler;
  // The handler never blocks and finishes in microseconds (ping): the server runs it on the
  // read loop rather than on a task of its own, sparing it a thread hand-off each way.
  bool Quick = false;
  // Optional, for a handler that is not Quick but whose requests can sometimes be answered
  // without waiting (a transcript's control request): the read loop offers each request to it
  // first, and only a declined one gets a task, where its Later or else Handler serves it. It runs on the read
  // loop, which alone reads the host's replies, so it must never block on anything that can
  // wait for the host.
  TryHandler TryNow;
};

// The method table. Filled at start-up, then only read (from many tasks at once). It is looked
// up once for every request, the read loop's pings included; a handful of rows compared length
// first beats any tree or hash.
class Router {
 public:
  explicit Router(LogFunc logger = {}) : logger_(std::move(logger)) {}

  // A second registration of the same method replaces the first.
  void Register(HandlerDefinition definition);

  // The method's row, or null when there is none or it has no handler (the answer is then the
  // "Method not found" error object). The row stays where it is while the router lives.
  const HandlerDefinition* Find(std::string_view method) const;

  // Calls the method's handler and returns its results as they are; an unknown method gives
  // the "Method not found" error object and logs nothing.
  HandlerReply Handle(const protocol::JSONRPCRequest& request) const;
  // The same for a row already found (null: unknown).
  static HandlerReply Handle(const HandlerDefinition* row, const protocol::JSONRPCRequest& request);

 private:
  LogFunc logger_;  // kept for symmetry with the server; the table itself logs nothing
  std::vector<HandlerDefinition> handlers_;  // one row per method
};

Router NewRouter(LogFunc logger);

struct ServerOptions {
  LogFunc logger;
  std::shared_ptr<Transport> transport;  // input and output of the connection
  Router router;
};

// The request threads: at most this many run at once, and one idle this long ends.
inline constexpr size_t kMaxRequestThreads = 256;
inline constexpr std::chrono::milliseconds kIdleThreadLifetime{5000};

// Threads: Run's caller is the read loop; each inbound request runs on a task thread, reused from a
// pool of at most kMaxRequestThreads, except requests for Quick handlers and those a TryNow
// answers, which the read loop serves itself. A request never waits for a thread: when every one is
// busy, or none can be started, it is answered at once with the failure "<method> refused: <why>"
// (-32000) and reading goes on. Outbound requests run on whichever thread calls them. The read loop
// never waits for the output: what the transport's TryWrite does not take is written by the
// server's output thread, so a host that writes without reading cannot stall the daemon's reading.
class Server : public interfaces::ExtensionHost {
 public:
  // Reads until the input ends or reading fails, then fails every outbound request still
  // waiting (no reply can come any more), waits for every request task and returns: no error at
  // the end of input, else the read failure.
  //
  // A request's reply carries its id as the client wrote it; a request without an id (a
  // notification) is carried out and not answered; a JSON array (a batch) gets one -32600 error
  // with a null id. A line too long for the 1 MiB line buffer is logged and dropped, and reading
  // goes on; its top-level id and method are read as it passes (TopLevelScan), so a request is
  // answered with -32600 naming the limit; so is a request nested deeper than the parser goes,
  // and either line as a batch gets the batch's error. A reply line that cannot be read (too
  // long, cut off, nested too deep, or of the wrong shape) but whose id names a waiting outbound
  // request (3, 3.0 or "3") fails that request at once with "host reply could not be read:
  // <why>"; an over-long object whose id cannot be read fails every request then waiting, since
  // it may have been the reply of any. No line longer than the limit is written: such a reply becomes a
  // -32000 error saying so, and such an outbound request fails without being sent. Call once.
  virtual errors::Status Run() = 0;

  // Sends one request to the host and waits for its reply, without a time-out. Returns the raw
  // result: "null" when the host sent null, empty when the reply had no result member. A host
  // error reply fails with "<code>: <message>".
  template <class P>
  errors::Result<std::string> Request(std::string_view method, const P& params) {
    return RequestEncoded(method, json::ToString(params));
  }

 protected:
  // params_json is compact JSON written by json::Writer.
  virtual errors::Result<std::string> RequestEncoded(std::string_view method, std::string params_json) = 0;
};

std::unique_ptr<Server> NewServer(ServerOptions options);

}  // namespace rpc
