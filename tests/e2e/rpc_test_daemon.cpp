// A small daemon for end-to-end tests of the JSON-RPC layer: the real server, transport and
// handlers on standard input and output, over the utterance-driven fake transcript service.
// It ends like the real daemon: status 0 at the end of input, status 1 with a fatal log line
// after a read failure.
#include <string>

#include "support/logging/logging.h"
#include "wire/rpc/handlers.h"
#include "wire/rpc/server.h"
#include "wire/rpc/transport.h"
#include "support/fake_transcript_service.h"

int main() {
  rpc::IgnoreBrokenPipeSignal();
  testsupport::FakeTranscriptService service;
  rpc::LogFunc log = [](std::string_view line) { logging::Print(line); };
  rpc::Router router = rpc::NewRouter(log);
  for (auto& row : rpc::BuildHandlers(service)) router.Register(std::move(row));
  auto server = rpc::NewServer(rpc::ServerOptions{log, rpc::NewFdTransport(0, 1), std::move(router)});
  service.SetHost(server.get());
  log("rpc test daemon starting...");
  if (auto status = server->Run(); !status) {
    logging::Fatal("core daemon exited with error: " + status.error().message());
  }
  return 0;
}
