// A local stand-in for the model providers, for tests: an HTTP server on 127.0.0.1 (ephemeral
// port) that answers POST .../chat/completions (OpenAI shape) and POST .../messages (Anthropic
// shape), under any path prefix, from a script, and records every request it receives.
//
// Replies are chosen by what a request holds, never by call order: rules match on the request's
// system text or user text (read from either provider's body), checked in the order they were
// added, the first match answering; a request no rule matches gets the default reply. A reply
// made with Reply::Text is shaped after the path asked (OpenAI choices or Anthropic content), so
// one script serves both providers.
//
// Like the real services, it keeps each connection open for further requests, refuses an
// Anthropic request without a live model or a usable max_tokens (the errors the service gives),
// and cuts an Anthropic text reply longer than max_tokens allows (about four bytes a token) with
// stop_reason "max_tokens". It counts the connections it accepts.
//
//   fakemodel::FakeModelServer server;
//   server.OnSystemPrefix("You classify", fakemodel::Reply::Text(R"({"flow":"edit"})"));
//   server.OnUserContains("rename", fakemodel::Reply::Raw(429, "slow down"));
//   client.BaseURL = server.BaseURL();
//   ...
//   EXPECT_EQ(server.Requests().at(0).Header("x-api-key"), "k");
//
// Threads: cpp-httplib's listener thread (owned here, joined by Stop or the destructor) and its
// worker pool, one worker per open connection. One mutex guards the script and the record;
// replies are written outside it. Rule predicates run under that mutex, so they must not call
// back into the server.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace fakemodel {

// Which interface a request was addressed to, told by its path.
enum class Provider { kOpenAI, kAnthropic, kUnknown };

struct Reply {
  int status = 200;
  // The body sent as it is, unless text is set.
  std::string body;
  // When set, the body is a well-formed reply of the requested interface carrying this text.
  std::optional<std::string> text;
  std::string content_type = "application/json";
  // Wait this long before answering; Stop cuts the wait short.
  std::chrono::milliseconds delay{0};
  // Send the status, the headers and the body, then keep the connection open without ending the
  // body until Stop (a reply whose body never finishes).
  bool hang_after_body = false;
  // With text set: the reply says it stopped at the token limit (Anthropic stop_reason
  // "max_tokens", OpenAI finish_reason "length").
  bool cut = false;

  // A well-formed reply of whichever interface was asked, carrying text.
  static Reply Text(std::string_view text);
  // A raw body with a status.
  static Reply Raw(int status, std::string body);
  // A reply that only comes when the server stops.
  static Reply Never();
  // A well-formed reply of whichever interface was asked, carrying text and stopped at the token
  // limit.
  static Reply Cut(std::string_view text);
};

// Well-formed reply bodies carrying text; the Cut ones say the reply stopped at the token limit.
std::string OpenAIReplyBody(std::string_view text);
std::string AnthropicReplyBody(std::string_view text);
std::string OpenAICutReplyBody(std::string_view text);
std::string AnthropicCutReplyBody(std::string_view text);

// The Anthropic models the service no longer serves (requests naming one fail with 404).
inline constexpr std::string_view kRetiredAnthropicModels[] = {
    "claude-3-5-haiku-20241022", "claude-3-5-sonnet-20241022", "claude-3-5-sonnet-20240620",
    "claude-3-sonnet-20240229",  "claude-2.1",                 "claude-2.0",
    "claude-instant-1.2",
};
// The largest max_tokens the stand-in accepts, and the bytes of reply text one token stands for.
inline constexpr int64_t kAnthropicMaxTokensLimit = 64000;
inline constexpr size_t kBytesPerToken = 4;
// A provider's error body: {"error":{"message":...}} with the provider's usual extra members.
std::string ErrorBody(std::string_view message);

struct RecordedRequest {
  std::string method;
  std::string path;
  Provider provider = Provider::kUnknown;
  // Header names lower-cased, in the order of their names.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Read from either provider's body (empty when the body is not one): the system message's
  // (or Anthropic's system member's) text and the first user message's text.
  std::string system;
  std::string user;
  // Read from either provider's body: the model named, and Anthropic's max_tokens (nullopt when
  // absent or not an integer).
  std::string model;
  std::optional<int64_t> max_tokens;

  // The value of the header named (any case); nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

using Predicate = std::function<bool(const RecordedRequest&)>;

// Conditions for On(), combinable with All().
Predicate SystemPrefix(std::string prefix);
Predicate SystemContains(std::string part);
Predicate UserContains(std::string part);
Predicate UserEquals(std::string user);
Predicate All(std::vector<Predicate> conditions);

class FakeModelServer {
 public:
  // Starts listening at once; throws std::runtime_error when no port can be bound.
  FakeModelServer();
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>": a base address for a client (the paths work under any prefix,
  // so BaseURL() + "/v1" works too).
  std::string BaseURL() const;

  // Rules, checked in the order added. A rule with several replies gives them in turn to the
  // requests it matches, repeating the last one:
  //   server.On(fakemodel::UserContains("rename"), {Reply::Text("a"), Reply::Text("b")});
  void On(Predicate match, Reply reply);
  void On(Predicate match, std::vector<Reply> replies);
  void OnSystemPrefix(std::string prefix, Reply reply);
  void OnSystemContains(std::string part, Reply reply);
  void OnUserContains(std::string part, Reply reply);
  void OnUserEquals(std::string user, Reply reply);
  // The reply when no rule matches; at first a 500 whose error message says no rule matched.
  void SetDefault(Reply reply);
  // Drops every rule and restores the first default; the record is kept.
  void ClearRules();
  // Called with each request as it is recorded (from a server thread, outside the lock).
  void SetObserver(std::function<void(const RecordedRequest&)> observer);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least n requests have arrived or timeout passes; true when they have.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  void ClearRequests();
  // The TCP connections accepted so far.
  size_t ConnectionCount() const;

  // Stops listening, ends every delayed or hanging reply and joins the listener. Idempotent.
  void Stop();

 private:
  struct Rule {
    Predicate match;
    std::vector<Reply> replies;
    size_t served = 0;
  };
  // Records req and picks its reply (the default when match_rules is false).
  Reply Choose(const RecordedRequest& req, bool match_rules);
  // Waits for d or until Stop; true when stopping.
  bool WaitOrStop(std::chrono::milliseconds d);

  // Ends every connection still open to this server, so that its workers stop waiting for a
  // further request on it.
  void ShutDownConnections() const;

  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::shared_ptr<std::atomic<bool>> listener_done_;
  std::shared_ptr<std::atomic<size_t>> connections_;
  std::shared_ptr<std::atomic<int>> answering_;  // requests whose reply is not yet written
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Rule> rules_;                // guarded by mu_
  Reply default_;                          // guarded by mu_
  std::function<void(const RecordedRequest&)> observer_;  // guarded by mu_
  std::vector<RecordedRequest> requests_;  // guarded by mu_
  bool stopping_ = false;                  // guarded by mu_
};

}  // namespace fakemodel
