// Starts a program with few threads to spare: `limited_launcher <extra> <program> [args...]`
// leaves the program's user room for <extra> more threads than it already runs
// (RLIMIT_NPROC), then execs the program in place, its standard streams untouched.
//
// The limit does not bind root, so run as root the launcher first becomes the unprivileged user
// "nobody". It exits with status 77 when it cannot, so a test can tell "cannot be arranged here"
// from a failure of the program.
#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kCannotArrange = 77;
constexpr uid_t kNobody = 65534;

// Threads of every process whose real user is uid (the count the limit is checked against).
long ThreadsOfUser(uid_t uid) {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line;
    long real_uid = -1, threads = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) real_uid = std::strtol(line.c_str() + 4, nullptr, 10);
      if (line.rfind("Threads:", 0) == 0) threads = std::strtol(line.c_str() + 8, nullptr, 10);
    }
    if (real_uid == static_cast<long>(uid)) total += threads;
  }
  closedir(proc);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: limited_launcher <extra threads> <program> [args...]\n");
    return 2;
  }
  const long extra = std::strtol(argv[1], nullptr, 10);
  if (geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      std::perror("limited_launcher: cannot become nobody");
      return kCannotArrange;
    }
  }
  const long now = ThreadsOfUser(getuid());
  if (now < 0) {
    std::perror("limited_launcher: /proc");
    return kCannotArrange;
  }
  // This process is counted already and becomes the program.
  rlimit limit{static_cast<rlim_t>(now + extra), static_cast<rlim_t>(now + extra)};
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) {
    std::perror("limited_launcher: setrlimit");
    return kCannotArrange;
  }
  execv(argv[2], argv + 2);
  std::perror("limited_launcher: exec");
  return 127;
}
