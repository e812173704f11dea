// The file-descriptor transport: plain read(2) for input, and one complete write per message
// (partial writes are continued, EINTR retried), with send(MSG_NOSIGNAL) when the output is a
// socket so that a vanished peer is an error value rather than a signal. A descriptor that is
// non-blocking (O_NONBLOCK set by whoever shares it) is waited on with poll instead of failing.
// A pipe or socket output is written without blocking and waited for with poll, beside an
// eventfd that wakes the wait when BoundOutputWaits gives it a time limit.
#include "wire/rpc/transport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fsys/fsys.h"

namespace rpc {
namespace {

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Returns once fd is ready for the events, or has an error or hang-up that the next read or
// write will report.
void AwaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

class FdTransport final : public Transport {
 public:
  FdTransport(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    struct stat st {};
    if (fstat(out_fd_, &st) == 0) {
      out_is_socket_ = S_ISSOCK(st.st_mode);
      out_is_pipe_ = S_ISFIFO(st.st_mode);
      out_nonblocking_ = fsys::ReopenPipeNonBlocking(out_fd_);
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~FdTransport() override {
    if (out_nonblocking_ >= 0) ::close(out_nonblocking_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  errors::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(in_fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) {
        AwaitReady(in_fd_, POLLIN);
        continue;
      }
      return std::unexpected(errors::Errorf("read: {}", std::strerror(errno)));
    }
  }

  // Only a pipe or socket can keep a write waiting for the host, so only those are written
  // without blocking, and waited for where the wait can be bounded and woken. Other outputs (a
  // file, a terminal) take a plain write.
  errors::Status Write(std::string_view message) override {
    const char* p = message.data();
    size_t left = message.size();
    while (left > 0) {
      ssize_t put;
      if (out_is_socket_) {
        put = ::send(out_fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      } else if (out_nonblocking_ >= 0) {
        put = ::write(out_nonblocking_, p, left);
      } else if (out_is_pipe_) {
        // A pipe we could not open again: a write of at most PIPE_BUF once it polls writable
        // completes without blocking.
        if (auto ready = AwaitWritable(); !ready) return ready;
        put = ::write(out_fd_, p, std::min<size_t>(left, PIPE_BUF));
      } else {
        put = ::write(out_fd_, p, left);
      }
      if (put < 0) {
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) {
          if (auto ready = AwaitWritable(); !ready) return ready;
          continue;
        }
        return std::unexpected(errors::Errorf("write: {}", std::strerror(errno)));
      }
      p += put;
      left -= static_cast<size_t>(put);
    }
    return {};
  }

  void BoundOutputWaits(std::chrono::milliseconds grace) override {
    grace_ms_.store(std::max<int64_t>(grace.count(), 0), std::memory_order_release);
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      // Left readable for good: every later wait is bounded and no longer watches it.
      while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
  }

  // A socket says itself when it would block (MSG_DONTWAIT), and so does a pipe written through
  // its non-blocking opening: one system call either way. Other outputs are asked with poll
  // first and then given at most PIPE_BUF bytes per write: a pipe that polls writable has a free
  // page, so such a write completes without blocking.
  errors::Result<size_t> TryWrite(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const char* p = bytes.data() + done;
      size_t left = bytes.size() - done;
      ssize_t put;
      if (out_is_socket_) {
        put = ::send(out_fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      } else if (out_nonblocking_ >= 0) {
        put = ::write(out_nonblocking_, p, left);
      } else {
        pollfd pf{out_fd_, POLLOUT, 0};
        int ready = ::poll(&pf, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        // Not writable yet: the rest is for Write. An error or a bad descriptor is left for the
        // write below to report.
        if (ready <= 0 || (pf.revents & (POLLOUT | POLLERR | POLLNVAL)) == 0) break;
        put = ::write(out_fd_, p, std::min<size_t>(left, PIPE_BUF));
      }
      if (put < 0) {
        if (errno == EINTR) continue;
        if (WouldBlock(errno)) break;
        return std::unexpected(errors::Errorf("write: {}", std::strerror(errno)));
      }
      done += static_cast<size_t>(put);
    }
    return done;
  }

 private:
  // Without an eventfd, an unbounded wait looks at the bound this often.
  static constexpr int kUnwokenWaitSliceMillis = 100;

  // Returns once the output is writable (or has an error that the write will report); fails
  // when BoundOutputWaits' limit passes first.
  errors::Status AwaitWritable() {
    for (;;) {
      const int64_t grace = grace_ms_.load(std::memory_order_acquire);
      pollfd p[2] = {{out_fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
      const bool watch_wake = grace < 0 && wake_fd_ >= 0;
      const int timeout = grace >= 0 ? static_cast<int>(std::min<int64_t>(grace, INT_MAX))
                          : watch_wake ? -1
                                       : kUnwokenWaitSliceMillis;
      const int rc = ::poll(p, watch_wake ? 2 : 1, timeout);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return {};  // the write reports what is wrong with the descriptor
      }
      if (p[0].revents != 0) return {};
      if (rc == 0 && grace >= 0) return errors::Fail(std::string(kHostNotReadingText));
      // Woken by BoundOutputWaits, or an unwoken slice passed: wait again under the new bound.
    }
  }

  int in_fd_;
  int out_fd_;
  bool out_is_socket_ = false;
  bool out_is_pipe_ = false;
  int out_nonblocking_ = -1;  // owned; the output pipe opened again, non-blocking
  int wake_fd_ = -1;          // owned; readable once BoundOutputWaits has been called
  std::atomic<int64_t> grace_ms_{-1};  // -1 until BoundOutputWaits: waits are not bounded
};

}  // namespace

std::unique_ptr<Transport> NewFdTransport(int in_fd, int out_fd) {
  return std::make_unique<FdTransport>(in_fd, out_fd);
}

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace rpc
