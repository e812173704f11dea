// The byte streams under the JSON-RPC server. The server does its own line framing, so a
// transport only moves bytes: the real one reads and writes a pair of file descriptors (standard
// input and output in the daemon, pipes in tests and benchmarks); tests also plug in an in-memory
// one. Keeping the framing out of the transport means every transport gets the same line rules.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "support/errors/errors.h"

namespace rpc {

class Transport {
 public:
  virtual ~Transport() = default;

  // Reads at most n bytes into buf, blocking until some are available. Returns the number read,
  // 0 at the end of input, or the read failure. Only the server's read loop calls it.
  virtual errors::Result<size_t> Read(char* buf, size_t n) = 0;

  // Writes the whole message, or fails. The server serialises calls, so one message is never
  // interleaved with another.
  virtual errors::Status Write(std::string_view message) = 0;

  // Writes as much of the bytes as the output takes without blocking and returns how many that
  // was (0 when it would block at once), or the write failure. The read loop writes through this
  // so that a host that is not reading its output never stops the daemon from reading its
  // input; what is left is written by another thread with Write. Calls are serialised with
  // Write's. The default cannot tell, so it takes nothing: every write then goes through Write.
  // A transport that wraps another should pass this on.
  virtual errors::Result<size_t> TryWrite(std::string_view bytes) {
    (void)bytes;
    return size_t{0};
  }

  // Called once the input has ended. A host that closed its end of our input may never read
  // our output again (a script that closes a child's input and waits for it to end before
  // reading), and the daemon must end all the same: from now on a Write that has waited this
  // long for the output without the host taking a byte fails with kHostNotReadingText. A Write
  // already waiting is held to it too. The default does nothing; a transport that wraps another
  // should pass this on.
  virtual void BoundOutputWaits(std::chrono::milliseconds grace) { (void)grace; }
};

// The failure of a write the host did not take in time once the input had ended.
inline constexpr std::string_view kHostNotReadingText = "output: the host is not reading";

// A transport over two file descriptors that the caller keeps open (and closes) for the
// transport's lifetime. A write to a socket never raises SIGPIPE; for pipes and terminals call
// IgnoreBrokenPipeSignal once at start-up so that a closed reader shows up as a write failure.
// Descriptors left non-blocking by whoever started the process work too: Read and Write wait
// for them rather than failing with EAGAIN. When the output is a pipe, the transport opens it a
// second time, non-blocking, for TryWrite, and holds that descriptor until it is destroyed.
std::unique_ptr<Transport> NewFdTransport(int in_fd, int out_fd);

// Sets SIGPIPE to be ignored for the whole process: a peer that closed its end of standard
// output then gives EPIPE, a failure value, instead of killing the daemon.
void IgnoreBrokenPipeSignal();

}  // namespace rpc
