// The server over the file-descriptor transport and real pipes, in this process: framing across
// the pipe's own chunking, a reader that went away (a write failure value, not SIGPIPE), a host
// that writes everything before it reads anything, and the transport itself on full and
// non-blocking pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wire/rpc/handlers.h"
#include "wire/rpc/server.h"
#include "wire/rpc/transport.h"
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

  // A test that stopped early still ends the input, or the wait for Run would never end.
  void TearDown() override {
    if (run_.valid()) (void)Finish();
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

TEST_F(PipeServerTest, HostThatWritesEverythingBeforeReadingIsServed) {
  // Far more replies than the output pipe holds, and more requests than the input pipe holds:
  // the daemon must keep reading while its replies wait for the host.
  constexpr int kPings = 20000;
  std::string batch;
  for (int i = 1; i <= kPings; ++i) batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
  auto written = std::async(std::launch::async, [&] { WriteAll(in_.fds[1], batch); });
  bool all_written = written.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(all_written) << "the daemon stopped reading while its output was full";
  if (!all_written) out_.CloseRead();  // lets a stuck server fail its write and read on
  written.get();
  if (!all_written) return;
  std::string replies;
  char buf[1 << 16];
  while (static_cast<size_t>(std::count(replies.begin(), replies.end(), '\n')) < kPings) {
    pollfd p{out_.fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "replies stopped";
    ssize_t n = read(out_.fds[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    replies.append(buf, static_cast<size_t>(n));
  }
  std::string expected;
  for (int i = 1; i <= kPings; ++i) expected += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{"message":"pong"}})" "\n";
  EXPECT_TRUE(replies == expected) << "replies lost, doubled or out of order";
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

// Fills a pipe to the brim through a temporarily non-blocking write end.
void Fill(int fd) {
  int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  std::string chunk(4096, 'f');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
}

// Reads at least this many bytes (fewer only at the end of input).
std::string Drain(int fd, size_t at_least) {
  std::string got;
  char buf[1 << 16];
  while (got.size() < at_least) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(FdTransport, TryWriteTakesWhatAFullPipeCannotHoldWithoutBlocking) {
  Pipe in, out;
  auto transport = rpc::NewFdTransport(in.fds[0], out.fds[1]);
  auto taken = transport->TryWrite("abc\n");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 4u);
  EXPECT_EQ(Drain(out.fds[0], 4), "abc\n");

  Fill(out.fds[1]);
  taken = transport->TryWrite("def\n");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 0u);

  // Once the host has read, it takes the bytes again; larger ones in as many pieces as fit.
  int capacity = fcntl(out.fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  EXPECT_EQ(Drain(out.fds[0], static_cast<size_t>(capacity)).size(), static_cast<size_t>(capacity));
  std::string big(static_cast<size_t>(capacity) + 10000, 'b');
  taken = transport->TryWrite(big);
  ASSERT_TRUE(taken);
  EXPECT_GT(*taken, 0u);
  EXPECT_LE(*taken, static_cast<size_t>(capacity));

  // A host that went away is a failure, not "would block".
  rpc::IgnoreBrokenPipeSignal();
  out.CloseRead();
  auto failed = transport->TryWrite("x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "write: Broken pipe");
}

TEST(FdTransport, NonBlockingDescriptorsAreWaitedOnNotFailed) {
  rpc::IgnoreBrokenPipeSignal();
  Pipe in, out;
  for (int fd : {in.fds[0], out.fds[1]}) ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  auto transport = rpc::NewFdTransport(in.fds[0], out.fds[1]);

  // Nothing to read yet: Read waits for the bytes instead of failing with EAGAIN. (The bytes
  // are sent once the reader is about to read; sent earlier, the test still passes.)
  std::promise<void> reading;
  auto read = std::async(std::launch::async, [&] {
    char buf[16];
    reading.set_value();
    auto got = transport->Read(buf, sizeof buf);
    return got ? std::string(buf, *got) : "error: " + got.error().message();
  });
  reading.get_future().wait();
  WriteAll(in.fds[1], "hello");
  EXPECT_EQ(read.get(), "hello");

  // A full output: Write waits until the host has read, then writes all of it.
  Fill(out.fds[1]);
  std::promise<void> writing;
  auto write = std::async(std::launch::async, [&] {
    writing.set_value();
    return transport->Write("tail\n");
  });
  writing.get_future().wait();
  int capacity = fcntl(out.fds[1], F_GETPIPE_SZ);
  std::string got = Drain(out.fds[0], static_cast<size_t>(capacity) + 5);
  errors::Status status = write.get();
  ASSERT_TRUE(status.has_value()) << status.error().message();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got.substr(got.size() - 5), "tail\n");
}

// Once the input has ended, a host that does not read the output must not hold a write for
// ever (the daemon would never end), while one that does read still gets every byte. Over a pipe
// and over a socket, the two outputs written without blocking.
TEST(FdTransport, AfterTheInputEndsOnlyAHostThatReadsHoldsAWrite) {
  rpc::IgnoreBrokenPipeSignal();
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    Pipe in, out;
    if (socket) {
      out.CloseRead();
      out.CloseWrite();
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out.fds), 0);
    }
    auto transport = rpc::NewFdTransport(in.fds[0], out.fds[1]);

    // A write waiting on a full output when the input ends (or about to) is held to the bound too.
    Fill(out.fds[1]);
    std::promise<void> writing;
    auto waiting = std::async(std::launch::async, [&] {
      writing.set_value();
      return transport->Write("tail\n");
    });
    writing.get_future().wait();
    transport->BoundOutputWaits(std::chrono::milliseconds(50));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the waiting write was not given the bound";
    errors::Status failed = waiting.get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), rpc::kHostNotReadingText);
    // So is a write that starts waiting later.
    failed = transport->Write("again\n");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), rpc::kHostNotReadingText);

    // A host that reads takes a message many times what the output holds, whole. The bound is
    // for a wait without progress, so it is generous here against a busy machine.
    transport->BoundOutputWaits(std::chrono::seconds(10));
    int flags = fcntl(out.fds[0], F_GETFL);
    ASSERT_EQ(fcntl(out.fds[0], F_SETFL, flags | O_NONBLOCK), 0);
    char buf[1 << 16];
    while (read(out.fds[0], buf, sizeof buf) > 0) {
    }
    ASSERT_EQ(fcntl(out.fds[0], F_SETFL, flags), 0);
    std::string big(4 << 20, 'm');
    big.back() = '\n';
    auto reader = std::async(std::launch::async, [&] { return Drain(out.fds[0], big.size()); });
    errors::Status written = transport->Write(big);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(reader.get(), big);
  }
}

}  // namespace
}  // namespace rpctest
