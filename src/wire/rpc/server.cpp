// The JSON-RPC line server: line reading, request tasks, reply writing and outbound requests.
//
// Threads: the caller of Run is the read loop; every inbound request runs as a task of its own
// on a TaskPool of at most kMaxRequestThreads threads, reused while busy and ending once idle
// for kIdleThreadLifetime. A request that finds every thread busy, or for which no thread can
// be started, is answered at once with a failure and the read loop reads on: it never runs a
// request itself, since a request may wait for a host reply that only the read loop can read.
// Requests for Quick handlers (ping) are the exception: they cannot block, so the read loop serves
// them itself; and so are those a handler's TryNow answers, which it does only when it need not
// wait (it declines otherwise, and the request gets a task as any other). Outbound requests run on
// whichever thread calls them and block on a one-shot ReplySlot that the read loop fills. The
// output writer (writer_, started by Run, or when the output first needs it if no thread could be
// had then, and joined before Run returns) is the one other thread.
//
// Output: every message is queued whole, in order, in out_; one thread at a time (the writer,
// writing_) hands the queue to the transport, outside the lock, until it is empty. Request
// tasks and outbound requests wait until their own message is written. The read loop's own
// replies collect in loop_out_, which only it touches, while more lines are at hand, so a burst
// of pings costs one lock and one write rather than one of each per ping. The loop hands them
// to the output before every read, so none waits behind a read that may block, and before it
// wakes another thread (a new task, a host reply), so whatever that thread writes goes out
// after them: replies go out in the order they were made. The read loop never waits for the
// output: it writes only what the transport takes without blocking and hands the rest to the
// output writer, so a host that stops reading its input cannot stop the daemon reading. Once
// the input has ended, a write the host takes nothing of for a second fails the output (and
// with it every write still waiting), so that Run returns even when nobody reads any more.
//
// Locks: out_mu_ (the output queue), outbound_mu_ (next_id_), pending_mu_ (pending_, closed_).
// None is ever held while another is taken, and no callback, handler, transport call or wait
// runs under any of them. Run waits for the request tasks through the pool's own shutdown.
#include "wire/rpc/server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "support/text/text.h"
#include "wire/protocol/line_limit.h"
#include "wire/rpc/reply.h"
#include "wire/rpc/task_pool.h"
#include "wire/rpc/top_level.h"

namespace rpc {

protocol::JSONRPCErrorObject NewParseError() { return {codeParseError, "Parse error"}; }
protocol::JSONRPCErrorObject NewMethodNotFoundError() { return {codeMethodNotFound, "Method not found"}; }
protocol::JSONRPCErrorObject NewInvalidParamsError() { return {codeInvalidParams, "Invalid params"}; }
protocol::JSONRPCErrorObject NewInternalError(std::string message) {
  return {codeInternalError, std::move(message)};
}

void Router::Register(HandlerDefinition definition) {
  for (HandlerDefinition& old : handlers_) {
    if (old.Method == definition.Method) {
      old = std::move(definition);
      return;
    }
  }
  handlers_.push_back(std::move(definition));
}

const HandlerDefinition* Router::Find(std::string_view method) const {
  for (const HandlerDefinition& row : handlers_) {
    if (row.Method.size() == method.size() && row.Method == method) return row.Handler ? &row : nullptr;
  }
  return nullptr;
}

HandlerReply Router::Handle(const protocol::JSONRPCRequest& request) const {
  return Handle(Find(request.method), request);
}

HandlerReply Router::Handle(const HandlerDefinition* row, const protocol::JSONRPCRequest& request) {
  if (row == nullptr) return HandlerReply{{}, NewMethodNotFoundError()};
  return row->Handler(request);
}

Router NewRouter(LogFunc logger) { return Router(std::move(logger)); }

namespace {

// Input lines with their line end must fit in this buffer; it starts small and grows.
constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLineBuffer = protocol::kLineLimit;

constexpr char kConnectionClosed[] = "host connection closed";

// The read loop keeps its reply buffer from flush to flush, so that replies stop allocating, but
// only up to this size: a burst of requests refused at once can grow it to megabytes, which kept
// would stay resident for as long as the daemon runs.
constexpr size_t kKeptLoopReplyBuffer = 64 * 1024;

// Empties the read loop's reply buffer, letting its memory go when a burst has made it larger
// than the buffer worth keeping.
void ClearLoopReplies(std::string& buf) {
  if (buf.capacity() > kKeptLoopReplyBuffer) std::string().swap(buf);
  else buf.clear();
}

// The longest line the host is sent, line feed included: what the daemon reads itself.
constexpr size_t kMaxLineOut = kMaxLineBuffer;

constexpr char kBatchRefused[] = "batch requests are not supported";

// Once the input has ended, how long a write may wait for the host to take a byte of our
// output. A host still reading takes a full pipe in far less; one that is not must not keep
// the daemon from ending.
constexpr std::chrono::seconds kOutputGraceAfterInput{1};

// A reply line up to its id, and what follows the id, as the JSON writer writes them: the
// members of a response in their declared order, with names that need no escaping.
constexpr std::string_view kReplyHead = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view kResultKey = R"(,"result":)";
constexpr std::string_view kErrorKey = R"(,"error":)";

// The length of a reply line whose member key holds value, line feed included.
constexpr size_t ReplyLineSize(std::string_view id, std::string_view key, std::string_view value) {
  return kReplyHead.size() + id.size() + key.size() + value.size() + 2;
}

// Holds at most one reply (or the failure that replaces it) and wakes the one waiter.
class ReplySlot {
 public:
  void Put(errors::Result<InboundResponse> r) {
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_ = std::move(r);
    }
    cv_.notify_one();
  }
  errors::Result<InboundResponse> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<errors::Result<InboundResponse>> value_;  // guarded by mu_
};

// Splits the input into lines: the buffer starts at 64 KiB and grows to 1 MiB, which a line
// with its line feed must fit; a longer line is skipped to its line feed with only its length
// kept. A carriage return before the line feed is dropped; a last line without one counts.
class LineReader {
 public:
  struct Event {
    enum Kind { kLine, kOverlong, kEnd, kError } kind;
    std::string_view line;  // kLine: valid until the next call; followed by readable padding
    size_t length = 0;      // kOverlong: the line's length without its line feed
    std::optional<errors::Error> error;  // kError
    const TopLevelScan* scan = nullptr;  // kOverlong: the line's top-level members
  };

