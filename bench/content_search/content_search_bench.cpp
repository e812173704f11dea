// How much the content search adds to the rg runs it makes, on the Linux kernel source tree that
// bench/path_search/prepare-corpus unpacks. For five spoken queries it times, in the same run:
//   - engine/<q>:    TranscriptSearch::SearchFromQuery with no symbol host (so the rg fallback
//                    always runs) and a host that accepts every batch;
//   - same_work/<q>: the very rg run the engine makes (one case-folded run with every form of
//                    the query that differs under folding as a pattern, which serves both the
//                    exact and the folded pass), started bare with its output drained into a
//                    pipe and not parsed;
//   - bare/<q>:      one bare rg run of the plain query.
// Every search runs 11 times, the runs of all of them interleaved in random order, so that a
// burst of load on the machine falls on all contenders alike rather than on whichever ran then
// (--benchmark_enable_random_interleaving=false runs them back to back). At the end it prints
// the medians, engine/same_work (the engine's own cost: target at most 1.05) and engine/bare
// (for the query that finds nothing: target at most 2.5).
//
// The tree comes from $ZV_BENCH_LINUX_TREE, else ${XDG_CACHE_HOME:-$HOME/.cache}/zizedi-vezud/linux.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>  // hardware_concurrency
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/linux_tree.h"
#include "support/cpus/cpus.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/searchapply/searchapply.h"

extern char** environ;

namespace {

struct Query {
  const char* id;
  const char* spoken;
  const char* expect;  // which letter-case pass finds it, for the reader of the table
};

std::vector<Query> Queries() {
  return {
      {"one_word", "spin_lock_irqsave", "pass 1"},
      {"three_forms", "copy from user", "pass 1"},
      {"pass2_only", "MUTEX LOCK", "pass 2 only"},
      {"nothing", "flux capacitor", "nothing"},
      {"nothing_1w", "zorblaxian", "nothing"},
  };
}

// Accepts every batch, as a host that applied it would.
class AcceptingHost : public interfaces::ExtensionHost {
 public:
  errors::Result<protocol::HostApplyResult> ApplyDirectives(const protocol::HostApplyParams& p) override {
    protocol::HostApplyResult r;
    r.items.emplace(p.directives ? p.directives->size() : 0, protocol::VoiceTranscriptDirectiveApplyItem{"ok", ""});
    return r;
  }
  errors::Result<protocol::HostGetDocumentSymbolsResult> GetDocumentSymbols(
      const protocol::HostGetDocumentSymbolsParams&) override {
    return protocol::HostGetDocumentSymbolsResult{};
  }
  errors::Result<std::string> ReadHostFile(const std::string&) override { return errors::Fail("no files here"); }
  errors::Result<protocol::HostWorkspaceSymbolSearchResult> WorkspaceSymbolSearch(
      const protocol::HostWorkspaceSymbolSearchParams&) override {
    return protocol::HostWorkspaceSymbolSearchResult{};
  }
};

// One bare rg run with the engine's options, its output drained into a pipe; returns the number
// of output bytes (0: no match).
size_t BareRg(const std::string& root, const std::vector<std::string>& patterns, bool fold) {
  std::vector<std::string> argv = {"rg", "--no-config", "--null", "--with-filename", "--column", "-n",
                                   "--fixed-strings"};
  if (fold) argv.push_back("-i");
  if (patterns.size() == 1) {
    argv.insert(argv.end(), {"--", patterns[0]});
  } else {
    for (const std::string& p : patterns) argv.push_back("--regexp=" + p);
    argv.push_back("--");
  }
  argv.push_back(root);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "rg", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  size_t total = 0;
  if (rc == 0) {
    char buf[65536];
    for (ssize_t got; (got = read(p[0], buf, sizeof buf)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      total += static_cast<size_t>(got);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(p[0]);
  return total;
}

// The engine's rg work done bare: one case-folded run over the forms that differ under folding.
size_t SameWork(const std::string& root, const std::vector<std::string>& variants) {
  std::vector<std::string> patterns;
  for (const std::string& v : variants) {
    bool seen = false;
    for (const std::string& p : patterns) seen = seen || text::EqualFold(p, v);
    if (!seen) patterns.push_back(v);
  }
  return BareRg(root, patterns, true);
}

}  // namespace

int main(int argc, char** argv) {
  // Interleaved by default; the same flag on the command line comes later and wins.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  const std::string root = benchsupport::LinuxTreeRoot();
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "no tree at %s: run bench/path_search/prepare-corpus first (or set ZV_BENCH_LINUX_TREE)\n",
                 root.c_str());
    return 1;
  }
  unsetenv("VIZURI_RG_BIN");
  // One search beforehand so every contender starts with the tree in the page cache.
  BareRg(root, {"warm the page cache"}, false);

  AcceptingHost host;
  searchapply::TranscriptSearch engine;
  engine.HostApply = &host;
  engine.NewBatchID = hostdirectives::NewApplyBatchID;
  engine.NavigateHitDirectives = [](const protocol::VoiceTranscriptParams&, const std::string& path, int64_t line0,
                                    int64_t char0, int64_t length) {
    return hostdirectives::HitNavigateDirectives(path, line0, char0, length);
  };
  protocol::VoiceTranscriptParams params;
  params.workspaceRoot = root;

  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(11)->ReportAggregatesOnly(true);
  };
  const std::vector<Query> queries = Queries();
  for (const Query& q : queries) {
    configure(benchmark::RegisterBenchmark(fmt::format("engine/{}", q.id).c_str(), [&, q](benchmark::State& s) {
      size_t hits = 0;
      for (auto _ : s) {
        searchapply::SearchOutcome out = engine.SearchFromQuery(params, q.spoken, "", nullptr);
        if (!out.failure.empty()) {
          s.SkipWithError(out.failure.c_str());
          break;
        }
        hits = out.completion.search ? out.completion.search->results.size() : 0;
      }
      s.counters["hits"] = static_cast<double>(hits);
    }));
    configure(benchmark::RegisterBenchmark(fmt::format("same_work/{}", q.id).c_str(), [&, q](benchmark::State& s) {
      const std::vector<std::string> variants = searchapply::ContentSearchRgVariants(q.spoken);
      for (auto _ : s) benchmark::DoNotOptimize(SameWork(root, variants));
    }));
    configure(benchmark::RegisterBenchmark(fmt::format("bare/{}", q.id).c_str(), [&, q](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(BareRg(root, {q.spoken}, false));
    }));
  }

