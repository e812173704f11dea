// The CPU count a thread pool may use: the affinity mask and the cgroup CPU quota, read here
// rather than std::thread::hardware_concurrency(), which counts every CPU of the machine.
#include "support/cpus/cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

namespace cpus {
namespace {

// Where the cgroup file systems are mounted on the systems we run on: a unified (v2) hierarchy
// at /sys/fs/cgroup, or a hybrid one with v2 under unified/ beside the v1 controllers. Reading
// /proc/self/mountinfo would find unusual mount points too, at a cost every process start pays;
// a mount point we do not know only means no quota is seen, as without a cgroup.
constexpr std::string_view kUnifiedMounts[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
constexpr std::string_view kCpuControllerMounts[] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct",
                                                     "/sys/fs/cgroup/cpuacct,cpu"};

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text as a decimal int64; nothing for anything else.
std::optional<int64_t> Int(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// quota / period rounded up; a quota below one period still allows one CPU's worth of threads.
std::optional<int> WholeCpus(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  const int64_t n = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

// The group and every group above it, each as a path to append to a mount point ("" for the
// mount's own root): "/a/b" gives "/a/b", "/a", "".
std::vector<std::string> GroupAndAncestors(std::string_view group) {
  std::vector<std::string> out;
  while (!group.empty() && group.back() == '/') group.remove_suffix(1);
  for (;;) {
    out.emplace_back(group);
    if (group.empty()) break;
    const size_t slash = group.rfind('/');
    group = slash == std::string_view::npos ? std::string_view() : group.substr(0, slash);
  }
  return out;
}

void KeepSmaller(std::optional<int>& best, std::optional<int> q) {
  if (q && (!best || *q < *best)) best = q;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[512];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || out.size() > 64 * 1024) break;
    out.append(buf, static_cast<size_t>(got));
  }
  close(fd);
  return out;
}

std::optional<int> ProcessQuota() {
  const std::optional<std::string> cgroup = ReadSmallFile("/proc/self/cgroup");
  if (!cgroup) return std::nullopt;
  return QuotaFromCgroups(*cgroup, ReadSmallFile);
}

}  // namespace

std::optional<int> QuotaFromCpuMax(std::string_view cpu_max) {
  cpu_max = Trim(cpu_max);
  const size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = cpu_max.substr(0, space);
  if (quota == "max") return std::nullopt;
  return WholeCpus(Int(quota), Int(Trim(cpu_max.substr(space + 1))));
}

std::optional<int> QuotaFromCfs(std::string_view quota_us, std::string_view period_us) {
  return WholeCpus(Int(Trim(quota_us)), Int(Trim(period_us)));
}

std::optional<int> QuotaFromCgroups(std::string_view proc_self_cgroup, const FileReader& read) {
  std::optional<int> best;
  while (!proc_self_cgroup.empty()) {
    const size_t eol = proc_self_cgroup.find('\n');
    const std::string_view line = proc_self_cgroup.substr(0, eol);
    proc_self_cgroup = eol == std::string_view::npos ? std::string_view() : proc_self_cgroup.substr(eol + 1);
    // hierarchy-id:controllers:path, where the path may itself hold ':'.
    const size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    const size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, c1);
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string_view path = line.substr(c2 + 1);
    if (path.empty() || path.front() != '/') continue;
    if (id == "0" && controllers.empty()) {
      for (const std::string& g : GroupAndAncestors(path)) {
        for (const std::string_view mount : kUnifiedMounts) {
          if (auto text = read(std::string(mount) + g + "/cpu.max")) KeepSmaller(best, QuotaFromCpuMax(*text));
        }
      }
      continue;
    }
    bool cpu = false;
    for (std::string_view rest = controllers; !cpu;) {
      const size_t comma = rest.find(',');
      cpu = rest.substr(0, comma) == "cpu";
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!cpu) continue;
    for (const std::string& g : GroupAndAncestors(path)) {
      for (const std::string_view mount : kCpuControllerMounts) {
        const std::string dir = std::string(mount) + g;
        const auto quota = read(dir + "/cpu.cfs_quota_us");
        if (!quota) continue;
        if (auto period = read(dir + "/cpu.cfs_period_us")) KeepSmaller(best, QuotaFromCfs(*quota, *period));
      }
    }
  }
  return best;
}

int AffinityCount() {
  // A cpu_set_t holds 1,024 CPUs; a machine with more needs a larger mask, which the kernel
  // asks for with EINVAL.
  for (size_t n = CPU_SETSIZE; n <= (size_t{1} << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const bool too_small = rc != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (!too_small) return count;
  }
  return 0;
}

int Usable() {
  static const std::optional<int> quota = ProcessQuota();
  int n = AffinityCount();
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  if (quota) n = std::min(n, *quota);
  return std::max(n, 1);
}

}  // namespace cpus
