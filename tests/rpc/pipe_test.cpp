// The server over the file-descriptor transport and real pipes, in this process: framing across
// the pipe's own chunking, and a reader that went away (a write failure value, not SIGPIPE).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rpc/handlers.h"
#include "rpc/server.h"
#include "rpc/transport.h"
#include "support/fake_transcript_service.h"

namespace rpctest {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// One line, or what was read so far once nothing arrives within a wait far above any real reply.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1 || read(fd, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
}

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rpc::IgnoreBrokenPipeSignal();
    rpc::Router router = rpc::NewRouter(nullptr);
    for (auto& row : rpc::BuildHandlers(service_)) router.Register(std::move(row));
    server_ = rpc::NewServer({[](std::string_view l) { ADD_FAILURE() << "logged: " << l.substr(0, 200); }, rpc::NewFdTransport(in_.fds[0], out_.fds[1]), std::move(router)});
    service_.SetHost(server_.get());
    run_ = std::async(std::launch::async, [this] { return server_->Run(); });
  }

  errors::Status Finish() {
    in_.CloseWrite();
    EXPECT_EQ(run_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return run_.get();
  }

  Pipe in_, out_;
  testsupport::FakeTranscriptService service_;
  std::unique_ptr<rpc::Server> server_;
  std::future<errors::Status> run_;
};

TEST_F(PipeServerTest, LinesSplitAcrossPipeChunksAreReassembled) {
  std::string big = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"p":")";
  big.resize(1048575 - 3, 'p');
  big += "\"}}";
  ASSERT_EQ(big.size(), 1048575u);
  // The writer must run beside the reader: the line is far larger than the pipe's buffer.
  std::thread writer([&] {
    WriteAll(in_.fds[1], big + "\n");
    WriteAll(in_.fds[1], R"({"jsonrpc":"2.0","id":2,"method":"ping"})");  // last line, no line feed
    in_.CloseWrite();
  });
  // Both run at once, so their replies may come in either order.
  std::set<std::string> replies{ReadLine(out_.fds[0]), ReadLine(out_.fds[0])};
  EXPECT_THAT(replies, ::testing::ElementsAre(R"({"jsonrpc":"2.0","id":1,"result":{"message":"pong"}})",
                                              R"({"jsonrpc":"2.0","id":2,"result":{"message":"pong"}})"));
  writer.join();
  EXPECT_TRUE(Finish().has_value());
}

TEST_F(PipeServerTest, ClosedOutputIsAWriteFailureNotASignal) {
  out_.CloseRead();
  auto got = server_->ReadHostFile("a.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "write: Broken pipe");
  // Replies that cannot be written are lost, and the server still ends normally.
  WriteAll(in_.fds[1], "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_TRUE(Finish().has_value());
}

}  // namespace
}  // namespace rpctest