  benchsupport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto get = [&](const std::string& name) { return reporter.Median(name); };
  // This process only: spawning, draining, parsing.
  const auto cpu = [&](const std::string& name) { return reporter.MedianCpu(name); };
  const auto ratio = benchsupport::Ratio;
  std::printf("\nmedian wall time per query, ms, of 11 interleaved runs; %d CPUs usable by this process (and rg), "
              "%u in the machine\n",
              cpus::Usable(), std::thread::hardware_concurrency());
  std::printf("%-12s %-12s %8s %10s %8s %17s %12s %15s\n", "query", "found by", "engine", "same_work", "bare",
              "engine/same_work", "engine/bare", "engine cpu ms");
  for (const Query& q : queries) {
    const double e = get(fmt::format("engine/{}", q.id));
    const double w = get(fmt::format("same_work/{}", q.id));
    const double b = get(fmt::format("bare/{}", q.id));
    std::printf("%-12s %-12s %8.1f %10.1f %8.1f %17s %12s %15.1f\n", q.id, q.expect, e, w, b, ratio(e, w).c_str(),
                ratio(e, b).c_str(), cpu(fmt::format("engine/{}", q.id)));
  }
  std::printf("engine cpu ms: the daemon's own processor time per search (spawning, draining, parsing),\n"
              "not rg's; on a busy machine it shows the engine's cost better than the wall times.\n");
  std::printf("targets: engine/same_work <= 1.05 for every query; engine/bare <= 2.5 for \"nothing\"\n");
  return 0;
}