  // Blocks in the transport until an event; after kEnd or kError, returns kEnd.
  Event Next(Transport& transport);
  // A complete line has been read already, so Next will not block. The line feed found is
  // kept for Next, which would otherwise look for it again.
  bool HasBufferedLine() {
    if (discarding_ || scan_ >= end_) return false;
    found_ = static_cast<const char*>(std::memchr(buf_.data() + scan_, '\n', end_ - scan_));
    return found_ != nullptr;
  }

 private:
  // The buffer carries simdjson's padding past its capacity, so a line is parsed where it lies.
  size_t capacity_ = kInitialLineBuffer;
  std::vector<char> buf_ = std::vector<char>(kInitialLineBuffer + simdjson::SIMDJSON_PADDING);
  size_t start_ = 0;  // first byte of the current line
  size_t end_ = 0;    // end of the bytes read
  size_t scan_ = 0;   // where the search for the next line feed resumes
  const char* found_ = nullptr;  // the first line feed at or after scan_, when known
  bool discarding_ = false;  // inside a line too long for the buffer
  size_t discarded_ = 0;     // bytes of that line seen so far
  TopLevelScan scan_overlong_;  // that line's top-level members, read as its bytes pass
  bool eof_ = false;
};

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(ServerOptions options)
      : logger_(std::move(options.logger)),
        transport_(std::move(options.transport)),
        router_(std::move(options.router)) {}

  ~ServerImpl() override {
    pool_.Shutdown();
    StopWriter();
  }

  errors::Status Run() override;

  errors::Result<protocol::HostApplyResult> ApplyDirectives(const protocol::HostApplyParams& params) override {
    return Call<protocol::HostApplyResult>(protocol::kMethodHostApplyDirectives, params);
  }
  errors::Result<protocol::HostGetDocumentSymbolsResult> GetDocumentSymbols(
      const protocol::HostGetDocumentSymbolsParams& params) override {
    return Call<protocol::HostGetDocumentSymbolsResult>(protocol::kMethodHostGetDocumentSymbols, params);
  }
  errors::Result<std::string> ReadHostFile(const std::string& path) override {
    auto result = Call<protocol::HostReadFileResult>(protocol::kMethodHostReadFile, protocol::HostReadFileParams{path});
    if (!result) return std::unexpected(result.error());
    return std::move(result->text);
  }
  errors::Result<protocol::HostWorkspaceSymbolSearchResult> WorkspaceSymbolSearch(
      const protocol::HostWorkspaceSymbolSearchParams& params) override {
    return Call<protocol::HostWorkspaceSymbolSearchResult>(protocol::kMethodHostWorkspaceSymbolSearch, params);
  }

 protected:
  errors::Result<std::string> RequestEncoded(std::string_view method, std::string params_json) override;

 private:
  template <class R, class P>
  errors::Result<R> Call(std::string_view method, const P& params) {
    auto reply = Exchange(method, json::ToString(params));
    if (!reply) return std::unexpected(reply.error());
    return ReadResult<R>(*reply);
  }
  // Sends one request and waits for its reply; a host error reply is the failure.
  errors::Result<InboundResponse> Exchange(std::string_view method, std::string params_json);

