// How fast the spoken file-path finder searches a large tree, measured as the daemon pays for it
// and as its peers are measured: whole processes, each started, timed until it exits, in
// interleaved rounds so that the machine's load falls on all of them alike. The contenders are
//   floor     N threads reading every folder with getdents64 and recursing on d_type alone (no
//             stat, no sorting, no matching), N being the number of threads the finder chooses
//             (the CPUs this process may run on, at most 8): the floor of a walk on N threads;
//   floor/1   the same on one thread, the floor of a single-threaded walk;
//   finder    this program running the finder once (the parallel walk the daemon uses);
//   plain     the same with the plain single-threaded walk;
//   fd        Debian's fdfind (all threads it sees) with a pattern of the same meaning, when
//             installed.
// It prints each one's median wall time and the finder's ratios to the others. A query whose
// walk stops at the finder's cap (50 x 20 collected entries) does not read the whole tree, so it
// is marked as stopping early and left out of the whole-walk ratio (fd, which has no cap, reads
// all of it and prints every match). With $ZV_BENCH_OTHER_FINDER naming another build of this
// program (an older commit, say), that build's finder runs in the same rounds too.
//
// Pin the whole run to the CPUs to measure on (taskset -c 0-4 ./run): every contender inherits
// the mask, and the finder and the floor size their threads by it.
//
// The tree is $ZV_BENCH_LINUX_TREE; else, when $ZV_BENCH_TREE is set, a generated tree shaped
// like the Linux source tree (80,000 files in 5,000 folders) made once there and reused; else the
// Linux source tree prepare-corpus unpacks, when it is there; else the generated tree in
// /tmp/zv-bench-tree.
//
// Usage: bench_path_search [--rounds N]
//        bench_path_search --finder|--plain ROOT FRAGMENT   (one search; what the driver starts)
//        bench_path_search --floor ROOT [THREADS]
//        bench_path_search --make-tree DIR
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/linux_tree.h"
#include "support/cpus/cpus.h"
#include "support/fsys/fsys.h"
#include "services/search/path_finder.h"
#include "services/search/internal.h"

extern char** environ;

