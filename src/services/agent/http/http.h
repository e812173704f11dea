// What the two model-provider clients share: reading their settings from the environment, and
// one HTTPS exchange (POST a JSON body, read the reply under a size cap, check the status, decode
// the reply record) with the failure texts both clients give, each under its provider's prefix.
//
// A provider client keeps its libcurl easy handles in a small pool, so that each call reuses the
// connection (and over HTTPS the TLS session) an earlier call left open; calls running at once
// each take a handle of their own, so one client may be used from several threads. The library
// itself is initialised once per process, on first use.
//
// An exchange also watches a stop token: once it is triggered a transfer under way is abandoned
// at once and no new one starts, each failing as a request that was cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "support/json/json.h"
#include "support/stop/stop.h"

namespace agenthttp {

// A reply body is read into memory up to this many bytes; the rest is never read.
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;
// An HTTP failure quotes at most this many bytes of the provider's body.
inline constexpr size_t kErrorSnippetBytes = 512;
inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(120);

// Idle easy handles of one HTTPS client, each keeping its open connection for the next exchange.
// Safe to share between threads; copies of an HTTPClient share one pool.
class HandlePool;
std::shared_ptr<HandlePool> NewHandlePool();

// The HTTPS client of a provider client: its settings and the handles whose connections it keeps
// alive between exchanges.
struct HTTPClient {
  // Bounds the whole exchange: connecting, sending, waiting and reading the body. Zero means no
  // bound at all.
  std::chrono::milliseconds Timeout = kDefaultTimeout;
  std::shared_ptr<HandlePool> Handles = NewHandlePool();
  // Ends the exchanges when triggered; null: only the time-out does.
  const stop::Token* Stop = &stop::Daemon();
};

struct Header {
  std::string Name;
  std::string Value;
};

// A 2xx reply's body, possibly cut at kMaxReplyBytes.
struct Reply {
  std::string Body;
  bool Cut = false;
};

// POSTs body to url with the given headers and returns the body of a 2xx reply. Failures, with
// provider ("openai", "anthropic") as the prefix:
//   - url does not parse: `parse "<url>": <reason>`, without the prefix;
//   - a header value holding a control character, no connection, an unsupported scheme, a
//     time-out before the reply's headers: "<provider>: request: <reason>";
//   - the client's stop token triggered, before or during the exchange:
//     "<provider>: request: cancelled: the daemon is shutting down", wrapping stop::Stopped();
//   - the body cannot be read (connection lost, time-out while reading): the reason alone;
//   - status outside 200..299: "<provider>: HTTP <StatusText>: <TruncateForErr(body)>".
// secret (the API key) is blotted out of every error text, in every form Redact knows: the
// provider's body (before it is cut, so no part of the key survives at the cut), the address and
// libcurl's own texts.
errors::Result<Reply> Post(const HTTPClient& client, std::string_view provider, const std::string& url,
                           const std::vector<Header>& headers, const std::string& body,
                           std::string_view secret);

// Decodes a 2xx reply as R; failure: "<provider>: decode response: <the decoder's reason>" (a
// body cut at the cap usually fails this way).
template <class R>
errors::Result<R> DecodeReply(std::string_view provider, const Reply& reply);

// The snippet of a provider's body quoted in an HTTP failure: the body trimmed of white space,
// and when that is longer than limit bytes, its first limit bytes followed by "…" (a multi-byte
// character may be cut).
std::string TruncateForErr(std::string_view body, size_t limit);

// The status quoted in an HTTP failure, from the status line as received (line endings removed)
// and the status code: for HTTP/1.x the text after the protocol name, leading blanks removed and
// nothing added ("429 Too Many Requests", or "429" from a line without a reason); for later
// protocols, which carry no reason on the wire, the code, a blank and the code's standard reason.
std::string StatusText(std::string_view status_line, long code);

// Blots one secret out of texts: every copy of it becomes "[redacted]" (texts stay unchanged
// when the secret is blank). A copy is the secret as it is or as any JSON writer could have
// escaped it, at any depth of nesting: each character may stand as itself, as a \uXXXX escape
// (either case, a surrogate pair beyond U+FFFF) or as its short escape (\" \\ \/ \b \f \n \r \t),
// and the backslash that opens an escape may itself be escaped any number of times
// ("sk\u002d1", "sk\\u002d1"). A byte of the secret that is not valid UTF-8 may also stand as
// U+FFFD. text::Quote writes printable ASCII the same way, so a quoted copy is caught too. The
// secret's characters are worked out once, when the Redactor is made; keep one for a secret that
// is blotted out of many texts.
class Redactor {
 public:
  explicit Redactor(std::string_view secret);
  std::string operator()(std::string_view text) const;

 private:
  // One character of the secret: its bytes in secret_, and the code point a JSON writer would
  // escape (U+FFFD for a byte that is not valid UTF-8).
  struct SecretChar {
    size_t at = 0;
    size_t len = 0;
    char32_t cp = 0;
    bool invalid = false;
  };
  // Where a copy of the secret that starts at s[at] ends, or npos when none starts there.
  size_t MatchAt(std::string_view s, size_t at) const;

  std::string secret_;
  std::vector<SecretChar> chars_;  // empty when the secret is blank
};

// text with every copy of secret blotted out, as Redactor(secret) does.
std::string Redact(std::string_view text, std::string_view secret);

// Whether schema can be written as JSON: numbers must be finite. The failure text is the JSON
// encoder's ("json: unsupported value: NaN").
errors::Status CheckEncodable(const json::Object& schema);

// ---- Environment ----

// Looks a variable up; nullopt when unset. The seam through which tests hand in an environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup ProcessEnv();
// A fixed environment (tests).
EnvLookup MapEnv(std::map<std::string, std::string, std::less<>> vars);

// The variable's value trimmed of white space; empty when unset.
std::string TrimmedEnv(const EnvLookup& env, std::string_view name);
// A base address from the variable: trimmed, one trailing '/' removed, fallback when that leaves
// nothing.
std::string BaseURLFromEnv(const EnvLookup& env, std::string_view name, std::string_view fallback);

// ---- Implementation of the template ----

errors::Error DecodeFailure(std::string_view provider, const errors::Error& cause);

template <class R>
errors::Result<R> DecodeReply(std::string_view provider, const Reply& reply) {
  errors::Result<R> r = json::Decode<R>(reply.Body);
  if (!r) return std::unexpected(DecodeFailure(provider, r.error()));
  return r;
}

}  // namespace agenthttp