  void Log(std::string_view line) const {
    if (logger_) logger_(line);
  }

  void ReadLoop();
  // Handles a reply or an unreadable line here; returns a request to serve, which lives in
  // envelope_ until the next line.
  protocol::JSONRPCRequest* HandleLine(std::string_view line);
  void RunTask(const HandlerDefinition* row, const protocol::JSONRPCRequest& request,
               const std::function<HandlerReply()>& later);
  // Calls later when set, else the row's handler (null: unknown method), and appends the reply
  // line to out.
  void ServeRequest(const HandlerDefinition* row, const protocol::JSONRPCRequest& request,
                    const std::function<HandlerReply()>& later, json::Writer& scratch, std::string& out);
  // Offers the request to the row's TryNow on the read loop; true when it was answered there,
  // else later holds what the TryNow left for the task, if anything.
  bool TryServeNow(const HandlerDefinition& row, const protocol::JSONRPCRequest& request,
                   std::function<HandlerReply()>& later);
  // Appends the reply line to the request with this id to out (AppendReplyLine) and logs what
  // that says of it. scratch, cleared here, takes the result's text on its way; a writer kept
  // from reply to reply stops allocating.
  void AppendReply(std::string_view id, std::string_view method, HandlerReply& reply, json::Writer& scratch,
                   std::string& out);
  // The read loop's own error reply to a line it answers itself.
  void AnswerFromLoop(std::string_view id, int64_t code, std::string message);
  void EndInput(errors::Status status);
  // The one error reply to a line that is a JSON array.
  void RefuseBatch();
  // Fails the outbound request that a reply the envelope reader refused was meant for, when its
  // id still reads as the integer id of one.
  void FailUnreadableReply(json::Element line);
  // What a line that did not parse still asks for, from its top-level members; why is the
  // parser's.
  void HandleUnparsedLine(std::string_view line, std::string_view why);
  // Why a line could not be read whole: too long for the line buffer, nested too deep for the
  // parser (both still JSON, perhaps), or not JSON.
  enum class Unread { kTooLong, kTooDeep, kBroken };
  // Answers a request or fails the host request whose reply it was, as far as the top level of
  // a line that could not be read tells (see Server::Run); why is the reason a reply is given.
  void HandleUnreadLine(const TopLevelScan& scan, Unread unread, const std::string& why);
  // Fails the waiting outbound request with this id, if there is one.
  void FailReply(int64_t id, std::string why);
  // Fails every outbound request now waiting; with close set, also every later one.
  void FailPending(const errors::Error& error, bool close);
  void DropOverlongLine(size_t length, const TopLevelScan& scan);
  // Queues one message line, line feed included, waits until it has been written and returns
  // how that went. After a failed write every later one fails at once with the same error.
  errors::Status WriteMessage(std::string line);
  // Moves loop_out_ to the end of out_ for whoever writes next.
  void PublishLoopReplies();
  // The read loop's write of its replies (and of whatever waits in out_ with them): never
  // blocks.
  void FlushFromReadLoop();
  // The writer's loop: writes out_ with the blocking Write until it is empty or a write fails,
  // then gives up the writer's role. Entered with out_mu_ held and writing_ set.
  void DrainLocked(std::unique_lock<std::mutex>& lock);
  void FailOutputLocked(errors::Error error);
  // Starts the output writer; called by the read loop only (Run's thread).
  errors::Status StartWriter();
  // Lets the output writer finish the write it was handed, then joins it.
  void StopWriter();
  void WriterLoop();

  const LogFunc logger_;
  const std::shared_ptr<Transport> transport_;
  const Router router_;
  LineReader reader_;  // read loop only
  LineDecoder decoder_;  // read loop only
  Envelope envelope_;  // read loop only: the line last read, kept for its strings' room
  json::Writer loop_scratch_;  // read loop only: the result of each of its replies
  std::string loop_out_;  // read loop only: its replies not yet handed to the output
  bool loop_published_ = false;  // read loop only: some of its replies wait in out_

  std::mutex out_mu_;
  std::condition_variable out_cv_;  // signalled when the writer's role is given up
  std::string out_;       // guarded by out_mu_: whole messages not yet handed to the transport
  uint64_t queued_ = 0;   // guarded by out_mu_: bytes ever queued
  uint64_t written_ = 0;  // guarded by out_mu_: bytes the transport has taken
  bool writing_ = false;  // guarded by out_mu_: a thread is writing; only it calls the transport
  std::optional<errors::Error> write_error_;  // guarded by out_mu_
  std::condition_variable writer_cv_;  // signalled when drain_wanted_ or writer_stop_ is set
  bool drain_wanted_ = false;  // guarded by out_mu_: the writer's role waits for the output writer
  bool writer_stop_ = false;   // guarded by out_mu_
  std::thread writer_;         // read loop only: started by Run (or when first needed), joined by StopWriter

