// Child processes over vfork and exec. Between the two the child runs only async-signal-safe
// calls on data made ready before the vfork: it asks the kernel to kill it when its parent dies
// (and exits at once if the parent is already gone, since the request would then never fire),
// resets every signal's disposition and its signal mask (so neither a SIG_IGN of the daemon, such
// as SIGPIPE's, nor the daemon's blocked termination signals reach the program), takes /dev/null
// and our two pipes as its standard descriptors and closes every other. A failed exec is reported
// through a close-on-exec pipe as its errno, so "not found" and "not executable" come back as
// start errors rather than as a child that exits with 127.
//
// Every wait (the output, then the exit) also watches the stop token; when it fires the child is
// killed with SIGKILL and reaped before Run returns.
#include "support/proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/text/text.h"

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
  // strerrordesc_np is thread-safe and locale-free; its first letter is lower-cased, since it
  // stands after a colon inside a failure text.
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

// A close-on-exec descriptor numbered 3 or above.
errors::Status MoveAboveStandard(Fd& fd) {
  if (fd.get() >= 3) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errors::Fail(ErrnoText(errno));
  fd.reset(moved);
  return {};
}

// What the child needs, made before the vfork: after it the child may not allocate.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdin_fd;   // /dev/null
  int out_w;      // the pipes' write ends
  int err_w;
  int report_w;   // where a failed exec's errno goes
  pid_t parent;   // the daemon, as it was before the vfork
};

