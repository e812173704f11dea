// One proc::Run of /bin/true, start to reaped, with the daemon's heap at two sizes: a start that
// copied the parent's page tables (fork) would grow with the heap, one that shares the memory
// until the exec (vfork, posix_spawn) does not. The figures are printed, not asserted; compare
// the two rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "support/proc/proc.h"

namespace {

void BM_RunTrue(benchmark::State& state) {
  // Touched, so its pages are really mapped, as a warm daemon's would be.
  std::vector<char> heap(static_cast<size_t>(state.range(0)) << 20);
  std::memset(heap.data(), 1, heap.size());
  const proc::Command cmd{"/bin/true", {}, {}, {}};
  for (auto _ : state) {
    auto r = proc::Run(cmd);
    if (!r || !r->Status.Success()) state.SkipWithError("/bin/true failed");
    benchmark::DoNotOptimize(r);
  }
  benchmark::DoNotOptimize(heap.data());
}
BENCHMARK(BM_RunTrue)->ArgName("heap_MiB")->Arg(8)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