  std::mutex outbound_mu_;
  int64_t next_id_ = 1;  // guarded by outbound_mu_

  std::mutex pending_mu_;
  std::unordered_map<int64_t, std::shared_ptr<ReplySlot>> pending_;  // guarded by pending_mu_
  std::optional<errors::Error> closed_;  // guarded by pending_mu_: set once no reply can come

  errors::Status read_status_;  // read loop only: how reading ended

  TaskPool pool_{kMaxRequestThreads, kIdleThreadLifetime};
};

LineReader::Event LineReader::Next(Transport& transport) {
  for (;;) {
    if (scan_ < end_) {
      const char* nl = found_ != nullptr ? found_
                                         : static_cast<const char*>(std::memchr(buf_.data() + scan_, '\n', end_ - scan_));
      found_ = nullptr;
      if (nl != nullptr) {
        size_t pos = static_cast<size_t>(nl - buf_.data());
        size_t from = start_;
        start_ = scan_ = pos + 1;
        if (discarding_) {
          discarding_ = false;
          scan_overlong_.Feed(std::string_view(buf_.data() + from, pos - from));
          return Event{Event::kOverlong, {}, discarded_ + (pos - from), {}, &scan_overlong_};
        }
        std::string_view line(buf_.data() + from, pos - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return Event{Event::kLine, line, 0, {}};
      }
      scan_ = end_;
    }
    if (eof_) return Event{Event::kEnd, {}, 0, {}};
    if (discarding_) {  // nothing of an over-long line is kept
      scan_overlong_.Feed(std::string_view(buf_.data() + start_, end_ - start_));
      discarded_ += end_ - start_;
      start_ = end_ = scan_ = 0;
    }
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      scan_ -= start_;
      start_ = 0;
    }
    if (end_ == capacity_) {
      if (capacity_ < kMaxLineBuffer) {
        capacity_ = std::min(capacity_ * 2, kMaxLineBuffer);
        buf_.resize(capacity_ + simdjson::SIMDJSON_PADDING);
      } else {
        discarding_ = true;
        discarded_ = end_;
        scan_overlong_.Reset();
        scan_overlong_.Feed(std::string_view(buf_.data(), end_));
        start_ = end_ = scan_ = 0;
      }
    }
    auto got = transport.Read(buf_.data() + end_, capacity_ - end_);
    if (!got) {
      eof_ = true;
      return Event{Event::kError, {}, 0, got.error()};
    }
    if (*got == 0) {  // end of input; a last line without a line feed still counts
      eof_ = true;
      size_t from = start_;
      start_ = scan_ = end_;
      if (discarding_) {
        discarding_ = false;
        scan_overlong_.Feed(std::string_view(buf_.data() + from, end_ - from));
        return Event{Event::kOverlong, {}, discarded_ + (end_ - from), {}, &scan_overlong_};
      }
      if (end_ > from) {
        std::string_view line(buf_.data() + from, end_ - from);
        if (line.back() == '\r') line.remove_suffix(1);
        return Event{Event::kLine, line, 0, {}};
      }
      return Event{Event::kEnd, {}, 0, {}};
    }
    end_ += *got;
  }
}

errors::Status ServerImpl::Run() {
  // Without a thread to be had now, it is started when the output first needs it.
  (void)StartWriter();
  ReadLoop();
  pool_.Shutdown();  // lets every request task finish, its reply written, and joins the threads
  StopWriter();  // a write it was handed is finished first
  {
    // Every reply is out (or lost to a failed write) before Run returns: a writer outside the
    // request tasks (an outbound request of another thread) may still be writing some.
    std::unique_lock out(out_mu_);
    out_cv_.wait(out, [&] { return !writing_; });
    if (!out_.empty() && !write_error_) {
      writing_ = true;
      DrainLocked(out);
    }
  }
  return read_status_;
}

