// The daemon's end, as the work that could outlast it sees it. A model call waiting on the
// network or a child process searching a large tree would otherwise keep the process alive long
// after the host has gone: both watch a Token and give up once it is triggered. The token of the
// whole process is triggered when the host's input ends or a termination signal arrives.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "support/errors/errors.h"

namespace stop {

// The failure of work given up because the daemon is ending.
inline constexpr std::string_view kStoppedText = "cancelled: the daemon is shutting down";
// That failure as a value; copies of it are recognisable with errors::Error::Is.
const errors::Error& Stopped();

// A one-way flag with a descriptor to wait on. Once triggered it stays triggered.
class Token {
 public:
  Token();
  ~Token();
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  // Idempotent, thread-safe and async-signal-safe.
  void Trigger();
  bool Triggered() const { return triggered_.load(std::memory_order_acquire); }
  // Readable from the moment the token is triggered, for ever after (nobody reads it), so a
  // poll can wait for it beside its own descriptors; -1 when the system gave no descriptor, and
  // waits must then also check Triggered between bounded polls.
  int Fd() const { return fd_; }

 private:
  std::atomic<bool> triggered_{false};
  int fd_ = -1;
};

// The process's token: the end of the host's input and the termination signals trigger it;
// child processes watch it, and so do the model clients unless given another.
Token& Daemon();

// Takes SIGTERM and SIGINT away from signal handlers: blocks them in the calling thread, and so in
// every thread started after it, and starts a thread that waits for them (sigwait). When one
// arrives that thread calls before_end, outside any handler, so it may take locks and wait; then
// it ends the process by the signal's default action, as if nothing had caught it. Call once
// from main, before any other thread starts.
errors::Status EndOnTerminationSignals(std::function<void(int signal)> before_end);

}  // namespace stop
