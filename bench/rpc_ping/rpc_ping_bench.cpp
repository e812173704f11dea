// Request round trips through the real server over real pipes, set beside what any JSON line
// server over the same pipes pays.
//
// The baseline is a small, fair JSON line server in this file: it reads the same pipe, parses
// every line with simdjson, answers a ping with the daemon's exact reply bytes and writes all the
// replies of one read in one write. Against it the daemon's ping with 64 requests in flight
// (target: within 1.2x). A bare pipe echo of the same bytes shows the floor of the pipes alone.
// An immediate voice.transcript (a control request, which the transcript service carries out
// without the model, and which the read loop answers itself while no run holds the service's
// execute lock, as none does here) goes through the whole application, one at a time, against a
// ping one at a time (target: within 3x).
//
// Every case has a peer of its own and runs in each round, in an order that rotates from round
// to round, so that the load the machine carries at any moment falls on all of them alike. A
// round's figure is its median batch; the figure printed is the median over the rounds, in
// nanoseconds per request. Nothing is asserted. With an argument that starts with --benchmark
// the cases run under Google Benchmark instead, one after the other.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/agent/http/http.h"
#include "app/app.h"
#include "wire/rpc/handlers.h"
#include "wire/rpc/server.h"
#include "wire/rpc/transport.h"

namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                          "\n";
const std::string kTaskPing = R"({"jsonrpc":"2.0","id":1,"method":"task.ping"})"
                              "\n";
// What a host sends when the user closes the hit list: no utterance, so no model is asked.
const std::string kCancelSelection =
    R"({"jsonrpc":"2.0","id":1,"method":"voice.transcript","params":{"text":"","activeFile":"/w/src/main.go",)"
    R"("workspaceRoot":"/w","hostPlatform":"linux","workspaceFolderOpen":true,"contextSessionId":"bench",)"
    R"("controlRequest":"cancel_selection"}})"
    "\n";

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until `lines` line feeds have come in; keeps any surplus for the next call. The first
// reply seen is kept, so the run can show what each peer answered.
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
        if (first_ && first_line_.size() < 512) first_line_.append(buf_ + pos_, len_ - pos_);
        pos_ = len_;
        continue;
      }
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf_) + 1;
      if (first_) {
        first_line_.append(buf_ + pos_, end - pos_ - 1);
        first_ = false;
      }
      pos_ = end;
      --lines;
    }
  }
  const std::string& first_line() const { return first_line_; }

 private:
  int fd_;
  char buf_[1 << 16];
  size_t pos_ = 0, len_ = 0;
  bool first_ = true;
  std::string first_line_;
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

