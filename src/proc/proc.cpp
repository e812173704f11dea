// Child processes over posix_spawn. The child is set up entirely by the spawn's file actions and
// attributes (no code of ours runs between fork and exec): /dev/null as standard input, our two
// pipes as standard output and error, every other descriptor closed, the signal mask emptied and
// every signal's disposition reset, so a SIG_IGN of the daemon (SIGPIPE) does not reach the child.
// glibc reports a failed exec as posix_spawn's own return value, so "not found" and "not
// executable" come back as start errors rather than as a child that exits with 127.
#include "proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

extern char** environ;

namespace proc {
namespace {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }

 private:
  int fd_ = -1;
};

std::string ErrnoText(int err) {
  // strerrordesc_np is thread-safe and locale-free; lower-case its first letter like Go's texts.
  const char* d = strerrordesc_np(err);
  std::string s = d ? d : fmt::format("errno {}", err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// A close-on-exec pipe whose ends are both 3 or above, so that dup2 onto 1 and 2 in the child
// never meets one of its own ends (dup2 of a descriptor onto itself would keep close-on-exec).
errors::Status MakePipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errors::Fail(fmt::format("pipe: {}", ErrnoText(errno)));
  Fd ends[2] = {Fd(p[0]), Fd(p[1])};
  for (Fd& e : ends) {
    if (e.get() < 3) {
      int moved = ::fcntl(e.get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return errors::Fail(fmt::format("pipe: {}", ErrnoText(errno)));
      e.reset(moved);
    }
  }
  read_end = std::move(ends[0]);
  write_end = std::move(ends[1]);
  return {};
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&fa_) == 0;
    if (ok_ && ::posix_spawnattr_init(&attr_) != 0) {
      ::posix_spawn_file_actions_destroy(&fa_);
      ok_ = false;
    }
  }
  ~SpawnSetup() {
    if (ok_) {
      ::posix_spawnattr_destroy(&attr_);
      ::posix_spawn_file_actions_destroy(&fa_);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an errno value.
  int Prepare(int out_w, int err_w) {
    if (!ok_) return ENOMEM;
    if (int rc = ::posix_spawn_file_actions_addopen(&fa_, 0, "/dev/null", O_RDONLY, 0)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&fa_, out_w, 1)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&fa_, err_w, 2)) return rc;
    // Everything from 3 up goes, including descriptors some library opened without O_CLOEXEC.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&fa_, 3)) return rc;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawn_file_actions_t* actions() const { return &fa_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
};

// Reads both pipes until both are at end of file.
void Drain(Fd& out, Fd& err, const Command& cmd, Completed& done) {
  char buf[65536];
  struct Stream {
    Fd* fd;
    const Sink* sink;
    std::string* collected;
  };
  Stream streams[2] = {{&out, &cmd.Stdout, &done.Stdout}, {&err, &cmd.Stderr, &done.Stderr}};
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd pfds[2];
    int n = 0;
    Stream* which[2];
    for (Stream& s : streams) {
      if (s.fd->get() < 0) continue;
      pfds[n] = pollfd{s.fd->get(), POLLIN, 0};
      which[n++] = &s;
    }
    int rc = ::poll(pfds, static_cast<nfds_t>(n), -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      // poll cannot fail on two valid descriptors short of memory exhaustion; stop reading so
      // the child gets EPIPE instead of us spinning.
      out.reset();
      err.reset();
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (pfds[i].revents == 0) continue;
      Stream& s = *which[i];
      ssize_t got = ::read(s.fd->get(), buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        s.fd->reset();
        continue;
      }
      std::string_view chunk(buf, static_cast<size_t>(got));
      if (*s.sink) {
        (*s.sink)(chunk);
      } else {
        s.collected->append(chunk);
      }
    }
  }
}

}  // namespace

std::string ExitStatus::String() const {
  if (exited) return fmt::format("exit status {}", code);
  const char* d = sigdescr_np(signal);
  std::string s = d ? d : fmt::format("signal {}", signal);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return "signal: " + s;
}

errors::Result<std::string> LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const std::string notFound = fmt::format("exec: {}: executable file not found in $PATH", text::Quote(name));
  if (name.empty()) return errors::Fail(notFound);
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return errors::Fail(notFound);
}

errors::Result<Completed> Run(const Command& cmd) {
  auto path = LookPath(cmd.Path);
  if (!path) return std::unexpected(path.error());

  Fd out_r, out_w, err_r, err_w;
  if (auto st = MakePipe(out_r, out_w); !st) return std::unexpected(st.error());
  if (auto st = MakePipe(err_r, err_w); !st) return std::unexpected(st.error());

  SpawnSetup setup;
  if (int rc = setup.Prepare(out_w.get(), err_w.get()); rc != 0) {
    return errors::Fail(fmt::format("fork/exec {}: {}", *path, ErrnoText(rc)));
  }

  std::vector<char*> argv;
  argv.reserve(cmd.Args.size() + 2);
  argv.push_back(const_cast<char*>(path->c_str()));
  for (const std::string& a : cmd.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return errors::Fail(fmt::format("fork/exec {}: {}", *path, ErrnoText(rc)));

  // Our copies of the write ends must go, or the reads below never see end of file.
  out_w.reset();
  err_w.reset();

  Completed done;
  Drain(out_r, err_r, cmd, done);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errors::Fail(fmt::format("wait: {}", ErrnoText(errno)));
  }
  if (WIFEXITED(status)) {
    done.Status = ExitStatus{true, WEXITSTATUS(status), 0};
  } else if (WIFSIGNALED(status)) {
    done.Status = ExitStatus{false, 0, WTERMSIG(status)};
  }
  return done;
}

}  // namespace proc
