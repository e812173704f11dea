// The CPU count threads are sized by: cgroup quotas read from the texts the kernel gives (fed
// here as text, not read from this machine), and the affinity mask of the calling thread.
#include "support/cpus/cpus.h"

#include <sched.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Quota over period is rounded up to whole CPUs. 250000/100000 is 2.5 and gives 3; 5000/100000
// gives 1 because the count never drops below one; 150000/50000 gives 3. A quota over a period of
// 1 beyond int's range is clamped to the largest int.
TEST(CpusQuotaTest, CpuMaxAndCfsTexts) {
  struct Case {
    const char* name;
    std::string text;  // cpu.max, or "quota period" for the v1 pair
    std::optional<int> want;
  };
  const Case cases[] = {
      {"no limit", "max 100000\n", std::nullopt},
      {"whole CPUs", "200000 100000\n", 2},
      {"a part of a CPU rounds up", "250000 100000\n", 3},
      {"less than one CPU still gives one", "5000 100000", 1},
      {"other period", "150000 50000", 3},
      {"huge quota saturates", "9223372036854775807 1", 2147483647},
      {"one field", "100000", std::nullopt},
      {"zero period", "150000 0", std::nullopt},
      {"negative quota", "-1 100000", std::nullopt},
      {"words", "lots of CPUs", std::nullopt},
      {"trailing word", "150000 100000 x", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cpus::QuotaFromCpuMax(c.text), c.want);
    // The v1 pair carries the same numbers in two files; its "no limit" is -1.
    const size_t space = c.text.find(' ');
    // Texts without a space, or starting with max, have no v1 form and are skipped. The rest are
    // split at the first space, so "150000 100000 x" gives a period text of "100000 x", which must
    // also fail.
    if (space == std::string::npos || c.text.starts_with("max")) continue;
    EXPECT_EQ(cpus::QuotaFromCfs(c.text.substr(0, space), c.text.substr(space + 1)), c.want);
  }
  // Line feeds are accepted in both files, and "max" is not a v1 word.
  EXPECT_EQ(cpus::QuotaFromCfs("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(cpus::QuotaFromCfs("max", "100000"), std::nullopt);
}

// The group's cpu.max and its parents' are read, and the smallest count wins. For /a/b,
// 400000/100000 gives 4 and the parent's 150000/100000 gives 2, so the result is 2. A v1 group
// whose path is not under the mount is read at the mount's root, where 350000/100000 gives 4. An
// empty v2 path and relative v1 paths are ignored.
TEST(CpusQuotaTest, TightestQuotaOfTheProcessGroupsAndTheirAncestors) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string proc_self_cgroup;
    Files files;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"v2, quota on the group", "0::/user.slice/app.scope\n",
       {{"/sys/fs/cgroup/user.slice/app.scope/cpu.max", "250000 100000\n"}}, 3},
      {"v2, a parent holds it tighter", "0::/a/b\n",
       {{"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "150000 100000\n"}}, 2},
      {"v2, the group holds it tighter than its parent", "0::/a/b\n",
       {{"/sys/fs/cgroup/a/b/cpu.max", "100000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, 1},
      {"v2 inside a cgroup namespace: the group is the mount's root", "0::/\n",
       {{"/sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3},
      {"v2, no limit anywhere", "0::/a\n", {{"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, no cpu.max (controller not enabled)", "0::/a\n", {}, std::nullopt},
      {"v2 in a hybrid mount", "0::/a\n", {{"/sys/fs/cgroup/unified/a/cpu.max", "200000 100000\n"}}, 2},
      {"v1, cpu,cpuacct",
       "12:pids:/docker/c1\n4:cpu,cpuacct:/docker/c1\n0::/\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/docker/c1/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/docker/c1/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1, the host's path is not visible in the container; its group is the mount's root",
       "4:cpuacct,cpu:/docker/c1\n",
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "350000\n"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1, no quota", "1:cpu:/\n",
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1, quota without its period", "1:cpu:/\n", {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000\n"}},
       std::nullopt},
      {"v1 controller named cpuacct alone is not cpu", "2:cpuacct:/x\n",
       {{"/sys/fs/cgroup/cpu/x/cpu.cfs_quota_us", "100000\n"}, {"/sys/fs/cgroup/cpu/x/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 and v2 both: the smaller counts", "1:cpu:/g\n0::/g\n",
       {{"/sys/fs/cgroup/cpu/g/cpu.cfs_quota_us", "500000\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/g/cpu.max", "200000 100000\n"}},
       2},
      {"a path with ':' in it", "0::/a:b\n", {{"/sys/fs/cgroup/a:b/cpu.max", "100000 100000\n"}}, 1},
      {"no final line feed", "0::/a", {{"/sys/fs/cgroup/a/cpu.max", "200000 100000"}}, 2},
      {"lines that are not cgroup lines", "garbage\n0::\n:cpu\n3:cpu:relative\n\n",
       {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}, {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"empty", "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // The reader stands in for the file system. It records every path asked for and gives nothing
    // for a file the case does not list, just as for a missing file.
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      asked.push_back(path);
      const auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(cpus::QuotaFromCgroups(c.proc_self_cgroup, read), c.want);
    // Only files of the cgroup mounts are read, whatever the text says.
    for (const std::string& p : asked) EXPECT_TRUE(p.starts_with("/sys/fs/cgroup/")) << p;
  }
}

// The CPUs this thread may run on, in ascending order.
std::vector<int> AllowedCpus() {
  // pid 0 means the calling thread. On failure the list stays empty, which the test below rejects.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) out.push_back(i);
  }
  return out;
}

// A thread that pins itself to the first n allowed CPUs reads exactly those, and Usable never
// gives more (a quota on this machine may give fewer, never less than one).
TEST(CpusAffinityTest, ThreadPinnedToSomeCpusCountsThoseOnly) {
  const std::vector<int> allowed = AllowedCpus();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(cpus::AffinityCount(), static_cast<int>(allowed.size()));
  // Tries one CPU, two, and all of them, skipping counts the machine lacks. With one or two
  // allowed CPUs a count repeats, which is harmless.
  for (const size_t n : {size_t{1}, size_t{2}, allowed.size()}) {
    if (n > allowed.size()) continue;
    SCOPED_TRACE(::testing::Message() << n << " CPUs");
    int affinity = -1;
    int usable = -1;
    // Pinning happens on a new thread so the test's own thread keeps its mask. If pinning fails,
    // the lambda returns and the -1 values fail the checks.
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) return;
      affinity = cpus::AffinityCount();
      usable = cpus::Usable();
    }).join();
    EXPECT_EQ(affinity, static_cast<int>(n));
    EXPECT_GE(usable, 1);
    EXPECT_LE(usable, static_cast<int>(n));
    // With one CPU, the bounds above already force exactly one; this check states it directly.
    if (n == 1) {
      EXPECT_EQ(usable, 1);
    }
  }
  // The pinning stayed with that thread.
  EXPECT_EQ(cpus::AffinityCount(), static_cast<int>(allowed.size()));
}

}  // namespace
