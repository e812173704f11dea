// The JSON-RPC line server: line reading, request tasks, reply writing and outbound requests.
//
// Threads: the caller of Run is the read loop; every inbound request runs as a task of its own
// on a TaskPool whose threads are reused once idle (a new one is started whenever none is free,
// so no request waits for another). Requests for Quick handlers (ping) are the exception: they
// cannot block, so the read loop serves them itself, and their replies wait while more lines
// are at hand so that a burst goes out in one write. Outbound requests run on whichever thread
// calls them and block on a one-shot ReplySlot that the read loop fills.
//
// Output: every message is queued whole, in order, in out_; one thread at a time (the writer,
// writing_) hands the queue to the transport, outside the lock, until it is empty. Request
// tasks and outbound requests wait until their own message is written. The read loop never
// waits for the output: it writes only what the transport takes without blocking and leaves the
// rest to a drain task, so a host that stops reading its input cannot stop the daemon reading.
//
// Locks: out_mu_ (the output queue), outbound_mu_ (next_id_), pending_mu_ (pending_, closed_),
// tasks_mu_ (running_, input_done_). None is ever held while another is taken, and no callback,
// handler, transport call or wait runs under any of them.
#include "rpc/server.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "rpc/reply.h"

namespace rpc {

protocol::JSONRPCErrorObject NewParseError() { return {codeParseError, "Parse error"}; }
protocol::JSONRPCErrorObject NewMethodNotFoundError() { return {codeMethodNotFound, "Method not found"}; }
protocol::JSONRPCErrorObject NewInvalidParamsError() { return {codeInvalidParams, "Invalid params"}; }
protocol::JSONRPCErrorObject NewInternalError(std::string message) {
  return {codeInternalError, std::move(message)};
}

void Router::Register(HandlerDefinition definition) {
  handlers_.insert_or_assign(std::move(definition.Method), Row{std::move(definition.Handler), definition.Quick});
}

HandlerReply Router::Handle(const protocol::JSONRPCRequest& request) const {
  auto it = handlers_.find(request.method);
  if (it == handlers_.end() || !it->second.handler) return HandlerReply{{}, NewMethodNotFoundError()};
  return it->second.handler(request);
}

bool Router::IsQuick(std::string_view method) const {
  auto it = handlers_.find(method);
  return it == handlers_.end() || !it->second.handler || it->second.quick;
}

Router NewRouter(LogFunc logger) { return Router(std::move(logger)); }

namespace {

// Input lines with their line end must fit in this buffer; it starts small and grows.
constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLineBuffer = 1024 * 1024;

constexpr char kConnectionClosed[] = "host connection closed";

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

// Runs each submitted task at once on a thread of its own, reusing threads that have gone idle.
// The number of threads is the peak number of tasks in flight; they live until Shutdown.
class TaskPool {
 public:
  ~TaskPool() { Shutdown(); }

