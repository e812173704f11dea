// The file-descriptor transport: plain read(2) for input, and one complete write per message
// (partial writes are continued, EINTR retried), with send(MSG_NOSIGNAL) when the output is a
// socket so that a vanished peer is an error value rather than a signal.
#include "rpc/transport.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpc {
namespace {

class FdTransport final : public Transport {
 public:
  FdTransport(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    struct stat st {};
    out_is_socket_ = fstat(out_fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  }

  errors::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(in_fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      return std::unexpected(errors::Errorf("read: {}", std::strerror(errno)));
    }
  }

  errors::Status Write(std::string_view message) override {
    const char* p = message.data();
    size_t left = message.size();
    while (left > 0) {
      ssize_t put = out_is_socket_ ? ::send(out_fd_, p, left, MSG_NOSIGNAL) : ::write(out_fd_, p, left);
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errors::Errorf("write: {}", std::strerror(errno)));
      }
      p += put;
      left -= static_cast<size_t>(put);
    }
    return {};
  }

 private:
  int in_fd_;
  int out_fd_;
  bool out_is_socket_ = false;
};

}  // namespace

std::unique_ptr<Transport> NewFdTransport(int in_fd, int out_fd) {
  return std::make_unique<FdTransport>(in_fd, out_fd);
}

void IgnoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace rpc