void ServerImpl::ReadLoop() {
  for (;;) {
    // Replies of quick requests wait while more lines are at hand, so a burst of them goes out
    // in one write; they are handed to the output before the loop can block in a read.
    if (!reader_.HasBufferedLine()) FlushFromReadLoop();
    LineReader::Event event = reader_.Next(*transport_);
    switch (event.kind) {
      case LineReader::Event::kOverlong:
        DropOverlongLine(event.length, *event.scan);
        continue;
      case LineReader::Event::kEnd:
        EndInput({});
        return;
      case LineReader::Event::kError:
        EndInput(std::unexpected(*event.error));
        return;
      case LineReader::Event::kLine:
        break;
    }
    protocol::JSONRPCRequest* request = HandleLine(event.line);
    if (request == nullptr) continue;
    const HandlerDefinition* row = router_.Find(request->method);
    if (row == nullptr || row->Quick) {
      ServeRequest(row, *request, nullptr, loop_scratch_, loop_out_);
      continue;
    }
    std::function<HandlerReply()> later;
    if (row->TryNow && TryServeNow(*row, *request, later)) continue;
    const json::RawJson id = request->id;
    // The task starts after the replies made so far, so that they go out first.
    PublishLoopReplies();
    auto started = pool_.Submit(
        [this, row, r = std::move(*request), later = std::move(later)] { RunTask(row, r, later); });
    if (!started) {
      HandlerReply refused{{}, NewInternalError(fmt::format("{} refused: {}", row->Method, started.error().message()))};
      AppendReply(id.text, row->Method, refused, loop_scratch_, loop_out_);
    }
  }
}

errors::Status ServerImpl::StartWriter() {
  try {
    writer_ = std::thread([this] { WriterLoop(); });
  } catch (const std::system_error& e) {
    return errors::Fail(fmt::format("cannot start the output writer: {}", e.code().message()));
  }
  return {};
}

void ServerImpl::StopWriter() {
  {
    std::lock_guard lock(out_mu_);
    writer_stop_ = true;
  }
  writer_cv_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void ServerImpl::WriterLoop() {
  std::unique_lock lock(out_mu_);
  for (;;) {
    writer_cv_.wait(lock, [&] { return drain_wanted_ || writer_stop_; });
    if (!drain_wanted_) return;
    drain_wanted_ = false;
    DrainLocked(lock);
  }
}

void ServerImpl::EndInput(errors::Status status) {
  // Replies still to go out, and the writes that wait for them, must not wait on a host that no
  // longer reads: Run waits for both.
  transport_->BoundOutputWaits(kOutputGraceAfterInput);
  FailPending(status ? errors::Error(kConnectionClosed)
                     : errors::Errorf("{}: {}", kConnectionClosed, status.error().message()),
              /*close=*/true);
  read_status_ = std::move(status);
}

void ServerImpl::RunTask(const HandlerDefinition* row, const protocol::JSONRPCRequest& request,
                         const std::function<HandlerReply()>& later) {
  json::Writer scratch;
  std::string line;
  ServeRequest(row, request, later, scratch, line);
  if (line.empty()) return;  // a notification
  (void)WriteMessage(std::move(line));  // a lost reply cannot be reported to anyone
}

protocol::JSONRPCRequest* ServerImpl::HandleLine(std::string_view line) {
  if (line.empty()) return nullptr;
  Envelope& env = envelope_;
  auto read = decoder_.Read(line, env);
  if (!read) {
    if (decoder_.LastWasArray()) {
      Log(fmt::format("failed to parse JSON-RPC message: {}", kBatchRefused));
      RefuseBatch();
      return nullptr;
    }
    Log(fmt::format("failed to parse JSON-RPC message: {}", read.error().message()));
    // A reply the reader refused may still name the request waiting for it.
    if (const json::Element* parsed = decoder_.LastParsed()) {
      FailUnreadableReply(*parsed);
    } else {
      HandleUnparsedLine(line, read.error().message());
    }
    return nullptr;
  }

  if (!env.read_method.present) {
    if (env.read_id.kind == EnvelopeId::kOther) {
      // The daemon's ids are integers: no reply with another id can be taken for one.
      Log("failed to parse JSON-RPC message: id is not an integer");
      FailUnreadableReply(*decoder_.LastParsed());
      return nullptr;
    }
    if (env.read_id.kind != EnvelopeId::kInteger) return nullptr;
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lock(pending_mu_);
      auto it = pending_.find(env.read_id.value);
      if (it == pending_.end()) return nullptr;
      slot = std::move(it->second);
      pending_.erase(it);
    }
    PublishLoopReplies();
    slot->Put(decoder_.TakeReply(env));
    return nullptr;
  }
  // Every request passes here, pings by the thousand: the envelope becomes the request in place.
  env.method.clear();
  env.method.append(env.read_method.name);
  RequestIdText(env.read_id, line, env.id.text);
  return &env;
}

void ServerImpl::ServeRequest(const HandlerDefinition* row, const protocol::JSONRPCRequest& request,
                              const std::function<HandlerReply()>& later, json::Writer& scratch, std::string& out) {
  HandlerReply reply;
  try {
    reply = later ? later() : Router::Handle(row, request);
  } catch (const std::exception& e) {
    // A handler must not throw; if one does, the request still gets its answer.
    reply = HandlerReply{{}, NewInternalError(e.what())};
  } catch (...) {
    reply = HandlerReply{{}, NewInternalError("unknown exception")};
  }
  AppendReply(request.id.text, request.method, reply, scratch, out);
}

