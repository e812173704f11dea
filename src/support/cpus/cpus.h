// How many CPUs this process may keep busy at once, for code that sizes a group of threads.
// The machine's CPU count overstates it whenever the process is confined: pinned to a few CPUs
// (taskset, a container's cpuset) or held to a CPU quota by its cgroup (a container's --cpus).
// Threads beyond what the process may run only queue for the same CPUs and wait on one another.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cpus {

// The CPUs in the calling thread's affinity mask and, where a cgroup of the process holds it to a
// CPU quota, that quota rounded up to whole CPUs: whichever is smaller, and never less than 1.
// The affinity is read on every call (it is one system call, and it can change while the daemon
// runs); the quota is read once per process.
int Usable();

// The CPUs in the calling thread's affinity mask; 0 when it cannot be read.
int AffinityCount();

// Reads a whole small file; nothing when it cannot.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The tightest CPU quota, in whole CPUs rounded up, that a cgroup holds the process to: its own
// group and every group above it, under cgroup v2 (cpu.max) and under cgroup v1's cpu controller
// (cpu.cfs_quota_us over cpu.cfs_period_us). proc_self_cgroup is the text of /proc/self/cgroup;
// files are read through read, and one that is missing or unreadable sets no limit. Nothing
// when no quota is set.
std::optional<int> QuotaFromCgroups(std::string_view proc_self_cgroup, const FileReader& read);

// A cgroup v2 cpu.max ("max 100000", "150000 100000") as whole CPUs rounded up; nothing for
// "max" and for text that is not of that form.
std::optional<int> QuotaFromCpuMax(std::string_view cpu_max);

// cgroup v1's pair: quota and period in microseconds, a quota of -1 meaning none.
std::optional<int> QuotaFromCfs(std::string_view quota_us, std::string_view period_us);

}  // namespace cpus