namespace {

struct Query {
  const char* id;        // what kind of query it is
  const char* fragment;  // what the finder gets
  std::vector<std::string> fd_args;
};

// fd's equivalents. The finder matches a file whose name or relative path contains the fragment
// without regard to case and a folder whose name ends with it or names it, so fd gets --full-path
// with a fixed string. The two-word query's folders are those named by either word or by both
// words run together (power, Supply, power_supply); no file in either tree is named so, and no
// path holds the two words with their space, so one regular expression over the full path means
// the same on these trees. Both leave out the finder's skipped folders.
std::vector<Query> Queries() {
  return {
      {"file_name", "fork.c", {"-i", "-p", "-F", "fork.c"}},
      {"stem", "kallsyms", {"-i", "-p", "-F", "kallsyms"}},
      {"folder", "bluetooth", {"-i", "-p", "-F", "bluetooth"}},
      {"two_words", "power supply", {"-i", "-p", "/(power|supply|power[ _-]*supply)$|power supply"}},
      {"no_match", "flux capacitor", {"-i", "-p", "-F", "flux capacitor"}},
  };
}

// Runs a command with its output thrown away and returns its wall time in ms, or -1 when it could
// not be run or failed.
double TimeProcess(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto end = std::chrono::steady_clock::now();
  // fd answers 1 without matches on some versions; anything else is a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

std::vector<std::string> FdCommand(const std::string& root, const Query& q) {
  std::vector<std::string> argv = {"fdfind", "--unrestricted", "--color=never"};
  for (const std::string_view skip : search::internal::pathSearchSkipDirNames) {
    argv.push_back("--exclude");
    argv.push_back(std::string(skip));
  }
  argv.insert(argv.end(), q.fd_args.begin(), q.fd_args.end());
  argv.push_back(root);
  return argv;
}

// The floor: every folder read with getdents64 into one buffer, recursing on d_type alone.
int64_t GetdentsWalk(int dir_fd) {
  alignas(8) static char buf[1 << 16];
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

// The floor on several threads: the same reading, with the folders found shared out. A folder is
// opened through its parent's descriptor, which stays open until the last of its sub-folders has
// been opened; the folder found last is taken first, as the finder's threads take theirs.
class ParallelGetdentsWalk {
 public:
  explicit ParallelGetdentsWalk(int threads) : threads_(std::max(threads, 1)) {}

  int64_t Run(int root_fd) {
    stack_.push_back({nullptr, "", root_fd});
    pending_ = 1;
    std::vector<std::thread> ts;
    for (int i = 1; i < threads_; ++i) ts.emplace_back([this] { Work(); });
    Work();
    for (std::thread& t : ts) t.join();
    return entries_.load();
  }

 private:
  struct Dir {
    explicit Dir(int f) : fd(f) {}
    ~Dir() {
      if (fd >= 0 && fd != AT_FDCWD) close(fd);
    }
    int fd;
  };
  struct Item {
    std::shared_ptr<Dir> parent;
    std::string name;
    int fd = -1;  // already open (the root)
  };

  void Work() {
    std::vector<char> buf(1 << 16);
    std::vector<std::string> subdirs;
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mu_);
        while (stack_.empty() && pending_ != 0) {
          ++idle_;
          cv_.wait(lock);
          --idle_;
        }
        if (stack_.empty()) return;
        item = std::move(stack_.back());
        stack_.pop_back();
      }
      int fd = item.fd;
      if (fd < 0) fd = openat(item.parent->fd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      item.parent.reset();
      int64_t n = 0;
      subdirs.clear();
      if (fd >= 0) {
        for (;;) {
          const long got = syscall(SYS_getdents64, fd, buf.data(), buf.size());
          if (got <= 0) break;
          for (long off = 0; off < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf.data() + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            ++n;
            if (d->d_type == DT_DIR) subdirs.emplace_back(name);
          }
        }
      }
      entries_.fetch_add(n, std::memory_order_relaxed);
      int wake = 0;
      bool done = false;
      {
        std::shared_ptr<Dir> self;
        if (fd >= 0 && !subdirs.empty()) self = std::make_shared<Dir>(fd);
        else if (fd >= 0) close(fd);
        std::lock_guard lock(mu_);
        if (self) {
          for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack_.push_back({self, std::move(*it), -1});
          pending_ += static_cast<int64_t>(subdirs.size());
        }
        done = --pending_ == 0;
        // This thread takes one folder itself; the others go to threads that wait.
        wake = std::min(idle_, static_cast<int>(self ? subdirs.size() - 1 : 0));
      }
      if (done) cv_.notify_all();
      for (int i = 0; i < wake; ++i) cv_.notify_one();
    }
  }

  const int threads_;
  std::atomic<int64_t> entries_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Item> stack_;  // guarded by mu_
  int64_t pending_ = 0;      // folders pushed and not yet read; guarded by mu_
  int idle_ = 0;             // threads waiting for a folder; guarded by mu_
};

// A tree shaped like the Linux source tree: 5,000 folders, mostly a few levels deep, and 80,000
// files spread unevenly over them (a few folders hold hundreds), named from words the queries
// look for and many they do not. Fixed seed, so every machine gets the same tree.
bool MakeTree(const std::string& dir) {
  constexpr int kFolders = 5000;
  constexpr int kFiles = 80000;
  static const char* const kWords[] = {
      "core",  "net",    "drivers", "fs",     "mm",     "arch",    "sound",  "crypto", "block",  "init",
      "ipc",   "kernel", "lib",     "usb",    "pci",    "gpu",     "media",  "input",  "hid",    "scsi",
      "ata",   "mtd",    "spi",     "i2c",    "clk",    "irq",     "timer",  "sched",  "trace",  "debug",
      "power", "supply", "thermal", "acpi",   "video",  "fb",      "tty",    "serial", "char",   "misc",
      "bus",   "dma",    "iommu",   "virtio", "xen",    "hyperv",  "ext4",   "btrfs",  "nfs",    "cifs",
      "ipv4",  "ipv6",   "wifi",    "bluetooth", "can", "rdma",    "infiniband", "md", "dm",   "nvme",
      "fork",  "exit",   "signal",  "kallsyms", "module", "params", "cgroup", "bpf",   "audit",  "security"};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  static const char* const kExts[] = {".c", ".c", ".c", ".h", ".h", ".S", ".txt", ".rst", ".yaml", ""};
  std::mt19937 rng(20261212);
  const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string tmp = dir + ".partial";
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  if (!std::filesystem::create_directories(tmp, ec)) return false;

  struct Folder {
    std::string rel;
    int depth;
  };
  std::vector<Folder> folders = {{"", 0}};
  std::map<std::string, int> used;  // names taken per folder, to keep siblings apart
  const auto unique_in = [&](const std::string& parent, std::string name) {
    const int n = used[parent + "/" + name]++;
    return n == 0 ? name : name + "-" + std::to_string(n);
  };
  while (static_cast<int>(folders.size()) < kFolders) {
    // Shallow folders take more sub-folders, as in the kernel tree.
    const Folder& parent = folders[static_cast<size_t>(std::pow(double(pick(1000)) / 1000.0, 2.5) *
                                                       static_cast<double>(folders.size()))];
    if (parent.depth >= 6 || (parent.depth == 0 && folders.size() > 20)) continue;
    std::string name = kWords[pick(kWordCount)];
    if (pick(3) == 0) name += std::string("_") + kWords[pick(kWordCount)];
    name = unique_in(parent.rel, name);
    const std::string rel = parent.rel.empty() ? name : parent.rel + "/" + name;
    const int depth = parent.depth + 1;
    if (!std::filesystem::create_directory(tmp + "/" + rel, ec)) return false;
    folders.push_back({rel, depth});
  }
  for (int i = 0; i < kFiles; ++i) {
    const Folder& f = folders[static_cast<size_t>(std::pow(double(pick(10000)) / 10000.0, 1.3) *
                                                  static_cast<double>(folders.size()))];
    std::string name;
    const size_t ext = pick(sizeof kExts / sizeof kExts[0]);
    if (kExts[ext][0] == 0) name = pick(2) == 0 ? "Makefile" : "Kconfig";
    else name = std::string(kWords[pick(kWordCount)]) + (pick(2) ? "_" + std::string(kWords[pick(kWordCount)]) : "") +
                kExts[ext];
    name = unique_in(f.rel, name);
    const std::string path = tmp + "/" + (f.rel.empty() ? name : f.rel + "/" + name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  std::filesystem::remove_all(dir, ec);
  std::filesystem::rename(tmp, dir, ec);
  return !ec;
}

// The tree to walk and what it is.
std::pair<std::string, std::string> ChooseTree(const char* self) {
  if (const char* t = std::getenv("ZV_BENCH_LINUX_TREE"); t != nullptr && *t != 0) return {t, "the Linux source tree"};
  const char* g = std::getenv("ZV_BENCH_TREE");
  const bool generated = g != nullptr && *g != 0;
  const std::string linux_tree = benchsupport::LinuxTreeRoot();
  if (!generated && fsys::Stat(linux_tree).is_dir) return {linux_tree, "the Linux source tree"};
  const std::string dir = generated ? g : "/tmp/zv-bench-tree";
  const std::string stamp = dir + ".done";
  if (!fsys::Stat(stamp).exists) {
    std::fprintf(stderr, "making the generated tree in %s (once)...\n", dir.c_str());
    if (TimeProcess({self, "--make-tree", dir}) < 0) return {"", ""};
    const int fd = open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  return {dir, "a generated tree (80,000 files, 5,000 folders)"};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Ratio(double a, double b) { return b > 0 && a > 0 ? fmt::format("{:.2f}", a / b) : std::string("-"); }

// How many entries the finder's walk collects for a fragment when nothing stops it; at the cap
// or more, the real walk stops early.
size_t Collected(const std::string& root, const char* fragment) {
  search::PathWalkOptions plain;
  plain.sequential = true;
  return search::internal::pathFragmentWalk(root, fragment, SIZE_MAX, plain).size();
}

int Driver(const char* self, int rounds) {
  const auto [root, what] = ChooseTree(self);
  if (root.empty()) {
    std::fprintf(stderr, "could not make the generated tree\n");
    return 1;
  }
  const std::vector<Query> queries = Queries();
  // Another build of this program (an older commit, say) whose finder runs in the same rounds.
  const char* other_env = std::getenv("ZV_BENCH_OTHER_FINDER");
  const std::string other = other_env != nullptr ? other_env : "";
  int64_t entries = 0;
  fsys::Walk(root, [&](const fsys::WalkEntry&) {
    ++entries;
    return fsys::WalkAction::kContinue;
  });
  const bool have_fd = TimeProcess({"fdfind", "--version"}) >= 0;
  // What the finder chooses when left to itself, in this process as in the ones it starts.
  const int threads = std::min(cpus::Usable(), search::kMaxPathWalkThreads);
  const size_t cap = static_cast<size_t>(search::kDefaultMaxPaths) * search::internal::pathFragmentWalkPreRankCapMul;
  std::printf("tree: %s, %s, %lld entries\n", root.c_str(), what.c_str(), static_cast<long long>(entries));
  std::printf("CPUs: %d usable by this process (affinity and cgroup quota), %u in the machine; finder and floor "
              "on %d threads; %d rounds%s\n",
              cpus::Usable(), std::thread::hardware_concurrency(), threads, rounds,
              have_fd ? "" : "; fdfind not installed (Debian package fd-find), fd left out");
  std::vector<size_t> collected;
  for (const Query& q : queries) collected.push_back(Collected(root, q.fragment));

  struct Contender {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> ms;
  };
  std::vector<Contender> cs;
  cs.push_back({"floor", {self, "--floor", root, std::to_string(threads)}, {}});
  cs.push_back({"floor1", {self, "--floor", root, "1"}, {}});
  for (const Query& q : queries) {
    cs.push_back({fmt::format("finder/{}", q.id), {self, "--finder", root, q.fragment}, {}});
    cs.push_back({fmt::format("plain/{}", q.id), {self, "--plain", root, q.fragment}, {}});
    if (have_fd) cs.push_back({fmt::format("fd/{}", q.id), FdCommand(root, q), {}});
    if (!other.empty()) cs.push_back({fmt::format("other/{}", q.id), {other, "--finder", root, q.fragment}, {}});
  }
  // One round first, not counted, so every contender starts with the tree and itself cached.
  // Each round runs the contenders in an order of its own (a fixed seed, so runs repeat): with
  // the order only rotated, each ran right after the same other one every round, and a finder
  // run right after fd's came out up to 14% faster than the same build run elsewhere.
  std::vector<size_t> order(cs.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::mt19937 shuffle_seed(20261213);
  for (int round = -1; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle_seed);
    for (const size_t k : order) {
      Contender& c = cs[k];
      const double ms = TimeProcess(c.argv);
      if (ms < 0) {
        std::fprintf(stderr, "%s failed\n", c.name.c_str());
        return 1;
      }
      if (round >= 0) c.ms.push_back(ms);
    }
  }
  std::map<std::string, double> med;
  for (const Contender& c : cs) med[c.name] = Median(c.ms);
  const double floor_ms = med["floor"];
  const double floor1_ms = med["floor1"];

  std::printf("\nmedian wall time of the whole process, ms; ratios are the first named's time divided by the "
              "second's\nfloor: getdents64 walk on %d threads; floor/1: the same on one thread\n",
              threads);
  std::printf("%-10s %9s %8s %8s %8s %13s %13s %10s %13s\n", "query", "collected", "finder", "plain", "fd",
              "finder/floor", "finder/floor1", "finder/fd", "plain/floor1");
  std::vector<double> whole;  // finder/floor of the queries that walk the whole tree
  for (size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    const bool early = collected[i] >= cap;
    const double f = med[fmt::format("finder/{}", q.id)];
    const double p = med[fmt::format("plain/{}", q.id)];
    const double fd = have_fd ? med[fmt::format("fd/{}", q.id)] : 0;
    if (!early && floor_ms > 0) whole.push_back(f / floor_ms);
    std::printf("%-10s %9s %8.2f %8.2f %8s %13s %13s %10s %13s%s\n", q.id,
                early ? fmt::format(">={}", cap).c_str() : fmt::format("{}", collected[i]).c_str(), f, p,
                have_fd ? fmt::format("{:.2f}", fd).c_str() : "-", Ratio(f, floor_ms).c_str(),
                Ratio(f, floor1_ms).c_str(), Ratio(f, fd).c_str(), Ratio(p, floor1_ms).c_str(),
                early ? "  stops early" : "");
  }
  std::printf("floor (getdents64 + d_type, %d threads): %.2f ms; floor/1 (one thread): %.2f ms\n", threads, floor_ms,
              floor1_ms);
  std::printf("collected: entries the walk collects when nothing stops it; at %zu it stops (stops early: it does "
              "not read the whole tree, while fd and the floors do)\n",
              cap);
  if (!whole.empty()) {
    std::sort(whole.begin(), whole.end());
    std::printf("whole-walk queries, finder/floor on %d threads: %.2f to %.2f (goal <= 1.2: %s)\n", threads,
                whole.front(), whole.back(), whole.back() <= 1.2 ? "met" : "not met");
  }
  if (!other.empty()) {
    std::printf("\n%s's finder in the same rounds:\n", other.c_str());
    std::printf("%-10s %8s %10s %12s %14s\n", "query", "other", "other/fd", "other/floor", "finder/other");
    for (const Query& q : queries) {
      const double o = med[fmt::format("other/{}", q.id)];
      const double fd = have_fd ? med[fmt::format("fd/{}", q.id)] : 0;
      std::printf("%-10s %8.2f %10s %12s %14s\n", q.id, o, Ratio(o, fd).c_str(), Ratio(o, floor_ms).c_str(),
                  Ratio(med[fmt::format("finder/{}", q.id)], o).c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "--finder" || mode == "--plain") && argc == 4) {
    search::PathWalkOptions options;
    options.sequential = mode == "--plain";
    const size_t n = search::PathFragmentMatches(argv[2], argv[3], 20, options).size();
    std::printf("%zu\n", n);
    return 0;
  }
  if (mode == "--floor" && (argc == 3 || argc == 4)) {
    const int threads = argc == 4 ? std::atoi(argv[3]) : 1;
    const int fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 2;
    const int64_t n = threads <= 1 ? GetdentsWalk(fd) : ParallelGetdentsWalk(threads).Run(fd);
    std::printf("%lld\n", static_cast<long long>(n));
    return 0;
  }
  if (mode == "--make-tree" && argc == 3) return MakeTree(argv[2]) ? 0 : 1;
  int rounds = 21;
  if (mode == "--rounds" && argc == 3) rounds = std::max(1, std::atoi(argv[2]));
  else if (argc > 1) {
    std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
    return 2;
  }
  char self[PATH_MAX];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = 0;
  return Driver(self, rounds);
}