[[noreturn]] void ReportAndExit(int report_w, int err) {
  while (::write(report_w, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the child, on the daemon's memory and stack: async-signal-safe calls only, nothing
// written but its own locals, and never a return.
[[noreturn]] void ExecChild(const ChildPlan& p) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportAndExit(p.report_w, errno);
  // The daemon may have died between the vfork and the line above; the request would never fire.
  if (::getppid() != p.parent) ::_exit(127);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGKILL and the like refuse
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Every descriptor here is 3 or above, so none is its own target; dup2 clears close-on-exec.
  if (::dup2(p.stdin_fd, 0) < 0 || ::dup2(p.out_w, 1) < 0 || ::dup2(p.err_w, 2) < 0) {
    ReportAndExit(p.report_w, errno);
  }
  // Everything from 3 up goes, including descriptors some library opened without O_CLOEXEC;
  // the report pipe stays until the exec closes it.
  if (p.report_w > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(p.report_w - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(p.report_w + 1), ~0u, 0u);
  ::execve(p.path, p.argv, p.envp);
  ReportAndExit(p.report_w, errno);
}

// Starts the child with vfork: the daemon's memory is shared until the exec rather than copied,
// which keeps a start as cheap as posix_spawn's. Every signal stays blocked across it, so no
// handler of the daemon ever runs in the child on the shared memory; the child resets them
// before it unblocks. The pid, or -1 with errno set.
pid_t SpawnChild(const ChildPlan& plan) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) ExecChild(plan);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return pid;
}

// Children started and not yet reaped, for WaitForChildren.
std::mutex g_children_mu;
std::condition_variable g_children_cv;
size_t g_children = 0;  // guarded by g_children_mu

void ChildStarted() {
  std::lock_guard lock(g_children_mu);
  ++g_children;
}

void ChildReaped() {
  {
    std::lock_guard lock(g_children_mu);
    --g_children;
  }
  g_children_cv.notify_all();
}

int StopFd(const stop::Token* stop) { return stop != nullptr ? stop->Fd() : -1; }
bool StopTriggered(const stop::Token* stop) { return stop != nullptr && stop->Triggered(); }
// Without a descriptor to watch, waits poll the token at this interval.
constexpr int kStopPollMillis = 50;

// Reads both pipes until both are at end of file; false, with both closed, when the stop token
// fired first.
bool Drain(Fd& out, Fd& err, const Command& cmd, Completed& done) {
  char buf[65536];
  struct Stream {
    Fd* fd;
    const Sink* sink;
    std::string* collected;
  };
  Stream streams[2] = {{&out, &cmd.Stdout, &done.Stdout}, {&err, &cmd.Stderr, &done.Stderr}};
  const int stop_fd = StopFd(cmd.Stop);
  while (out.get() >= 0 || err.get() >= 0) {
    if (StopTriggered(cmd.Stop)) {
      out.reset();
      err.reset();
      return false;
    }
    pollfd pfds[3];
    int n = 0;
    Stream* which[2];
    for (Stream& s : streams) {
      if (s.fd->get() < 0) continue;
      pfds[n] = pollfd{s.fd->get(), POLLIN, 0};
      which[n++] = &s;
    }
    const int streams_polled = n;
    if (stop_fd >= 0) pfds[n++] = pollfd{stop_fd, POLLIN, 0};
    const int timeout = cmd.Stop != nullptr && stop_fd < 0 ? kStopPollMillis : -1;
    int rc = ::poll(pfds, static_cast<nfds_t>(n), timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      // poll cannot fail on valid descriptors short of memory exhaustion; stop reading so the
      // child gets EPIPE instead of us spinning.
      out.reset();
      err.reset();
      return true;
    }
    for (int i = 0; i < streams_polled; ++i) {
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
  return true;
}

// Waits for the child to end (its output is closed, but it may still run); kills it first when
// kill_now is set or the stop token fires, and then sets *killed. Returns the wait status, or -1
// with errno set.
int AwaitExit(pid_t pid, const stop::Token* stop, bool kill_now, bool* killed) {
  if (!kill_now && stop != nullptr) {
    // A pidfd turns readable when the child ends, so the end and the token are waited for together.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const int stop_fd = stop->Fd();
    while (!kill_now) {
      if (stop->Triggered()) {
        kill_now = true;
        break;
      }
      pollfd pfds[2];
      int n = 0;
      if (pidfd >= 0) pfds[n++] = pollfd{pidfd, POLLIN, 0};
      if (stop_fd >= 0) pfds[n++] = pollfd{stop_fd, POLLIN, 0};
      const int timeout = pidfd >= 0 && stop_fd >= 0 ? -1 : kStopPollMillis;
      int rc = ::poll(pfds, static_cast<nfds_t>(n), timeout);
      if (rc < 0 && errno != EINTR) break;
      if (pidfd >= 0 && rc > 0 && pfds[0].revents != 0) break;
      if (pidfd < 0) {
        // No pidfd: look without waiting.
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
          return status;
        }
        if (got < 0 && errno != EINTR) return -1;
      }
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  // Not yet reaped, so the pid is still this child's.
  if (kill_now) {
    ::kill(pid, SIGKILL);
    if (killed != nullptr) *killed = true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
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
  if (StopTriggered(cmd.Stop)) return std::unexpected(stop::Stopped());

  auto startFailure = [&](int err) { return errors::Fail(fmt::format("fork/exec {}: {}", *path, ErrnoText(err))); };
  Fd out_r, out_w, err_r, err_w, report_r, report_w;
  if (auto st = MakePipe(out_r, out_w); !st) return std::unexpected(st.error());
  if (auto st = MakePipe(err_r, err_w); !st) return std::unexpected(st.error());
  if (auto st = MakePipe(report_r, report_w); !st) return std::unexpected(st.error());
  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devnull.get() < 0) return startFailure(errno);
  if (auto st = MoveAboveStandard(devnull); !st) return startFailure(errno);

  std::vector<char*> argv;
  argv.reserve(cmd.Args.size() + 2);
  argv.push_back(const_cast<char*>(path->c_str()));
  for (const std::string& a : cmd.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const ChildPlan plan{path->c_str(), argv.data(),    environ,        devnull.get(),
                       out_w.get(),   err_w.get(),    report_w.get(), ::getpid()};

  ChildStarted();
  pid_t pid = SpawnChild(plan);
  if (pid < 0) {
    int err = errno;
    ChildReaped();
    return startFailure(err);
  }

  // Our copies of the write ends must go, or the reads below never see end of file.
  out_w.reset();
  err_w.reset();
  report_w.reset();
  devnull.reset();

  // The exec closes the report pipe; anything read from it is the errno of a failed start.
  int exec_errno = 0;
  ssize_t got;
  while ((got = ::read(report_r.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  report_r.reset();
  if (got > 0) {
    AwaitExit(pid, nullptr, false, nullptr);
    ChildReaped();
    return startFailure(exec_errno);
  }

  Completed done;
  bool drained;
  try {
    drained = Drain(out_r, err_r, cmd, done);
  } catch (...) {
    // A sink that throws ends the run, but not the child: it would run on unwatched and, never
    // reaped, hold up the wait for the children at a termination signal.
    out_r.reset();
    err_r.reset();
    AwaitExit(pid, nullptr, /*kill_now=*/true, nullptr);
    ChildReaped();
    throw;
  }
  bool killed = false;
  const int status = AwaitExit(pid, cmd.Stop, !drained, &killed);
  const int wait_errno = errno;
  ChildReaped();
  if (killed) return std::unexpected(stop::Stopped());
  if (status < 0) return errors::Fail(fmt::format("wait: {}", ErrnoText(wait_errno)));
  if (WIFEXITED(status)) {
    done.Status = ExitStatus{true, WEXITSTATUS(status), 0};
  } else if (WIFSIGNALED(status)) {
    done.Status = ExitStatus{false, 0, WTERMSIG(status)};
  }
  return done;
}

bool WaitForChildren(std::chrono::milliseconds wait) {
  std::unique_lock lock(g_children_mu);
  return g_children_cv.wait_for(lock, wait, [] { return g_children == 0; });
}

}  // namespace proc
