// The scripted host peer: the pump sorts the daemon's lines into requests and replies.
#include "support/scripted_host_peer.h"

#include <fmt/format.h>

#include "support/json/json.h"

namespace testsupport {

// raw_json is inserted unescaped, so it must already be valid JSON. members_ is the text Line puts
// after the id.
HostReply HostReply::Result(std::string raw_json) {
  HostReply r;
  r.members_ = ",\"result\":" + raw_json;
  return r;
}

HostReply HostReply::Error(int64_t code, std::string message) {
  HostReply r;
  std::string quoted;
  json::AppendQuoted(quoted, message);
  r.members_ = fmt::format(",\"error\":{{\"code\":{},\"message\":{}}}", code, quoted);
  return r;
}

// With neither result nor error, Line writes only jsonrpc and id.
HostReply HostReply::WithoutResult() { return HostReply(); }

// For example, Result("{}").Line(7) gives {"jsonrpc":"2.0","id":7,"result":{}}.
std::string HostReply::Line(int64_t id) const { return fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{}{}}}", id, members_); }

// The pump thread starts during construction and begins reading link_ at once.
ScriptedHostPeer::ScriptedHostPeer(HostLink& link) : link_(link), pump_([this] { Pump(); }) {}

// The pump sees stop_ within one poll of about 20 ms, so the join waits no longer than that past
// any running script.
ScriptedHostPeer::~ScriptedHostPeer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  pump_.join();
}

// Replaces any earlier script for the method. It applies to requests the pump reads after this
// call.
void ScriptedHostPeer::Answer(const std::string& method, std::function<HostReply(const RecordedRequest&)> script) {
  std::lock_guard lock(mu_);
  scripts_[method] = std::move(script);
}

void ScriptedHostPeer::Answer(const std::string& method, HostReply reply) {
  Answer(method, [reply](const RecordedRequest&) { return reply; });
}

// Answers a request by id, for methods with no script or for replies sent later by the test.
void ScriptedHostPeer::Release(int64_t id, const HostReply& reply) { Send(reply.Line(id)); }

std::optional<RecordedRequest> ScriptedHostPeer::WaitForRequest(size_t index, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, wait, [&] { return requests_.size() > index; })) return std::nullopt;
  return requests_[index];
}

std::vector<RecordedRequest> ScriptedHostPeer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedHostPeer::Send(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  SendBytes(bytes);
}

// The pump's scripted answers and the test thread both send through send_mu_, so their lines never
// interleave on the link.
void ScriptedHostPeer::SendBytes(std::string_view bytes) {
  std::lock_guard lock(send_mu_);
  link_.SendBytes(bytes);
}

void ScriptedHostPeer::CloseInput() {
  std::lock_guard lock(send_mu_);
  link_.CloseInput();
}

// Replies queued before the output ended are still handed out. Only after they are drained does an
// ended output return nullopt at once.
std::optional<std::string> ScriptedHostPeer::NextReply(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, wait, [&] { return !replies_.empty() || output_ended_; })) return std::nullopt;
  if (replies_.empty()) return std::nullopt;
  std::string line = std::move(replies_.front());
  replies_.pop_front();
  return line;
}

bool ScriptedHostPeer::WaitForOutputEnd(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, wait, [&] { return output_ended_; });
}

void ScriptedHostPeer::Pump() {
  // Short reads keep the loop responsive to the destructor; they carry no meaning.
  constexpr std::chrono::milliseconds kPoll{20};
  json::Parser parser;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
    }
    std::optional<std::string> line = link_.ReadLine(kPoll);
    if (!line) {
      if (link_.OutputEnded()) {
        {
          std::lock_guard lock(mu_);
          output_ended_ = true;
        }
        cv_.notify_all();
        return;
      }
      continue;
    }

    std::optional<RecordedRequest> request;
    // A line counts as a request only if it is an object with a string method. A missing or
    // non-integer id is recorded as 0, and params are serialized back to text.
    if (auto parsed = parser.Parse(*line); parsed && parsed->is_object()) {
      json::Element e = *parsed;
      std::string_view method;
      if (e["method"].get_string().get(method) == simdjson::SUCCESS) {
        RecordedRequest r;
        r.method = std::string(method);
        if (e["id"].get_int64().get(r.id) != simdjson::SUCCESS) r.id = 0;
        json::Element params;
        if (e["params"].get(params) == simdjson::SUCCESS) r.params = json::ElementToString(params);
        r.line = *line;
        request = std::move(r);
      }
    }

    // Every other line, including lines that will not parse, is queued as a reply for NextReply.
    if (!request) {
      {
        std::lock_guard lock(mu_);
        replies_.push_back(std::move(*line));
      }
      cv_.notify_all();
      continue;
    }

    std::function<HostReply(const RecordedRequest&)> script;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*request);
      // The script is copied under the lock and run outside it, so it may call Answer or Requests
      // without deadlock. A request with no script gets no answer until Release.
      if (auto it = scripts_.find(request->method); it != scripts_.end()) script = it->second;
    }
    cv_.notify_all();
    if (script) Send(script(*request).Line(request->id));
  }
}

}  // namespace testsupport
