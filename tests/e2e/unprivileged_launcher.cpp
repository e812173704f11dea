// Starts a program as a user that file permissions bind: `unprivileged_launcher <program> [args...]`
// execs the program in place, its standard streams and environment untouched. Run as root (which
// reads every file whatever its mode) it first becomes the unprivileged user "nobody"; run as any
// other user it changes nothing. It exits with status 77 when it cannot give root up, so a test
// can tell "cannot be arranged here" from a failure of the program.
#include <grp.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kCannotArrange = 77;
constexpr uid_t kNobody = 65534;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: unprivileged_launcher <program> [args...]\n");
    return 2;
  }
  if (geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      std::perror("unprivileged_launcher: cannot become nobody");
      return kCannotArrange;
    }
  }
  execv(argv[1], argv + 1);
  std::perror("unprivileged_launcher: exec");
  return 127;
}