bool ServerImpl::TryServeNow(const HandlerDefinition& row, const protocol::JSONRPCRequest& request,
                             std::function<HandlerReply()>& later) {
  std::optional<HandlerReply> reply;
  try {
    TryNowReply tried = row.TryNow(request);
    if (!tried.Now) {
      later = std::move(tried.Later);
      return false;
    }
    reply = std::move(tried.Now);
  } catch (const std::exception& e) {
    // As from the handler itself: the request's answer, here and now.
    reply = HandlerReply{{}, NewInternalError(e.what())};
  } catch (...) {
    reply = HandlerReply{{}, NewInternalError("unknown exception")};
  }
  AppendReply(request.id.text, request.method, *reply, loop_scratch_, loop_out_);
  return true;
}

void ServerImpl::AppendReply(std::string_view id, std::string_view method, HandlerReply& reply, json::Writer& scratch,
                             std::string& out) {
  if (std::optional<std::string> note = AppendReplyLine(id, method, reply, scratch, out)) Log(*note);
}

void ServerImpl::AnswerFromLoop(std::string_view id, int64_t code, std::string message) {
  HandlerReply reply{{}, protocol::JSONRPCErrorObject{code, std::move(message)}};
  AppendReply(id, "", reply, loop_scratch_, loop_out_);
}

void ServerImpl::RefuseBatch() { AnswerFromLoop("null", codeInvalidRequest, kBatchRefused); }

errors::Status ServerImpl::WriteMessage(std::string line) {
  std::unique_lock lock(out_mu_);
  if (write_error_) return std::unexpected(*write_error_);
  queued_ += line.size();
  const uint64_t end = queued_;
  if (out_.empty()) {
    out_.swap(line);
  } else {
    out_.append(line);
  }
  for (;;) {
    // The bytes before a failed write went out; the failed batch and everything after did not.
    if (written_ >= end) return {};
    if (write_error_) return std::unexpected(*write_error_);
    if (!writing_) {
      writing_ = true;
      DrainLocked(lock);
      continue;
    }
    out_cv_.wait(lock);
  }
}

void ServerImpl::DrainLocked(std::unique_lock<std::mutex>& lock) {
  while (!out_.empty() && !write_error_) {
    std::string batch;
    batch.swap(out_);
    lock.unlock();
    errors::Status written = transport_->Write(batch);
    lock.lock();
    if (written) {
      written_ += batch.size();
    } else {
      FailOutputLocked(written.error());
    }
  }
  writing_ = false;
  out_cv_.notify_all();
}

void ServerImpl::FailOutputLocked(errors::Error error) {
  write_error_ = std::move(error);
  out_.clear();
}

void ServerImpl::PublishLoopReplies() {
  if (loop_out_.empty()) return;
  std::lock_guard lock(out_mu_);
  if (!write_error_) {  // else lost, as every reply after a failed write is
    queued_ += loop_out_.size();
    out_.append(loop_out_);
    loop_published_ = true;
  }
  ClearLoopReplies(loop_out_);
}

void ServerImpl::FlushFromReadLoop() {
  // Without replies of its own the rest of the queue is its writer's, or its waiter's.
  if (loop_out_.empty() && !loop_published_) return;
  loop_published_ = false;
  std::unique_lock lock(out_mu_);
  if (write_error_) {
    ClearLoopReplies(loop_out_);
    return;
  }
  queued_ += loop_out_.size();
  if (writing_ || !out_.empty()) {
    // Behind messages queued earlier: whoever writes those writes these too.
    out_.append(loop_out_);
    ClearLoopReplies(loop_out_);
    if (writing_ || out_.empty()) return;
  }
  writing_ = true;
  // The usual case, nothing else waiting: loop_out_ goes out as it is, keeping its buffer.
  std::string batch;
  if (out_.empty()) batch.swap(loop_out_);
  while (!batch.empty() || !out_.empty()) {
    if (batch.empty()) batch.swap(out_);
    lock.unlock();
    errors::Result<size_t> taken = transport_->TryWrite(batch);
    lock.lock();
    if (!taken) {
      FailOutputLocked(taken.error());
      break;
    }
    written_ += *taken;
    if (*taken == batch.size()) {
      batch.clear();
      // Give the grown buffer back to the loop: the next burst then fits without allocating.
      if (loop_out_.capacity() < batch.capacity() && batch.capacity() <= kKeptLoopReplyBuffer) {
        loop_out_.swap(batch);
      }
      continue;
    }
    // The output is full. What is left goes first, before anything queued meanwhile, and the
    // output writer, taking over the writer's role, waits for the host to read it.
    batch.erase(0, *taken);
    out_.insert(0, batch);
    if (writer_.joinable() || StartWriter()) {
      drain_wanted_ = true;
      writer_cv_.notify_one();
      return;
    }
    // No thread at all: the rest waits for the next writing task, or the next flush here.
    loop_published_ = true;
    break;
  }
  writing_ = false;
  out_cv_.notify_all();
}

