// A scripted host at the far end of a JSON-RPC line connection (in memory or over a child's
// pipes). A pump thread reads every line the daemon writes: requests to the host are recorded and
// answered from a per-method script, or held until the test releases them; everything else (the
// daemon's replies to the test's own requests) is queued for NextReply.
//
// Threads: the pump thread (owned, joined by the destructor) and the test thread; one lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_link.h"

namespace testsupport {

// The host's answer to one daemon request, written with the request's id.
class HostReply {
 public:
  // {"result": raw} where raw is JSON text (e.g. R"({"text":"x"})" or "null").
  static HostReply Result(std::string raw_json);
  // {"error": {"code": code, "message": message}}.
  static HostReply Error(int64_t code, std::string message);
  // A reply with neither result nor error.
  static HostReply WithoutResult();

  std::string Line(int64_t id) const;

 private:
  std::string members_;  // the members after "id", each with its leading comma
};

struct RecordedRequest {
  int64_t id = 0;
  std::string method;
  std::string params;  // compact JSON text as the daemon sent it
  std::string line;    // the whole line
};

class ScriptedHostPeer {
 public:
  explicit ScriptedHostPeer(HostLink& link);
  ~ScriptedHostPeer();
  ScriptedHostPeer(const ScriptedHostPeer&) = delete;
  ScriptedHostPeer& operator=(const ScriptedHostPeer&) = delete;

  // ---- script (set before the daemon asks) ----
  // Requests of this method are answered at once; methods without a script are held.
  void Answer(const std::string& method, std::function<HostReply(const RecordedRequest&)> script);
  void Answer(const std::string& method, HostReply reply);
  // Answers a request (normally a held one) now.
  void Release(int64_t id, const HostReply& reply);

  // ---- what the daemon asked ----
  // The index-th request (from 0) once it has arrived; nullopt if it does not within the wait.
  std::optional<RecordedRequest> WaitForRequest(size_t index, std::chrono::milliseconds wait = kLineWait);
  std::vector<RecordedRequest> Requests() const;

  // ---- the test's own traffic to the daemon ----
  void Send(std::string_view line);        // the line and a line feed
  void SendBytes(std::string_view bytes);  // exactly these bytes
  void CloseInput();
  // The next line the daemon wrote that is not a request; nullopt on timeout or end of output.
  std::optional<std::string> NextReply(std::chrono::milliseconds wait = kLineWait);
  // True once the daemon's output ended (links that can tell, such as pipes).
  bool WaitForOutputEnd(std::chrono::milliseconds wait = kLineWait);

 private:
  void Pump();

  HostLink& link_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::function<HostReply(const RecordedRequest&)>> scripts_;  // guarded by mu_
  std::vector<RecordedRequest> requests_;  // guarded by mu_
  std::deque<std::string> replies_;        // guarded by mu_
  bool output_ended_ = false;              // guarded by mu_
  bool stop_ = false;                      // guarded by mu_
  std::mutex send_mu_;                     // one line at a time into the daemon's input
  std::thread pump_;
};

}  // namespace testsupport
