// The host's end of a JSON-RPC line connection to the daemon, whatever carries it: an in-memory
// transport in unit tests, a child process's pipes end to end. The scripted host peer works over
// this, so the same scripts drive both.
//
// Every wait is bounded: a daemon that never answers makes a test fail, not hang. The bound is a
// safety net far above any real answer time, not a timing assertion.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

inline constexpr std::chrono::milliseconds kLineWait{20000};

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Appends bytes to the daemon's input; false once that input is closed or broken.
  virtual bool SendBytes(std::string_view bytes) = 0;
  // Ends the daemon's input.
  virtual void CloseInput() = 0;
  // The next line the daemon wrote, without its line feed; nullopt when the output has ended or
  // nothing arrives within the wait.
  virtual std::optional<std::string> ReadLine(std::chrono::milliseconds wait) = 0;
  // True once the daemon's output has ended and every line has been read.
  virtual bool OutputEnded() = 0;
};

}  // namespace testsupport
