// Arbitrary bytes as the host's side of the connection: written into a real pipe, read by the
// real file-descriptor transport and server, and dispatched to the real handlers over the fake
// transcript service, whose utterances ("read:", "apply:", ...) make the server ask the host and
// wait. The same bytes are the fake host: any reply lines in them answer those requests (or
// arrive too early, or twice, and are dropped). Replies go to /dev/null. The server must neither
// crash nor hang: at the end of input every waiting request is failed and Run returns.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "wire/rpc/handlers.h"
#include "wire/rpc/server.h"
#include "wire/rpc/transport.h"
#include "support/fake_transcript_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool kSignalsSet = (rpc::IgnoreBrokenPipeSignal(), true);
  (void)kSignalsSet;

  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) std::abort();
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) std::abort();

  testsupport::FakeTranscriptService service;
  rpc::Router router = rpc::NewRouter(nullptr);
  for (auto& row : rpc::BuildHandlers(service)) router.Register(std::move(row));
  auto server = rpc::NewServer(rpc::ServerOptions{[](std::string_view) {}, rpc::NewFdTransport(in[0], sink),
                                                  std::move(router)});
  service.SetHost(server.get());

  // The writer runs beside the server: the input may be larger than the pipe's buffer.
  std::thread writer([&] {
    const uint8_t* p = data;
    size_t left = size;
    while (left > 0) {
      ssize_t n = write(in[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    close(in[1]);
  });
  errors::Status status = server->Run();
  writer.join();
  if (!status) std::abort();  // a pipe read cannot fail here; any failure is the server's

  server.reset();
  close(in[0]);
  close(sink);
  return 0;
}
