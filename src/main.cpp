// The daemon's process entry: the environment and the standard streams go into the application,
// the application runs until its input ends, and the outcome becomes the exit status (0, or 1
// after a fatal log line). A termination signal (SIGTERM, SIGINT) stops the work under way and
// ends the child processes before the process ends by that signal.
#include <malloc.h>

#include <chrono>
#include <string>
#include <string_view>

#include "app/app.h"
#include "support/logging/logging.h"
#include "support/proc/proc.h"
#include "wire/rpc/transport.h"
#include "support/stop/stop.h"

namespace {

// A child killed by the stop token is reaped within moments; this only bounds a wait that
// something unforeseen holds up, after which the kernel still kills the children with us.
constexpr std::chrono::seconds kChildrenEndWait{2};
// As long as the output gets once the input has ended.
constexpr std::chrono::seconds kLogFlushWait{1};

}  // namespace

int main() {
  // Request threads come and go in bursts of up to a few hundred. With glibc's default of one
  // malloc arena per thread (up to eight per core), each arena keeps some of what its threads
  // freed long after they have ended; two arenas are plenty for threads that mostly wait. Fixed
  // thresholds keep glibc from raising them after a large block is freed, which would leave that
  // much freed memory resident after a burst.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  // No fast bins: a freed small block goes to its thread's cache and from there back into the
  // arena merged with its free neighbours, as larger blocks do. Fast bins keep blocks unmerged
  // until something consolidates them, and when that was the trim after a burst, everything free
  // next to them merged into the top of the second arena, which malloc_trim does not release for
  // an arena other than the main one (only a later free reaching the top does, and at idle none
  // comes): 2-3 MB stayed resident after some bursts.
  mallopt(M_MXFAST, 0);
  // Before any thread starts, so that every thread inherits the blocked termination signals.
  if (auto handled = stop::EndOnTerminationSignals([](int) {
        stop::Daemon().Trigger();
        proc::WaitForChildren(kChildrenEndWait);
      });
      !handled) {
    logging::Fatal("failed to take over termination signals: " + handled.error().message());
  }
  // A host that closes its end of standard output must show up as a failed write, not kill us.
  rpc::IgnoreBrokenPipeSignal();

  app::Options opts;
  opts.Logger = [](std::string_view line) { logging::PrintWithoutWaiting(line); };
  opts.Stdin = 0;
  opts.Stdout = 1;
  opts.Stderr = 2;
  opts.Stop = &stop::Daemon();
  auto application = app::New(std::move(opts));
  if (!application) logging::Fatal("failed to create app: " + application.error().message());
  if (auto status = (*application)->Run(); !status) {
    logging::Fatal("core daemon exited with error: " + status.error().message());
  }
  // Lines still waiting for the log go out first, unless nobody reads them.
  logging::Flush(kLogFlushWait);
  return 0;
}
