// A program under test, started with its standard input, output and error on pipes, so end-to-end
// tests can talk to a daemon binary exactly as the editor extension does. Standard error is
// drained on a thread of its own (a chatty child never blocks on a full pipe) and kept for the
// test to read. Every wait is bounded; a child still running when the object goes is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_link.h"

namespace testsupport {

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number
};

class ChildProcess final : public HostLink {
 public:
  // Starts argv[0] (a path) with the given arguments; extra_env entries ("NAME=value") are added
  // to this process's environment. Returns null and sets *error when it cannot start.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extra_env, std::string* error);
  ~ChildProcess() override;

  bool SendBytes(std::string_view bytes) override;
  void CloseInput() override;
  std::optional<std::string> ReadLine(std::chrono::milliseconds wait = kLineWait) override;
  bool OutputEnded() override;

  // Closes the read end of the child's standard output (the reader went away).
  void CloseOutput();
  // Waits for the child to end; nullopt (after killing it) when it has not ended within the wait.
  std::optional<ExitStatus> Wait(std::chrono::milliseconds wait = kLineWait);
  // Everything written to standard error so far; complete once Wait has returned.
  std::string Stderr();
  // The child's process id (for signals and for finding its own children in /proc).
  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int in_fd_ = -1;   // the child's standard input (we write)
  int out_fd_ = -1;  // the child's standard output (we read)
  std::string out_buf_;  // read, not yet returned as lines
  bool out_eof_ = false;
  std::optional<ExitStatus> status_;
  std::mutex err_mu_;
  std::string err_text_;  // guarded by err_mu_
  std::thread err_thread_;
};

}  // namespace testsupport
