/*
 * Formats each message as a local-time stamped line and writes it to a shared descriptor, standard
 * error unless redirected, retrying interrupted and partial writes; Fatal logs then exits.
 */
#include "logging/logging.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace logging {
namespace {

// Atomic so that SetOutputForTesting can swap the descriptor while other threads print.
std::atomic<int> g_fd{2};

void WriteAll(int fd, std::string_view s) {
  // A short write leaves the rest of the line, so the loop continues from where it stopped.
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Print(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  line.append(message);
  // A message that already ends in a line feed gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  WriteAll(g_fd.load(), line);
}

void Fatal(std::string_view message) {
  Print(message);
  // _Exit runs no atexit handlers; the line has already gone out through write.
  std::_Exit(1);
}

// Any negative descriptor, not only -1, restores standard error.
void SetOutputForTesting(int fd) { g_fd.store(fd < 0 ? 2 : fd); }

}  // namespace logging
