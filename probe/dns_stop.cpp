// Probe: does a stop token end an exchange still resolving the host name?
#include <chrono>
#include <cstdio>
#include <thread>
#include "agent/http/http.h"
int main() {
  using namespace std::chrono;
  stop::Token token;
  agenthttp::HTTPClient client{.Timeout = seconds(30), .Stop = &token};
  std::thread t([&] { std::this_thread::sleep_for(milliseconds(300)); token.Trigger(); });
  auto start = steady_clock::now();
  auto r = agenthttp::Post(client, "prov", "http://model.invalid/v1", {}, "{}", "");
  auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
  t.join();
  std::printf("returned after %lld ms: %s\n", (long long)ms, r ? "ok" : r.error().message().c_str());
}
