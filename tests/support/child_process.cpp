// Child processes on pipes: posix_spawn with the three standard descriptors redirected, no
// other descriptor of ours inherited (all pipes are close-on-exec), and poll for bounded reads.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Floored at 0, so a deadline already passed makes poll return at once instead of getting a
// negative timeout, which would block.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& extra_env, std::string* error) {
  // Writing to a child that has gone must be an error here, not the end of the test program.
  std::signal(SIGPIPE, SIG_IGN);

  // Starting at -1 lets the cleanup below close only the ends that were actually opened.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies in the child lack close-on-exec, so the child keeps exactly descriptors 0, 1
  // and 2 from these pipes.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // The child's environment is ours with extra_env appended. The strings stay in env_store so the
  // char pointers remain valid through posix_spawn.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Copied because posix_spawn takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = -1;
  // argp[0] must be a path, since posix_spawn does not search PATH; it returns an error number
  // rather than setting errno.
  int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed in the parent either way; with out_pipe[1] open here, reads would
  // never see end of file after the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    *error = std::string("posix_spawn ") + argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->in_fd_ = in_pipe[1];
  child->out_fd_ = out_pipe[0];
  int err_fd = err_pipe[0];
  ChildProcess* self = child.get();
  // The raw self pointer holds because Wait or the destructor joins this thread before the object
  // goes.
  child->err_thread_ = std::thread([self, err_fd] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error ends the drain.
      if (n <= 0) break;
      std::lock_guard lock(self->err_mu_);
      self->err_text_.append(buf, static_cast<size_t>(n));
    }
    close(err_fd);
  });
  return child;
}

ChildProcess::~ChildProcess() {
  // A child never reaped is killed and waited for, so no zombie remains. Then the pipes close and
  // the drain thread is joined.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  CloseInput();
  CloseOutput();
  if (err_thread_.joinable()) err_thread_.join();
}

bool ChildProcess::SendBytes(std::string_view bytes) {
  if (in_fd_ < 0) return false;
  // Loops over partial writes. With SIGPIPE ignored, writing to a child that has gone fails with
  // EPIPE and returns false.
  while (!bytes.empty()) {
    ssize_t n = write(in_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void ChildProcess::CloseOutput() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  // Marking end of file makes ReadLine hand out only what is already buffered.
  out_eof_ = true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    // Complete lines already buffered come first, without their newline; a trailing fragment with
    // no newline is never returned.
    if (size_t nl = out_buf_.find('\n'); nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    if (out_eof_ || out_fd_ < 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    int ready = poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a poll error gives nullopt; buffered bytes stay for the next call.
    if (ready <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On end of file, the loop runs once more, so complete buffered lines still come out before
    // nullopt.
    if (n <= 0) {
      out_eof_ = true;
      continue;
    }
    out_buf_.append(buf, static_cast<size_t>(n));
  }
}

bool ChildProcess::OutputEnded() { return out_eof_ && out_buf_.find('\n') == std::string::npos; }

std::optional<ExitStatus> ChildProcess::Wait(std::chrono::milliseconds wait) {
  // Once a status is known it is cached, and later calls return it at once.
  if (status_) return status_;
  auto deadline = Clock::now() + wait;
  for (;;) {
    int st = 0;
    // Polls with WNOHANG every 5 ms instead of blocking, so the wait stays bounded.
    pid_t got = waitpid(pid_, &st, WNOHANG);
    if (got == pid_) {
      ExitStatus s;
      s.exited = WIFEXITED(st);
      s.code = s.exited ? WEXITSTATUS(st) : WTERMSIG(st);
      status_ = s;
      break;
    }
    if (got < 0 && errno != EINTR) return std::nullopt;
    // On timeout the child is killed and reaped. The status is recorded as SIGKILL, so the
    // destructor does not kill it again, but the caller still gets nullopt.
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      status_ = ExitStatus{false, SIGKILL};
      if (err_thread_.joinable()) err_thread_.join();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joined only after the exit, so Stderr then holds everything the drain read.
  if (err_thread_.joinable()) err_thread_.join();
  return status_;
}

std::string ChildProcess::Stderr() {
  std::lock_guard lock(err_mu_);
  return err_text_;
}

}  // namespace testsupport
