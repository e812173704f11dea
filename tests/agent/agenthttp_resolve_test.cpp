// A model call still looking up its host name when the daemon stops. The lookup runs on a
// resolver thread inside libcurl, in getaddrinfo, which nothing can interrupt; a stopped exchange
// must not wait for it to come back (a DNS server that does not answer holds it for many
// seconds). getaddrinfo is replaced here for names under .invalid: it blocks until the test lets
// it go, so whether the exchange waited for it is seen without measuring time.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "services/agent/http/http.h"
#include "support/stop/stop.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_entered = false;   // a lookup of the blocked name has begun
bool g_released = false;  // the test lets the lookup return
bool g_returned = false;  // the lookup has returned

}  // namespace

// Interposes libc's getaddrinfo for libcurl's resolver thread.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  if (node != nullptr && std::strstr(node, ".invalid") != nullptr) {
    std::unique_lock lock(g_mu);
    g_entered = true;
    g_cv.notify_all();
    // Bounded, so that an exchange that does wait for the lookup still ends the test.
    g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_released; });
    g_returned = true;
    g_cv.notify_all();
    return EAI_AGAIN;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}

namespace {

TEST(PostResolveTest, AStopTokenEndsAnExchangeStillLookingUpItsHost) {
  // A libcurl that resolves with c-ares never calls getaddrinfo, so the lookup cannot be held.
  if (curl_version_info(CURLVERSION_NOW)->ares != nullptr) GTEST_SKIP() << "libcurl resolves with c-ares";
  stop::Token token;
  agenthttp::HTTPClient client{.Timeout = std::chrono::seconds(30), .Stop = &token};
  std::thread trigger([&] {
    std::unique_lock lock(g_mu);
    if (g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_entered; })) token.Trigger();
  });
  errors::Result<agenthttp::Reply> r =
      agenthttp::Post(client, "prov", "http://model.invalid/v1/messages", {}, "{}", "");
  bool lookupReturned;
  {
    std::lock_guard lock(g_mu);
    lookupReturned = g_returned;
    g_released = true;
  }
  g_cv.notify_all();
  trigger.join();

  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "prov: request: cancelled: the daemon is shutting down");
  EXPECT_FALSE(lookupReturned) << "the stopped exchange waited for the host name lookup to end";

  // The resolver thread may still be inside the lookup; it must be let go before the process ends.
  std::unique_lock lock(g_mu);
  g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_returned; });
}

}  // namespace
