// One HTTPS exchange with a model provider over libcurl, and the environment helpers both
// provider clients use. Exchanges share libcurl's process-wide initialisation and the proxy
// exclusions, both made once under std::call_once, and, within one client, the pool of idle
// handles whose connections stay open between exchanges.
//
// Each transfer runs on a multi handle of its own rather than through curl_easy_perform, so that
// its wait for the network also waits on the stop token's descriptor: a model call that hangs
// ends the moment the daemon stops, not at libcurl's next progress tick (about once a second
// while nothing moves). The transfer's progress callback checks the token too, which covers the
// stretches libcurl spends working without returning to the wait.
//
// Locks: HandlePool::mu_ guards only the list of idle handles; it is never held during a
// transfer, and no other lock is taken under it.
#include "services/agent/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/stop/stop.h"
#include "support/text/text.h"

namespace agenthttp {
namespace {

std::once_flag g_init_once;
// Hosts never sent through a proxy: whatever NO_PROXY names plus the loopback addresses, since a
// local stand-in for the provider is never behind a proxy.
std::string g_no_proxy;

void InitOnce() {
  std::call_once(g_init_once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const char* env = std::getenv("NO_PROXY");
    if (env == nullptr || *env == '\0') env = std::getenv("no_proxy");
    g_no_proxy = env != nullptr ? env : "";
    if (g_no_proxy != "*") {
      if (!g_no_proxy.empty()) g_no_proxy += ",";
      g_no_proxy += "localhost,127.0.0.1,::1";
    }
  });
}

// The standard reason phrases, for replies that carry none (HTTP/2 and later have no reason
// phrase on the wire).
std::string_view StandardReason(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// The status line after the protocol name, leading blanks removed: "429 Too Many Requests".
std::string_view StatusAfterProtocol(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return {};
  std::string_view rest = line.substr(sp + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

// Header values go on the wire as they are, so a control character (a line break in the key
// would start a header of its own) is refused; a tab is allowed.
bool ValidHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// What the callbacks learn about one transfer.
struct Transfer {
  std::string body;
  bool cut = false;
  // The status line of the latest response as received, line ending removed:
  // "HTTP/1.1 429 Too Many Requests".
  std::string status_line;
  // The final (non-1xx) response's headers have all arrived, so any later failure happened while
  // reading the body.
  bool headers_done = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->status_line.assign(line);
    t->headers_done = false;
  } else if (line.empty() && !t->status_line.empty() && !StatusAfterProtocol(t->status_line).starts_with('1')) {
    t->headers_done = true;
  }
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  const size_t room = kMaxReplyBytes - t->body.size();
  if (len <= room) {
    t->body.append(data, len);
    return len;
  }
  // Keep what fits and stop the transfer: the rest is never read.
  t->body.append(data, room);
  t->cut = true;
  return 0;
}

struct CurlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Everything one transfer is made of, set on an easy handle in one place.
struct TransferSetup {
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  const std::string* body = nullptr;
  long timeout_ms = 0;
  Transfer* transfer = nullptr;
  char* errbuf = nullptr;
  const stop::Token* stop = nullptr;
};

// Aborts the transfer once the daemon stops.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const stop::Token*>(user);
  return stop != nullptr && stop->Triggered() ? 1 : 0;
}

void SetUpTransfer(CURL* c, const TransferSetup& s) {
  curl_easy_setopt(c, CURLOPT_CURLU, s.url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, s.timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOPROXY, g_no_proxy.c_str());
  // A proxy's CONNECT reply would otherwise look like the provider's headers to OnHeader.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, s.body->data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body->size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, s.headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "zizedi-vezud");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, s.transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, s.transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s.errbuf);
  // Handles come back from the pool reset, so the cancel check is set again for every transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<stop::Token*>(s.stop));
  // A transfer removed while its host name is still being looked up leaves the lookup's thread
  // to finish on its own instead of joining it: getaddrinfo cannot be interrupted, and a DNS
  // server that does not answer would hold a stopped call for many seconds.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
}

// Runs the transfer set up on c to its end on the multi handle m. False when the stop token
// ended it; else *result is the transfer's outcome.
bool Perform(CURLM* m, CURL* c, const stop::Token* stop, CURLcode* result) {
  if (CURLMcode mc = curl_multi_add_handle(m, c); mc != CURLM_OK) {
    *result = CURLE_OUT_OF_MEMORY;
    return true;
  }
  const int stop_fd = stop != nullptr ? stop->Fd() : -1;
  bool finished = false;
  bool stopped = false;
  *result = CURLE_OK;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
        *result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (mc != CURLM_OK && mc != CURLM_CALL_MULTI_PERFORM) {
      *result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    if (stop != nullptr && stop->Triggered()) {
      stopped = true;
      break;
    }
    // libcurl's own wait, bounded by its timers (the time-out among them), plus the token.
    curl_waitfd extra{};
    extra.fd = stop_fd;
    extra.events = CURL_WAIT_POLLIN;
    const unsigned n_extra = stop_fd >= 0 ? 1u : 0u;
    const int wait_ms = stop != nullptr && stop_fd < 0 ? 50 : 1000;
    mc = curl_multi_poll(m, n_extra ? &extra : nullptr, n_extra, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      *result = CURLE_FAILED_INIT;
      break;
    }
  }
  // Removing a transfer cut short closes its connection; a finished one stays open in m's cache.
  curl_multi_remove_handle(m, c);
  if (!stopped && *result == CURLE_ABORTED_BY_CALLBACK && stop != nullptr && stop->Triggered()) stopped = true;
  return !stopped;
}

// The letter of a character's short JSON escape ('n' for a line feed), or 0 when it has none.
char ShortEscape(char32_t cp) {
  switch (cp) {
    case '"': return '"';
    case '/': return '/';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// After a run of backslashes at s[at], reads "uXXXX" (hexadecimal digits in either case); the
// code unit, or -1.
long ReadUnicodeEscape(std::string_view s, size_t at) {
  if (at + 5 > s.size() || s[at] != 'u') return -1;
  long v = 0;
  for (size_t k = at + 1; k < at + 5; ++k) {
    const char h = s[k];
    int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Skips a run of one or more backslashes (an escape's backslash, itself escaped at every level of
// nesting); the position after it, or npos when s[at] is not a backslash.
size_t SkipBackslashes(std::string_view s, size_t at) {
  if (at >= s.size() || s[at] != '\\') return std::string_view::npos;
  while (at < s.size() && s[at] == '\\') ++at;
  return at;
}

}  // namespace

Redactor::Redactor(std::string_view secret) : secret_(secret) {
  if (text::IsBlank(secret_)) return;
  for (size_t i = 0; i < secret_.size();) {
    // Bytes that are not valid UTF-8 are what a JSON writer writes as U+FFFD, one for each byte.
    const text::DecodedRune r = text::DecodeRune(std::string_view(secret_).substr(i));
    const bool invalid = r.rune == text::kReplacementChar && r.width == 1;
    chars_.push_back(SecretChar{i, r.width, r.rune, invalid});
    i += r.width;
  }
}

size_t Redactor::MatchAt(std::string_view s, size_t at) const {
  size_t p = at;
  for (const SecretChar& ch : chars_) {
    const std::string_view bytes = std::string_view(secret_).substr(ch.at, ch.len);
    std::string_view rest = s.substr(p);
    if (rest.starts_with(bytes) && ch.cp != '\\') {
      p += bytes.size();
      continue;
    }
    if (ch.invalid && rest.starts_with("\xEF\xBF\xBD")) {
      p += 3;
      continue;
    }
    const size_t q = SkipBackslashes(s, p);
    if (q == std::string_view::npos) return std::string_view::npos;
    // A backslash stands for itself doubled at each level of nesting: any run of them.
    if (ch.cp == '\\') {
      p = q;
      continue;
    }
    if (const char letter = ShortEscape(ch.cp); letter != 0 && q < s.size() && s[q] == letter) {
      p = q + 1;
      continue;
    }
    const long unit = ReadUnicodeEscape(s, q);
    if (ch.cp < 0x10000) {
      if (unit != static_cast<long>(ch.cp)) return std::string_view::npos;
      p = q + 5;
      continue;
    }
    const char32_t v = ch.cp - 0x10000;
    if (unit != static_cast<long>(0xD800 + (v >> 10))) return std::string_view::npos;
    const size_t q2 = SkipBackslashes(s, q + 5);
    if (q2 == std::string_view::npos || ReadUnicodeEscape(s, q2) != static_cast<long>(0xDC00 + (v & 0x3FF))) {
      return std::string_view::npos;
    }
    p = q2 + 5;
  }
  return p;
}

namespace {

errors::Status CheckValue(const json::Value& v) {
  if (v.is<double>()) {
    double d = v.as<double>();
    if (std::isnan(d)) return errors::Fail("json: unsupported value: NaN");
    if (std::isinf(d)) return errors::Fail(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  } else if (v.is<json::Array>()) {
    for (const json::Value& e : v.as<json::Array>()) {
      if (auto s = CheckValue(e); !s) return s;
    }
  } else if (v.is<json::Object>()) {
    return CheckEncodable(v.as<json::Object>());
  }
  return {};
}

// One transfer's handles: the easy handle and the multi handle that runs it, whose connection
// cache keeps the easy handle's connection open for the next exchange.
struct HandlePair {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

void Cleanup(HandlePair h) {
  if (h.multi != nullptr) curl_multi_cleanup(h.multi);
  if (h.easy != nullptr) curl_easy_cleanup(h.easy);
}

}  // namespace

// Calls run one after another most of the time (the daemon serialises its turns), so one idle
// pair of handles is the usual case; a few more cover calls that overlap. Pairs beyond that are
// closed when their call ends.
class HandlePool {
 public:
  static constexpr size_t kMaxIdle = 4;

  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (HandlePair h : idle_) Cleanup(h);
  }

  // An idle pair, or a new one; both null when none can be made.
  HandlePair Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        HandlePair h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    HandlePair h{curl_multi_init(), curl_easy_init()};
    if (h.multi == nullptr || h.easy == nullptr) {
      Cleanup(h);
      return {};
    }
    return h;
  }

  // Takes h back with its options cleared (so it points at nothing of the finished call) and its
  // connection, if still open, kept for the next call.
  void Give(HandlePair h) {
    curl_easy_reset(h.easy);
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    Cleanup(h);
  }

 private:
  std::mutex mu_;
  std::vector<HandlePair> idle_;  // guarded by mu_
};

std::shared_ptr<HandlePool> NewHandlePool() { return std::make_shared<HandlePool>(); }

namespace {

// A pair of handles taken from a pool for one exchange and given back when it ends.
class PooledHandle {
 public:
  explicit PooledHandle(std::shared_ptr<HandlePool> pool)
      : pool_(pool ? std::move(pool) : NewHandlePool()), handles_(pool_->Take()) {}
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  ~PooledHandle() {
    if (handles_.easy != nullptr) pool_->Give(handles_);
  }
  CURL* get() const { return handles_.easy; }
  CURLM* multi() const { return handles_.multi; }

 private:
  std::shared_ptr<HandlePool> pool_;
  HandlePair handles_;
};

errors::Error StoppedFailure(std::string_view provider) {
  return errors::Wrapf(stop::Stopped(), "{}: request: {}", provider, stop::Stopped());
}

}  // namespace

errors::Result<Reply> Post(const HTTPClient& client, std::string_view provider, const std::string& url,
                           const std::vector<Header>& headers, const std::string& body,
                           std::string_view secret) {
  if (client.Stop != nullptr && client.Stop->Triggered()) return std::unexpected(StoppedFailure(provider));
  InitOnce();

  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u) return std::unexpected(errors::Errorf("{}: request: out of memory", provider));
  // A scheme libcurl does not know still parses, so that it fails as a request failure (below)
  // like any other scheme outside http and https.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return std::unexpected(
        errors::Errorf("parse {}: {}", text::Quote(Redactor(secret)(url)), curl_url_strerror(rc)));
  }
  for (const Header& hd : headers) {
    if (!ValidHeaderValue(hd.Value)) {
      return std::unexpected(
          errors::Errorf("{}: request: invalid header field value for {}", provider, text::Quote(hd.Name)));
    }
  }

  std::unique_ptr<curl_slist, CurlDeleter> list;
  for (const Header& hd : headers) {
    std::string line = fmt::format("{}: {}", hd.Name, hd.Value);
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return std::unexpected(errors::Errorf("{}: request: out of memory", provider));
    list.release();
    list.reset(next);
  }
  // Without this libcurl would hold larger bodies back waiting for "100 Continue".
  if (curl_slist* next = curl_slist_append(list.get(), "Expect:"); next != nullptr) {
    list.release();
    list.reset(next);
  }

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const long long timeout_ms = std::min<long long>(std::max<long long>(client.Timeout.count(), 0),
                                                   std::numeric_limits<long>::max());
  // Declared after everything the handle is pointed at, so it goes back to the pool (and drops
  // those pointers) before they are freed.
  PooledHandle h(client.Handles);
  if (h.get() == nullptr) return std::unexpected(errors::Errorf("{}: request: out of memory", provider));
  CURL* c = h.get();
  SetUpTransfer(c, TransferSetup{.url = u.get(),
                                 .headers = list.get(),
                                 .body = &body,
                                 .timeout_ms = static_cast<long>(timeout_ms),
                                 .transfer = &t,
                                 .errbuf = errbuf,
                                 .stop = client.Stop});

  CURLcode rc = CURLE_OK;
  if (!Perform(h.multi(), c, client.Stop, &rc)) return std::unexpected(StoppedFailure(provider));
  if (rc != CURLE_OK && !(t.cut && rc == CURLE_WRITE_ERROR)) {
    std::string reason = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    // libcurl's texts name hosts and addresses; whatever the settings hold, the key stays out.
    errors::Error cause(Redactor(secret)(reason));
    if (t.headers_done) return std::unexpected(cause);
    return std::unexpected(errors::Wrapf(cause, "{}: request: {}", provider, cause));
  }

  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    // Blotted out before the cut, so that a key straddling the 512th byte leaves no part behind.
    const Redactor redact(secret);
    return std::unexpected(errors::Errorf("{}: HTTP {}: {}", provider,
                                          text::CutOutsideText(redact(StatusText(t.status_line, code))),
                                          TruncateForErr(redact(t.body), kErrorSnippetBytes)));
  }
  return Reply{std::move(t.body), t.cut};
}

errors::Error DecodeFailure(std::string_view provider, const errors::Error& cause) {
  return errors::Wrapf(cause, "{}: decode response: {}", provider, cause);
}

std::string StatusText(std::string_view status_line, long code) {
  if (status_line.starts_with("HTTP/1.")) return std::string(StatusAfterProtocol(status_line));
  return fmt::format("{} {}", code, StandardReason(code));
}

std::string TruncateForErr(std::string_view body, size_t limit) {
  std::string_view trimmed = text::TrimSpace(body);
  if (trimmed.size() <= limit) return std::string(trimmed);
  std::string out(trimmed.substr(0, limit));
  out += "…";
  return out;
}

std::string Redactor::operator()(std::string_view s) const {
  if (chars_.empty()) return std::string(s);
  const unsigned char first = static_cast<unsigned char>(secret_.front());
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != first && c != '\\' && c != 0xEF) {
      ++i;
      continue;
    }
    const size_t end = MatchAt(s, i);
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out += "[redacted]";
    copied = i = end;
  }
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

std::string Redact(std::string_view text, std::string_view secret) { return Redactor(secret)(text); }

errors::Status CheckEncodable(const json::Object& schema) {
  for (const auto& [key, value] : schema) {
    if (auto s = CheckValue(value); !s) return s;
  }
  return {};
}

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

EnvLookup MapEnv(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string TrimmedEnv(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> v = env(name);
  if (!v) return {};
  return std::string(text::TrimSpace(*v));
}

std::string BaseURLFromEnv(const EnvLookup& env, std::string_view name, std::string_view fallback) {
  std::string base = TrimmedEnv(env, name);
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::string(fallback);
  return base;
}

}  // namespace agenthttp
