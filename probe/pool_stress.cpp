// Probe: submissions racing the idle exit. Every accepted task must run exactly once, and a pool
// never full must never refuse.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include "rpc/task_pool.h"
int main() {
  std::atomic<long> ran{0};
  long accepted = 0, refused = 0;
  {
    rpc::TaskPool pool(64, std::chrono::milliseconds(1));
    std::mt19937 rng(1);
    for (int i = 0; i < 200000; ++i) {
      auto st = pool.Submit([&] { ran.fetch_add(1); });
      if (st) ++accepted; else { ++refused; std::printf("refused: %s\n", st.error().message().c_str()); }
      if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
    }
    pool.Shutdown();
  }
  std::printf("accepted %ld ran %ld refused %ld\n", accepted, ran.load(), refused);
  return accepted == ran.load() && refused == 0 ? 0 : 1;
}
