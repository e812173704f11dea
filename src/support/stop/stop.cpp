// The stop token over an eventfd, and the thread that turns a termination signal into an orderly
// end. Nothing runs in a signal handler: the signals stay blocked and one thread collects them
// with sigwait.
#include "support/stop/stop.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace stop {

const errors::Error& Stopped() {
  static const errors::Error* const error = new errors::Error(std::string(kStoppedText));
  return *error;
}

Token::Token() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Token::~Token() {
  if (fd_ >= 0) ::close(fd_);
}

void Token::Trigger() {
  if (triggered_.exchange(true, std::memory_order_acq_rel)) return;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of the counter overflowing, which one write never does.
    (void)!::write(fd_, &one, sizeof one);
  }
}

Token& Daemon() {
  // Never destroyed: threads still running at exit may look at it.
  static Token* const token = new Token();
  return *token;
}

errors::Status EndOnTerminationSignals(std::function<void(int signal)> before_end) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return errors::Fail(fmt::format("signals: {}", std::strerror(rc)));
  }
  try {
    std::thread([set, before_end = std::move(before_end)] {
      int sig = 0;
      while (::sigwait(&set, &sig) != 0) {
      }
      if (before_end) before_end(sig);
      // The default action ends the process as the signal would have without us.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(sig, &dfl, nullptr);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(sig);
      std::_Exit(128 + sig);
    }).detach();
  } catch (const std::system_error& e) {
    return errors::Fail(fmt::format("signals: {}", e.what()));
  }
  return {};
}

}  // namespace stop