errors::Result<std::string> ServerImpl::RequestEncoded(std::string_view method, std::string params_json) {
  auto reply = Exchange(method, std::move(params_json));
  if (!reply) return std::unexpected(reply.error());
  return ResultText(*reply);
}

errors::Result<InboundResponse> ServerImpl::Exchange(std::string_view method, std::string params_json) {
  int64_t id;
  {
    std::lock_guard lock(outbound_mu_);
    id = next_id_++;
  }
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(pending_mu_);
    if (closed_) return std::unexpected(*closed_);
    pending_.emplace(id, slot);
  }

  std::string line = RequestLine(id, method, params_json);
  if (line.size() > kMaxLineOut) {
    // Sent, it would be dropped by a host that keeps the daemon's own limit, and waited for ever.
    {
      std::lock_guard lock(pending_mu_);
      pending_.erase(id);
    }
    return errors::Fail(fmt::format("{} request too large: a line of {} bytes is longer than the {}-byte limit",
                                    method, line.size() - 1, kMaxLineOut - 1));
  }
  if (auto written = WriteMessage(std::move(line)); !written) {
    std::lock_guard lock(pending_mu_);
    pending_.erase(id);
    return std::unexpected(written.error());
  }

  auto reply = slot->Wait();
  if (!reply) return std::unexpected(reply.error());
  if (reply->errObj) {
    return errors::Fail(fmt::format("{}: {}", reply->errObj->code, text::CutOutsideText(reply->errObj->message)));
  }
  return reply;
}

void ServerImpl::FailPending(const errors::Error& error, bool close) {
  std::unordered_map<int64_t, std::shared_ptr<ReplySlot>> waiting;
  {
    std::lock_guard lock(pending_mu_);
    waiting.swap(pending_);
    if (close) closed_ = error;
  }
  for (auto& [id, slot] : waiting) slot->Put(std::unexpected(error));
}

// The integer id of a line that, were it readable, would be a reply (no method): an integer, a
// number with an integral value such as 3.0, or a string holding one ("3").
std::optional<int64_t> UnreadableReplyId(json::Element line) {
  json::Mapper m(line);
  if (auto method = m.Find("method"); method && !method->is_null()) return std::nullopt;
  std::optional<json::Element> id = m.Find("id");
  if (!id) return std::nullopt;
  if (id->type() == simdjson::dom::element_type::INT64) return int64_t(*id);
  if (id->type() == simdjson::dom::element_type::STRING) return IdNumber(std::string_view(*id));
  if (id->type() != simdjson::dom::element_type::DOUBLE) return std::nullopt;
  const double d = double(*id);
  // -2^63 <= d < 2^63: the range where the conversion is exact for an integral double.
  if (d != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0 || d != static_cast<double>(int64_t(d))) {
    return std::nullopt;
  }
  return int64_t(d);
}

// Why a reply-shaped line did not read as an envelope, member by member.
std::string ReplyDefect(json::Element line) {
  using Type = simdjson::dom::element_type;
  json::Mapper m(line);
  auto present = [](const std::optional<json::Element>& e) { return e && !e->is_null(); };
  if (auto id = m.Find("id"); present(id) && id->type() != Type::INT64) return "id is not an integer";
  if (auto v = m.Find("jsonrpc"); present(v) && !v->is_string()) return "jsonrpc is not a string";
  if (auto error = m.Find("error"); present(error)) {
    if (!error->is_object()) return "error is not an object";
    json::Mapper em(*error);
    if (auto code = em.Find("code"); present(code) && code->type() != Type::INT64) {
      return "error.code is not an integer";
    }
    if (auto message = em.Find("message"); present(message) && !message->is_string()) {
      return "error.message is not a string";
    }
  }
  return "json: value does not match the expected shape";
}

void ServerImpl::FailUnreadableReply(json::Element line) {
  if (std::optional<int64_t> id = UnreadableReplyId(line)) FailReply(*id, ReplyDefect(line));
}

void ServerImpl::FailReply(int64_t id, std::string why) {
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    slot = std::move(it->second);
    pending_.erase(it);
  }
  PublishLoopReplies();  // whatever the request's thread writes next goes out after them
  slot->Put(errors::Fail("host reply could not be read: " + why));
}

void ServerImpl::DropOverlongLine(size_t length, const TopLevelScan& scan) {
  const std::string too_long =
      fmt::format("line of {} bytes is longer than the {}-byte limit", length, kMaxLineBuffer - 1);
  Log("dropped JSON-RPC message: " + too_long);
  HandleUnreadLine(scan, Unread::kTooLong, "a " + too_long);
}