class NoService final : public interfaces::VoiceTranscriptService {
 public:
  interfaces::TranscriptOutcome AcceptTranscript(const protocol::VoiceTranscriptParams&) override { return {}; }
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

// The far end is the whole application, as main builds it, with a provider whose address
// nothing answers: the requests timed here never reach the model.
struct AppPeer {
  AppPeer() {
    app::Options opts;
    opts.Stdin = conn.to_peer[0];
    opts.Stdout = conn.from_peer[1];
    opts.Env = agenthttp::MapEnv({{"VIZURI_AGENT_PROVIDER", "openai"},
                                  {"OPENAI_API_KEY", "sk-bench"},
                                  {"VIZURI_OPENAI_MODEL", "bench-model"},
                                  {"VIZURI_OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}});
    auto made = app::New(std::move(opts));
    if (!made) {
      std::fprintf(stderr, "app: %s\n", made.error().message().c_str());
      std::abort();
    }
    application = std::move(*made);
    thread = std::thread([this] { (void)application->Run(); });
  }
  ~AppPeer() {
    conn.EndInput();
    thread.join();
  }
  Connection conn;
  std::unique_ptr<app::App> application;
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

// The baseline: a JSON line server that does the least a fair one can. It splits what one read
// brought into lines, parses each with simdjson, takes the id and the method, answers ping with
// the daemon's reply bytes and anything else with the daemon's "Method not found", and writes all
// the replies of that read in one write.
struct JsonLinePeer {
  JsonLinePeer() {
    thread = std::thread([this] { Serve(); });
  }
  ~JsonLinePeer() {
    conn.EndInput();
    thread.join();
  }

  void Serve() {
    simdjson::dom::parser parser;
    std::vector<char> buf((1 << 16) + simdjson::SIMDJSON_PADDING);
    const size_t capacity = 1 << 16;
    size_t have = 0;
    std::string out;
    for (;;) {
      ssize_t n = read(conn.to_peer[0], buf.data() + have, capacity - have);
      if (n <= 0) return;
      have += static_cast<size_t>(n);
      size_t start = 0;
      out.clear();
      for (;;) {
        const char* nl = static_cast<const char*>(std::memchr(buf.data() + start, '\n', have - start));
        if (nl == nullptr) break;
        size_t end = static_cast<size_t>(nl - buf.data());
        Answer(parser, std::string_view(buf.data() + start, end - start), out);
        start = end + 1;
      }
      if (!out.empty()) WriteAll(conn.from_peer[1], out);
      std::memmove(buf.data(), buf.data() + start, have - start);
      have -= start;
    }
  }

  static void Answer(simdjson::dom::parser& parser, std::string_view line, std::string& out) {
    simdjson::dom::element doc;
    // The line lies in a buffer with simdjson's padding after it.
    if (parser.parse(line.data(), line.size(), false).get(doc) != simdjson::SUCCESS) return;
    int64_t id = 0;
    std::string_view method;
    if (doc["id"].get(id) != simdjson::SUCCESS) id = 0;
    if (doc["method"].get(method) != simdjson::SUCCESS) return;
    out += R"({"jsonrpc":"2.0","id":)";
    char digits[24];
    int len = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(id));
    out.append(digits, static_cast<size_t>(len));
    if (method == "ping") {
      out += R"(,"result":{"message":"pong"}})"
             "\n";
    } else {
      out += R"(,"error":{"code":-32601,"message":"Method not found"}})"
             "\n";
    }
  }

  Connection conn;
  std::thread thread;
};

// One case: its own peer (so that no case leaves threads or buffers behind for another), the
// line it sends and how many go out at once.
struct Case {
  const char* name;
  int in_flight;
  const std::string* line;
  std::function<std::shared_ptr<Connection>()> start;
  std::shared_ptr<Connection> conn;  // the running peer's; the peer lives as long as it
  std::unique_ptr<LineCounter> replies;
  std::string batch;
  std::vector<double> ns_per_request;  // one figure per round
};

// Starts a peer and hands out its connection, keeping the peer alive beside it.
template <class Peer>
std::function<std::shared_ptr<Connection>()> Start() {
  return [] {
    auto peer = std::make_shared<Peer>();
    return std::shared_ptr<Connection>(peer, &peer->conn);
  };
}

// Sends `batches` batches, each awaited whole, and returns the median batch's time per request:
// a batch that the scheduler held up (the machine is shared) moves the median little.
double TimeBatches(Case& c, int batches, std::vector<double>& scratch) {
  scratch.clear();
  for (int i = 0; i < batches; ++i) {
    auto start = std::chrono::steady_clock::now();
    WriteAll(c.conn->to_peer[1], c.batch);
    c.replies->Await(c.in_flight);
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    scratch.push_back(took.count() / c.in_flight);
  }
  std::nth_element(scratch.begin(), scratch.begin() + scratch.size() / 2, scratch.end());
  return scratch[scratch.size() / 2];
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int RunInterleaved(int rounds, int batches, std::string_view filter) {
  std::vector<Case> cases;
  cases.push_back({"pipe echo, 64 in flight", 64, &kPing, Start<EchoPeer>()});
  cases.push_back({"json line server ping, 64 in flight", 64, &kPing, Start<JsonLinePeer>()});
  cases.push_back({"daemon ping, 64 in flight", 64, &kPing, Start<ServerPeer>()});
  cases.push_back({"json line server ping, 1 in flight", 1, &kPing, Start<JsonLinePeer>()});
  cases.push_back({"daemon ping, 1 in flight", 1, &kPing, Start<ServerPeer>()});
  cases.push_back({"daemon ping on a task thread, 1 in flight", 1, &kTaskPing, Start<ServerPeer>()});
  cases.push_back({"daemon voice.transcript cancel_selection, 1 in flight", 1, &kCancelSelection, Start<AppPeer>()});
  std::erase_if(cases, [&](const Case& c) { return std::string_view(c.name).find(filter) == std::string_view::npos; });

  std::vector<std::string> first_replies;
  std::vector<double> scratch;
  for (Case& c : cases) {
    c.conn = c.start();
    c.replies = std::make_unique<LineCounter>(c.conn->from_peer[0]);
    for (int k = 0; k < c.in_flight; ++k) c.batch += *c.line;
    // Warm up: threads started, buffers grown, the session made.
    WriteAll(c.conn->to_peer[1], *c.line);
    c.replies->Await(1);
    first_replies.push_back(c.replies->first_line());
    TimeBatches(c, batches / 4, scratch);
  }

  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      Case& c = cases[(k + static_cast<size_t>(round)) % cases.size()];
      c.ns_per_request.push_back(TimeBatches(c, batches, scratch));
    }
  }

  std::printf("%d interleaved rounds of %d batches; medians in ns per request (min .. max over rounds)\n",
              rounds, batches);
  std::map<std::string, double> median;
  std::map<std::string, const std::vector<double>*> per_round;
  for (Case& c : cases) {
    median[c.name] = Median(c.ns_per_request);
    per_round[c.name] = &c.ns_per_request;
    auto [lo, hi] = std::minmax_element(c.ns_per_request.begin(), c.ns_per_request.end());
    std::printf("  %-55s %9.0f  (%.0f .. %.0f)\n", c.name, median[c.name], *lo, *hi);
  }
  std::printf("replies:\n");
  for (size_t i = 0; i < cases.size(); ++i) std::printf("  %-55s %s\n", cases[i].name, first_replies[i].c_str());
  struct Ratio {
    const char* what;
    const char* a;
    const char* b;
    const char* goal;
  };
  const Ratio ratios[] = {
      {"daemon ping / json line server ping, 64 in flight", "daemon ping, 64 in flight",
       "json line server ping, 64 in flight", " (goal <= 1.2x)"},
      {"daemon ping / json line server ping, 1 in flight", "daemon ping, 1 in flight",
       "json line server ping, 1 in flight", ""},
      {"json line server / pipe echo, 64 in flight", "json line server ping, 64 in flight",
       "pipe echo, 64 in flight", ""},
      {"ping on a task thread / ping, 1 in flight", "daemon ping on a task thread, 1 in flight",
       "daemon ping, 1 in flight", ""},
      {"voice.transcript cancel_selection / ping, 1 in flight",
       "daemon voice.transcript cancel_selection, 1 in flight", "daemon ping, 1 in flight", " (goal <= 3x)"},
  };
  for (const Ratio& r : ratios) {
    auto a = median.find(r.a);
    auto b = median.find(r.b);
    if (a == median.end() || b == median.end()) continue;
    // Also the median of the ratios within each round: the two figures of a round are taken
    // moments apart, under much the same load.
    const std::vector<double>& ra = *per_round[r.a];
    const std::vector<double>& rb = *per_round[r.b];
    std::vector<double> paired;
    for (size_t i = 0; i < ra.size() && i < rb.size(); ++i) paired.push_back(ra[i] / rb[i]);
    std::printf("%s: %.2fx (round by round: %.2fx)%s\n", r.what, a->second / b->second, Median(paired), r.goal);
  }
  return 0;
}

// ---- the same cases under Google Benchmark ----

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
void BM_JsonLineServerPing(benchmark::State& state) { RoundTrips<JsonLinePeer>(state, kPing); }
void BM_ServerPing(benchmark::State& state) { RoundTrips<ServerPeer>(state, kPing); }
void BM_ServerTaskPing(benchmark::State& state) { RoundTrips<ServerPeer>(state, kTaskPing); }
void BM_AppCancelSelection(benchmark::State& state) { RoundTrips<AppPeer>(state, kCancelSelection); }
BENCHMARK(BM_PipeEcho)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_JsonLineServerPing)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_ServerPing)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_ServerTaskPing)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_AppCancelSelection)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  rpc::IgnoreBrokenPipeSignal();
  bool gbench = false;
  int rounds = 21;
  int batches = 1000;
  std::string_view filter;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--benchmark")) gbench = true;
    else if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(argv[i] + 9));
    else if (arg.starts_with("--batches=")) batches = std::max(4, std::atoi(argv[i] + 10));
    else if (arg.starts_with("--filter=")) filter = arg.substr(9);
    else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--batches=N] [--filter=TEXT] | [--benchmark_...]\n", argv[0]);
      return 2;
    }
  }
  if (!gbench) return RunInterleaved(rounds, batches, filter);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
