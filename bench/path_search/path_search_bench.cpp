// How fast the spoken file-path finder searches a large real tree, against its peers in the same
// run: fd (Debian's fdfind, all threads, with the closest equivalent pattern) and find, on the
// Linux kernel source tree that prepare-corpus unpacks. Also times the physical floor for one
// thread, a walk that only reads each folder with getdents64 and uses d_type (no stat, no
// sorting, no matching), and the bare fsys walk. At the end it prints each query's time with the
// finder's ratio to fd, to find and to the floor.
//
// The tree comes from $ZV_BENCH_LINUX_TREE, else ${XDG_CACHE_HOME:-$HOME/.cache}/zizedi-vezud/linux.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/linux_tree.h"
#include "fsys/fsys.h"
#include "search/path_finder.h"

extern char** environ;

namespace {

struct Query {
  const char* id;        // what kind of query it is
  const char* fragment;  // what the finder gets
  std::vector<std::string> fd_args;
  std::vector<std::string> find_tests;  // find's expression after the pruning of the skipped folders
};

// fd's and find's closest equivalents. The finder matches a file whose name or relative path
// contains the fragment without regard to case and a folder whose name ends with it or names it,
// so fd gets --full-path with a fixed string and find -ipath. For the two-word query the finder
// also takes folders named by either word, which a regular expression over the name expresses.
// All three leave out the finder's skipped folders.
std::vector<Query> Queries() {
  return {
      {"file_name", "fork.c", {"-i", "-p", "-F", "fork.c"}, {"-ipath", "*fork.c*"}},
      {"stem", "kallsyms", {"-i", "-p", "-F", "kallsyms"}, {"-ipath", "*kallsyms*"}},
      {"folder", "bluetooth", {"-i", "-p", "-F", "bluetooth"}, {"-ipath", "*bluetooth*"}},
      {"two_words",
       "power supply",
       {"-i", "^(power|supply)$|power supply"},
       {"(", "-iname", "power", "-o", "-iname", "supply", "-o", "-ipath", "*power supply*", ")"}},
      {"no_match", "flux capacitor", {"-i", "-p", "-F", "flux capacitor"}, {"-ipath", "*flux capacitor*"}},
  };
}

// Runs a command with its output thrown away; false when it could not be run.
bool RunQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // fd and find answer 0 (or 1 for fd without matches on some versions); anything else is a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

std::vector<std::string> FdCommand(const std::string& root, const Query& q) {
  std::vector<std::string> argv = {"fdfind", "--unrestricted", "--color=never"};
  for (const std::string_view skip : search::pathSearchSkipDirNames) {
    argv.push_back("--exclude");
    argv.push_back(std::string(skip));
  }
  argv.insert(argv.end(), q.fd_args.begin(), q.fd_args.end());
  argv.push_back(root);
  return argv;
}

std::vector<std::string> FindCommand(const std::string& root, const Query& q) {
  std::vector<std::string> argv = {"find", root, "-type", "d", "("};
  bool first = true;
  for (const std::string_view skip : search::pathSearchSkipDirNames) {
    if (!first) argv.push_back("-o");
    argv.push_back("-name");
    argv.push_back(std::string(skip));
    first = false;
  }
  argv.insert(argv.end(), {")", "-prune", "-o"});
  argv.insert(argv.end(), q.find_tests.begin(), q.find_tests.end());
  argv.push_back("-print");
  return argv;
}

// The floor: every folder read with getdents64 into one buffer, recursing on d_type alone.
int64_t GetdentsWalk(int dir_fd) {
  alignas(8) static thread_local char buf[1 << 16];
  std::vector<std::string> subdirs;
  int64_t n = 0;
  for (;;) {
    const long got = syscall(SYS_getdents64, dir_fd, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      ++n;
      if (d->d_type == DT_DIR) subdirs.emplace_back(name);
    }
  }
  for (const std::string& s : subdirs) {
    const int fd = openat(dir_fd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    n += GetdentsWalk(fd);
  }
  close(dir_fd);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string root = benchsupport::LinuxTreeRoot();
  if (!fsys::Stat(root).is_dir) {
    std::fprintf(stderr, "no tree at %s: run bench/path_search/prepare-corpus first (or set ZV_BENCH_LINUX_TREE)\n",
                 root.c_str());
    return 1;
  }
  const std::vector<Query> queries = Queries();

  // One walk beforehand so every contender starts with the tree in the page cache.
  int64_t entries = 0;
  fsys::Walk(root, [&](const fsys::WalkEntry&) {
    ++entries;
    return fsys::WalkAction::kContinue;
  });
  std::printf("tree: %s (%lld entries)\n", root.c_str(), static_cast<long long>(entries));

  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
  };

  configure(benchmark::RegisterBenchmark("floor/getdents", [root](benchmark::State& st) {
    int64_t n = 0;
    for (auto _ : st) {
      n = GetdentsWalk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      benchmark::DoNotOptimize(n);
    }
    st.counters["entries"] = static_cast<double>(n);
  }));
  configure(benchmark::RegisterBenchmark("walk/fsys", [root](benchmark::State& st) {
    int64_t n = 0;
    for (auto _ : st) {
      n = 0;
      fsys::Walk(root, [&](const fsys::WalkEntry&) {
        ++n;
        return fsys::WalkAction::kContinue;
      });
    }
    st.counters["entries"] = static_cast<double>(n);
  }));
  for (const Query& q : queries) {
    configure(benchmark::RegisterBenchmark(fmt::format("finder/{}", q.id).c_str(), [root, q](benchmark::State& st) {
      size_t n = 0;
      for (auto _ : st) {
        n = search::PathFragmentMatches(root, q.fragment, 20).size();
        benchmark::DoNotOptimize(n);
      }
      st.counters["matches"] = static_cast<double>(n);
    }));
    configure(benchmark::RegisterBenchmark(fmt::format("fd/{}", q.id).c_str(), [root, q](benchmark::State& st) {
      const std::vector<std::string> cmd = FdCommand(root, q);
      for (auto _ : st) {
        if (!RunQuiet(cmd)) {
          st.SkipWithError("fdfind failed (is fd-find installed?)");
          break;
        }
      }
    }));
    configure(benchmark::RegisterBenchmark(fmt::format("find/{}", q.id).c_str(), [root, q](benchmark::State& st) {
      const std::vector<std::string> cmd = FindCommand(root, q);
      for (auto _ : st) {
        if (!RunQuiet(cmd)) {
          st.SkipWithError("find failed");
          break;
        }
      }
    }));
  }

  benchsupport::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto get = [&](const std::string& name) { return reporter.Median(name); };
  const double floor_ms = get("floor/getdents");
  std::printf("\nmedian wall time per query, ms (ratios: finder's time divided by the other's)\n");
  std::printf("%-10s %9s %9s %9s %11s %11s %13s\n", "query", "finder", "fd", "find", "finder/fd", "finder/find",
              "finder/floor");
  const auto ratio = benchsupport::Ratio;
  for (const Query& q : queries) {
    const double f = get(fmt::format("finder/{}", q.id));
    const double fd = get(fmt::format("fd/{}", q.id));
    const double fi = get(fmt::format("find/{}", q.id));
    std::printf("%-10s %9.2f %9.2f %9.2f %11s %11s %13s\n", q.id, f, fd, fi, ratio(f, fd).c_str(),
                ratio(f, fi).c_str(), ratio(f, floor_ms).c_str());
  }
  std::printf("floor (getdents64 + d_type, one thread): %.2f ms; fsys walk alone: %.2f ms (%s x floor)\n", floor_ms,
              get("walk/fsys"), ratio(get("walk/fsys"), floor_ms).c_str());
  return 0;
}
