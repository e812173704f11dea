// The real daemon with one fault planted in its transcript worker, for end-to-end tests of how a
// failing queued run is answered. Wired exactly as the daemon is; only the worker's hook is set:
// a queued utterance "throw <text>" makes the worker throw std::runtime_error(<text>) and
// "throw something else" throws a value that is no std::exception, before the run starts.
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/app.h"
#include "support/logging/logging.h"
#include "wire/rpc/transport.h"

int main() {
  rpc::IgnoreBrokenPipeSignal();

  app::Options opts;
  opts.Logger = [](std::string_view line) { logging::Print(line); };
  opts.WorkerHookForTesting = [](const protocol::VoiceTranscriptParams& params) {
    const std::string_view text = params.text;
    if (text == "throw something else") throw 42;
    if (text.starts_with("throw ")) throw std::runtime_error(std::string(text.substr(6)));
  };
  auto application = app::New(std::move(opts));
  if (!application) logging::Fatal("failed to create app: " + application.error().message());
  if (auto status = (*application)->Run(); !status) {
    logging::Fatal("core daemon exited with error: " + status.error().message());
  }
  return 0;
}