  // False when no thread could be had; the task was not taken.
  bool Submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    // Each queued task is owed to a distinct idle worker; without one, start a thread.
    if (queue_.size() < idle_) {
      queue_.push_back(std::move(task));
      lock.unlock();
      cv_.notify_one();
      return true;
    }
    try {
      threads_.emplace_back([this, first = std::move(task)]() mutable { Work(std::move(first)); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Every submitted task must have finished.
  void Shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void Work(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mu_);
      ++idle_;
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  size_t idle_ = 0;                          // guarded by mu_: workers without a task
  bool stop_ = false;                        // guarded by mu_
  std::vector<std::thread> threads_;         // guarded by mu_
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
  };

  // Blocks in the transport until an event; after kEnd or kError, returns kEnd.
  Event Next(Transport& transport);
  // A complete line has been read already, so Next will not block.
  bool HasBufferedLine() const {
    return !discarding_ && scan_ < end_ && std::memchr(buf_.data() + scan_, '\n', end_ - scan_) != nullptr;
  }

 private:
  // The buffer carries simdjson's padding past its capacity, so a line is parsed where it lies.
  size_t capacity_ = kInitialLineBuffer;
  std::vector<char> buf_ = std::vector<char>(kInitialLineBuffer + simdjson::SIMDJSON_PADDING);
  size_t start_ = 0;  // first byte of the current line
  size_t end_ = 0;    // end of the bytes read
  size_t scan_ = 0;   // where the search for the next line feed resumes
  bool discarding_ = false;  // inside a line too long for the buffer
  size_t discarded_ = 0;     // bytes of that line seen so far
  bool eof_ = false;
};

class ServerImpl final : public Server {
 public:
  explicit ServerImpl(ServerOptions options)
      : logger_(std::move(options.logger)),
        transport_(std::move(options.transport)),
        router_(std::move(options.router)) {}

  ~ServerImpl() override { pool_.Shutdown(); }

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
  // Handles a reply or an unreadable line here; returns a request for a task to serve.
  std::optional<protocol::JSONRPCRequest> HandleLine(std::string_view line);
  void RunTask(const protocol::JSONRPCRequest& request);
  // defer (the read loop): the reply waits in the output queue for the read loop's next flush.
  void RunRequest(const protocol::JSONRPCRequest& request, bool defer);
  void EndInput(errors::Status status);
  // Fails every outbound request now waiting; with close set, also every later one.
  void FailPending(const errors::Error& error, bool close);
  void DropOverlongLine(size_t length);
  // Queues one message line (the line feed is added here). Without defer, waits until it has
  // been written and returns how that went; with defer (the read loop), only queues it for
  // FlushFromReadLoop. After a failed write every later one fails at once with the same error.
  errors::Status WriteMessage(std::string line, bool defer = false);
  void WriteError(int64_t id, const protocol::JSONRPCErrorObject& error, bool defer);
  // The read loop's write of the queue: never blocks.
  void FlushFromReadLoop();
  // The writer's loop: writes out_ with the blocking Write until it is empty or a write fails,
  // then gives up the writer's role. Entered with out_mu_ held and writing_ set.
  void DrainLocked(std::unique_lock<std::mutex>& lock);
  void FailOutputLocked(errors::Error error);

  const LogFunc logger_;
  const std::shared_ptr<Transport> transport_;
  const Router router_;
  LineReader reader_;  // read loop only
  LineDecoder decoder_;  // read loop only

  std::mutex out_mu_;
  std::condition_variable out_cv_;  // signalled when the writer's role is given up
  std::string out_;       // guarded by out_mu_: whole messages not yet handed to the transport
  uint64_t queued_ = 0;   // guarded by out_mu_: bytes ever queued
  uint64_t written_ = 0;  // guarded by out_mu_: bytes the transport has taken
  bool writing_ = false;  // guarded by out_mu_: a thread is writing; only it calls the transport
  std::optional<errors::Error> write_error_;  // guarded by out_mu_

  std::mutex outbound_mu_;
  int64_t next_id_ = 1;  // guarded by outbound_mu_

  std::mutex pending_mu_;
  std::unordered_map<int64_t, std::shared_ptr<ReplySlot>> pending_;  // guarded by pending_mu_
  std::optional<errors::Error> closed_;  // guarded by pending_mu_: set once no reply can come

  std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;
  size_t running_ = 0;       // guarded by tasks_mu_
  bool input_done_ = false;  // guarded by tasks_mu_
  errors::Status read_status_;  // guarded by tasks_mu_

  TaskPool pool_;
};

LineReader::Event LineReader::Next(Transport& transport) {
  for (;;) {
    if (scan_ < end_) {
      const char* nl = static_cast<const char*>(std::memchr(buf_.data() + scan_, '\n', end_ - scan_));
      if (nl != nullptr) {
        size_t pos = static_cast<size_t>(nl - buf_.data());
        size_t from = start_;
        start_ = scan_ = pos + 1;
        if (discarding_) {
          discarding_ = false;
          return Event{Event::kOverlong, {}, discarded_ + (pos - from), {}};
        }
        std::string_view line(buf_.data() + from, pos - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return Event{Event::kLine, line, 0, {}};
      }
      scan_ = end_;
    }
    if (eof_) return Event{Event::kEnd, {}, 0, {}};
    if (discarding_) {  // nothing of an over-long line is kept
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
        return Event{Event::kOverlong, {}, discarded_ + (end_ - from), {}};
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
  ReadLoop();
  std::unique_lock lock(tasks_mu_);
  tasks_cv_.wait(lock, [&] { return input_done_ && running_ == 0; });
  lock.unlock();
  pool_.Shutdown();  // a drain task still writing is waited for here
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
        DropOverlongLine(event.length);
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
    std::optional<protocol::JSONRPCRequest> request = HandleLine(event.line);
    if (!request) continue;
    if (router_.IsQuick(request->method)) {
      RunRequest(*request, /*defer=*/true);
      continue;
    }
    {
      std::lock_guard lock(tasks_mu_);
      ++running_;
    }
    auto task = [this, r = std::move(*request)] { RunTask(r); };
    if (!pool_.Submit(task)) task();  // no thread to be had: serve it before reading on
  }
}

void ServerImpl::EndInput(errors::Status status) {
  FailPending(status ? errors::Error(kConnectionClosed)
                     : errors::Errorf("{}: {}", kConnectionClosed, status.error().message()),
              /*close=*/true);
  {
    std::lock_guard lock(tasks_mu_);
    input_done_ = true;
    read_status_ = std::move(status);
  }
  tasks_cv_.notify_all();
}

void ServerImpl::RunTask(const protocol::JSONRPCRequest& request) {
  RunRequest(request, /*defer=*/false);
  std::lock_guard lock(tasks_mu_);
  --running_;
  tasks_cv_.notify_all();
}

std::optional<protocol::JSONRPCRequest> ServerImpl::HandleLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  auto read = decoder_.Read(line);
  if (!read) {
    Log(fmt::format("failed to parse JSON-RPC message: {}", read.error().message()));
    return std::nullopt;
  }
  Envelope& env = *read;

  if (!env.method) {
    if (!env.id) return std::nullopt;
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lock(pending_mu_);
      auto it = pending_.find(*env.id);
      if (it == pending_.end()) return std::nullopt;
      slot = std::move(it->second);
      pending_.erase(it);
    }
    slot->Put(decoder_.TakeReply(env));
    return std::nullopt;
  }
  return protocol::JSONRPCRequest{std::move(env.jsonrpc), env.id.value_or(0), std::move(*env.method),
                                  std::move(env.params)};
}

void ServerImpl::RunRequest(const protocol::JSONRPCRequest& request, bool defer) {
  HandlerReply reply;
  try {
    reply = router_.Handle(request);
  } catch (const std::exception& e) {
    // A handler must not throw; if one does, the request still gets its answer.
    reply = HandlerReply{{}, NewInternalError(e.what())};
  }
  if (reply.error) {
    WriteError(request.id, *reply.error, defer);
    return;
  }
  if (auto valid = reply.result.Validate(); !valid) {
    Log(fmt::format("invalid handler result for {}: {}", request.method, valid.error().message()));
    WriteError(request.id, NewInternalError(valid.error().message()), defer);
    return;
  }
  json::Writer w;
  w.BeginObject();
  w.Member("jsonrpc", std::string_view(protocol::kJsonRpcVersion));
  w.Member("id", request.id);
  w.Key("result");
  reply.result.Write(w);
  w.EndObject();
  (void)WriteMessage(w.Take(), defer);  // a lost reply cannot be reported to anyone
}

void ServerImpl::WriteError(int64_t id, const protocol::JSONRPCErrorObject& error, bool defer) {
  (void)WriteMessage(protocol::WriteErrorResponse(id, error), defer);
}

errors::Status ServerImpl::WriteMessage(std::string line, bool defer) {
  line.push_back('\n');
  std::unique_lock lock(out_mu_);
  if (write_error_) return std::unexpected(*write_error_);
  queued_ += line.size();
  const uint64_t end = queued_;
  if (out_.empty()) {
    out_.swap(line);
  } else {
    out_.append(line);
  }
  if (defer) return {};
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

void ServerImpl::FlushFromReadLoop() {
  std::unique_lock lock(out_mu_);
  // A writer at work writes the whole queue, the read loop's replies included.
  if (writing_ || out_.empty() || write_error_) return;
  writing_ = true;
  while (!out_.empty()) {
    std::string batch;
    batch.swap(out_);
    lock.unlock();
    errors::Result<size_t> taken = transport_->TryWrite(batch);
    lock.lock();
    if (!taken) {
      FailOutputLocked(taken.error());
      break;
    }
    written_ += *taken;
    if (*taken < batch.size()) {
      // The output is full. What is left goes first, before anything queued meanwhile, and a
      // drain task, taking over the writer's role, waits for the host to read it.
      batch.erase(0, *taken);
      out_.insert(0, batch);
      lock.unlock();
      auto drain = [this] {
        std::unique_lock l(out_mu_);
        DrainLocked(l);
      };
      if (!pool_.Submit(drain)) drain();  // no thread to be had: write it here after all
      return;
    }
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

  json::Writer w;
  w.Reserve(params_json.size() + method.size() + 64);
  w.BeginObject();
  w.Member("jsonrpc", std::string_view(protocol::kJsonRpcVersion));
  w.Member("id", id);
  w.Member("method", method);
  w.Key("params");
  w.RawTrusted(params_json);
  w.EndObject();
  if (auto written = WriteMessage(w.Take()); !written) {
    std::lock_guard lock(pending_mu_);
    pending_.erase(id);
    return std::unexpected(written.error());
  }

  auto reply = slot->Wait();
  if (!reply) return std::unexpected(reply.error());
  if (reply->errObj) return errors::Fail(fmt::format("{}: {}", reply->errObj->code, reply->errObj->message));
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

void ServerImpl::DropOverlongLine(size_t length) {
  Log(fmt::format("dropped JSON-RPC message: line of {} bytes is longer than the {}-byte limit", length,
                  kMaxLineBuffer - 1));
  // The line may have been the reply one of them waits for; none can be told apart any more.
  FailPending(errors::Errorf("host reply dropped: a line of {} bytes is longer than the {}-byte limit", length,
                             kMaxLineBuffer - 1),
              /*close=*/false);
}

}  // namespace

std::unique_ptr<Server> NewServer(ServerOptions options) { return std::make_unique<ServerImpl>(std::move(options)); }

}  // namespace rpc