void ServerImpl::HandleUnparsedLine(std::string_view line, std::string_view why) {
  TopLevelScan scan;
  scan.Feed(line);
  HandleUnreadLine(scan, decoder_.LastWasTooDeep() ? Unread::kTooDeep : Unread::kBroken, std::string(why));
}

void ServerImpl::HandleUnreadLine(const TopLevelScan& scan, Unread unread, const std::string& why) {
  // A line that may not be JSON at all (cut off, broken) is answered by nobody; one that is JSON
  // but too long or too deep for the reader is answered as far as its top level tells.
  if (scan.shape() == TopLevelScan::Shape::kArray) {
    if (unread != Unread::kBroken) RefuseBatch();
    return;
  }
  if (scan.shape() != TopLevelScan::Shape::kObject) return;  // no message at all
  if (scan.HasMethod()) {
    // A request: answered, unless it is a notification. An id that could not be kept is null.
    if (unread == Unread::kBroken || !scan.HasId()) return;
    std::string message =
        unread == Unread::kTooLong
            ? fmt::format("request too large: the line limit is {} bytes", kMaxLineBuffer - 1)
            : fmt::format("request nested too deep: the nesting limit is {} levels", json::Parser::kMaxDepth);
    AnswerFromLoop(scan.IdText().value_or("null"), codeInvalidRequest, std::move(message));
    return;
  }
  if (std::optional<std::string_view> id = scan.IdText()) {
    if (std::optional<int64_t> n = IdNumber(*id)) FailReply(*n, why);
    return;
  }
  // A line read whole was seen to the end; of one too long, the id may be past what was read.
  if (unread != Unread::kTooLong || (scan.ReadWhole() && !scan.HasId())) return;
  // Whose reply it was cannot be told: it may have been the one any of them waits for.
  FailPending(errors::Errorf("host reply dropped: {}", why), /*close=*/false);
}

}  // namespace

std::optional<std::string> AppendReplyLine(std::string_view id, std::string_view method, HandlerReply& reply,
                                           json::Writer& scratch, std::string& out) {
  std::optional<std::string> note;
  if (!reply.error) {
    if (auto valid = reply.result.Validate(); !valid) {
      note = fmt::format("invalid handler result for {}: {}", method, valid.error().message());
      reply.error = NewInternalError(valid.error().message());
    }
  }
  if (id.empty()) return note;  // a notification: carried out, not answered
  std::string_view key = kResultKey;
  std::string_view value = reply.error ? std::string_view() : reply.result.ConstantText();
  if (value.empty()) {
    scratch.Clear();
    if (reply.error) {
      json::WriteValue(scratch, *reply.error);
      key = kErrorKey;
    } else {
      reply.result.Write(scratch);
    }
    value = scratch.str();
  }
  if (const size_t size = ReplyLineSize(id, key, value); size > kMaxLineOut) [[unlikely]] {
    // A host that keeps the same limit would drop the line and wait for ever; it hears why instead.
    if (!note) {
      note = fmt::format("reply to {} too large: line of {} bytes is longer than the {}-byte limit", method, size - 1,
                         kMaxLineOut - 1);
    }
    scratch.Clear();
    json::WriteValue(scratch, NewInternalError(protocol::kReplyTooLarge));
    key = kErrorKey;
    value = scratch.str();
    if (ReplyLineSize(id, key, value) > kMaxLineOut) id = "null";
  }
  // The pieces are copied into room made once: the read loop appends a line per ping.
  const size_t at = out.size();
  out.resize_and_overwrite(at + ReplyLineSize(id, key, value), [&](char* p, size_t) {
    char* w = p + at;
    w = std::copy(kReplyHead.begin(), kReplyHead.end(), w);
    w = std::copy(id.begin(), id.end(), w);
    w = std::copy(key.begin(), key.end(), w);
    w = std::copy(value.begin(), value.end(), w);
    *w++ = '}';
    *w++ = '\n';
    return static_cast<size_t>(w - p);
  });
  return note;
}

std::string RequestLine(int64_t id, std::string_view method, std::string_view params_json) {
  json::Writer w;
  w.Reserve(params_json.size() + method.size() + 64);
  w.BeginObject();
  w.Member("jsonrpc", std::string_view(protocol::kJsonRpcVersion));
  w.Member("id", id);
  w.Member("method", method);
  w.Key("params");
  w.RawTrusted(params_json);
  w.EndObject();
  std::string line = w.Take();
  line.push_back('\n');
  return line;
}

std::unique_ptr<Server> NewServer(ServerOptions options) { return std::make_unique<ServerImpl>(std::move(options)); }

}  // namespace rpc
