// An in-memory connection for server tests: the server reads what the test sends and writes
// lines the test reads back. The test can also make later writes fail, as a closed standard
// output would, hold every write as a host that stopped reading would, and look at every
// message written.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wire/rpc/transport.h"
#include "support/host_link.h"

namespace testsupport {

class MemoryTransport final : public rpc::Transport, public HostLink {
 public:
  // ---- the server's side ----
  errors::Result<size_t> Read(char* buf, size_t n) override;
  errors::Status Write(std::string_view message) override;
  // Takes everything, unless writes are held: then nothing.
  errors::Result<size_t> TryWrite(std::string_view bytes) override;

  // ---- the host's side ----
  bool SendBytes(std::string_view bytes) override;
  void CloseInput() override;
  std::optional<std::string> ReadLine(std::chrono::milliseconds wait = kLineWait) override;
  bool OutputEnded() override { return false; }

  // Every write from now on fails with this text.
  void FailWrites(std::string message);
  // From HoldWrites until ReleaseWrites, Write blocks and TryWrite takes nothing: the output
  // is full and the host is not reading it.
  void HoldWrites();
  void ReleaseWrites();
  // The next Read fails with this text (a broken input).
  void FailNextRead(std::string message);
  // Everything written so far, one entry per Write or (non-empty) TryWrite call.
  std::vector<std::string> Writes() const;
  // Bytes handed to Read so far (lets a test know the server has consumed its input).
  size_t BytesRead() const;
  // Waits (bounded) until Read has handed out at least n bytes in all.
  bool WaitForBytesRead(size_t n, std::chrono::milliseconds wait = kLineWait);

 private:
  mutable std::mutex mu_;
  std::condition_variable in_cv_;
  std::condition_variable out_cv_;
  std::condition_variable held_cv_;
  std::condition_variable read_cv_;  // signalled as the server reads
  std::string input_;              // guarded by mu_: not yet read by the server
  bool input_closed_ = false;      // guarded by mu_
  std::optional<std::string> read_error_;   // guarded by mu_
  size_t bytes_read_ = 0;                   // guarded by mu_
  std::optional<std::string> write_error_;  // guarded by mu_
  bool writes_held_ = false;                // guarded by mu_
  std::vector<std::string> writes_;         // guarded by mu_
  std::string output_;                      // guarded by mu_: written, not yet read as lines
};

}  // namespace testsupport
