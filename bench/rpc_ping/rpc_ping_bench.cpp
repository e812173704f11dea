// Ping round trips through the real server over real pipes, one at a time and 64 in flight, each
// beside a bare pipe echo of the same bytes in the same run: the echo is the floor any line
// server over pipes pays (two context switches and four copies per round trip), so the ratio
// shows what the server's framing, parsing, task hand-off and writing add. Target: within 2x of
// the echo. The figures are printed, not asserted.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "rpc/handlers.h"
#include "rpc/server.h"
#include "rpc/transport.h"

namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                          "\n";
const std::string kTaskPing = R"({"jsonrpc":"2.0","id":1,"method":"task.ping"})"
                              "\n";

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until `lines` line feeds have come in; keeps any surplus for the next call.
class LineCounter {
 public:
  explicit LineCounter(int fd) : fd_(fd) {}
  void Await(int lines) {
    while (lines > 0) {
      if (pos_ == len_) {
        ssize_t n = read(fd_, buf_, sizeof buf_);
        if (n <= 0) std::abort();
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      const void* nl = std::memchr(buf_ + pos_, '\n', len_ - pos_);
      if (nl == nullptr) {
        pos_ = len_;
        continue;
      }
      pos_ = static_cast<size_t>(static_cast<const char*>(nl) - buf_) + 1;
      --lines;
    }
  }

 private:
  int fd_;
  char buf_[1 << 16];
  size_t pos_ = 0, len_ = 0;
};

class NoService final : public rpc::VoiceTranscriptService {
 public:
  rpc::TranscriptOutcome AcceptTranscript(const protocol::VoiceTranscriptParams&) override { return {}; }
};

// The two pipes of one connection and whatever answers on the far end.
struct Connection {
  Connection() {
    if (pipe2(to_peer, O_CLOEXEC) != 0 || pipe2(from_peer, O_CLOEXEC) != 0) std::abort();
  }
  ~Connection() {
    for (int fd : {to_peer[0], to_peer[1], from_peer[0], from_peer[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void EndInput() {
    close(to_peer[1]);
    to_peer[1] = -1;
  }
  int to_peer[2];
  int from_peer[2];
};

// The far end is the server: handlers as the daemon registers them.
struct ServerPeer {
  ServerPeer() {
    rpc::Router router = rpc::NewRouter(nullptr);
    for (auto& row : rpc::BuildHandlers(service)) router.Register(std::move(row));
    // ping as a method that runs on a task thread of its own, as every non-quick method does.
    router.Register({"task.ping", rpc::NewPingHandler(), /*Quick=*/false});
    server = rpc::NewServer({nullptr, rpc::NewFdTransport(conn.to_peer[0], conn.from_peer[1]), std::move(router)});
    thread = std::thread([this] { (void)server->Run(); });
  }
  ~ServerPeer() {
    conn.EndInput();
    thread.join();
  }
  Connection conn;
  NoService service;
  std::unique_ptr<rpc::Server> server;
  std::thread thread;
};

// The far end copies every byte straight back.
struct EchoPeer {
  EchoPeer() {
    thread = std::thread([this] {
      char buf[1 << 16];
      for (;;) {
        ssize_t n = read(conn.to_peer[0], buf, sizeof buf);
        if (n <= 0) return;
        WriteAll(conn.from_peer[1], std::string_view(buf, static_cast<size_t>(n)));
      }
    });
  }
  ~EchoPeer() {
    conn.EndInput();
    thread.join();
  }
  Connection conn;
  std::thread thread;
};

template <class Peer>
void RoundTrips(benchmark::State& state, const std::string& line) {
  const int in_flight = static_cast<int>(state.range(0));
  std::string batch;
  for (int i = 0; i < in_flight; ++i) batch += line;
  Peer peer;
  LineCounter replies(peer.conn.from_peer[0]);
  for (auto _ : state) {
    WriteAll(peer.conn.to_peer[1], batch);
    replies.Await(in_flight);
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
}

void BM_PipeEcho(benchmark::State& state) { RoundTrips<EchoPeer>(state, kPing); }
void BM_ServerPing(benchmark::State& state) { RoundTrips<ServerPeer>(state, kPing); }
// The same handler on a task thread: what the hand-off to a request task costs on top.
void BM_ServerTaskPing(benchmark::State& state) { RoundTrips<ServerPeer>(state, kTaskPing); }
BENCHMARK(BM_PipeEcho)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_ServerPing)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_ServerTaskPing)->Arg(1)->Arg(64)->UseRealTime();

// Prints the usual table and keeps each run's requests per second for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  rpc::IgnoreBrokenPipeSignal();
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"BM_ServerPing", "BM_ServerTaskPing"}) {
    for (const char* arg : {"1", "64"}) {
      std::string suffix = std::string("/") + arg + "/real_time";
      auto server = reporter.rates.find(name + suffix);
      auto echo = reporter.rates.find("BM_PipeEcho" + suffix);
      if (server == reporter.rates.end() || echo == reporter.rates.end() || server->second <= 0) continue;
      std::printf("%s, %s in flight: %.0f requests/s; echo %.0f lines/s; echo/server %.2fx (target <= 2x)\n",
                  name + 3, arg, server->second, echo->second, echo->second / server->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
