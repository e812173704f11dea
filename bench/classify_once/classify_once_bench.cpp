// Time from a voice.transcript request to its result for a content search ("find parse config")
// on an idle session, with a model stand-in that answers each request after a fixed delay (300 ms,
// about the shortest a hosted model takes to classify). Each daemon given (this tree's, and another
// build named on the command line or by $ZV_BENCH_OTHER_DAEMON) runs once for the whole bench;
// every round sends each of them one search on a fresh session, in an order that alternates
// round by round, so that a slow spell of the machine falls on all of them alike. Prints the
// median, lowest and highest time, the ratio of the medians and the model calls per search.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/child_process.h"
#include "support/fake_model_server.h"
#include "support/host_replies.h"
#include "support/json/json.h"
#include "support/scratch.h"
#include "support/scripted_host_peer.h"
#include "support/scripted_model.h"
#include "wire/protocol/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HostReply;
using testsupport::Quoted;

constexpr std::chrono::milliseconds kModelDelay{300};
constexpr std::string_view kSaid = "find parse config";

struct Daemon {
  std::string name;
  std::string binary;
  std::unique_ptr<testsupport::ChildProcess> child;
  std::unique_ptr<testsupport::ScriptedHostPeer> host;
  std::vector<double> ms;
  std::vector<size_t> calls;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const char* other = argc > 2 ? argv[2] : std::getenv("ZV_BENCH_OTHER_DAEMON");

  const testsupport::TempDir dir("zv-classify-bench");
  const std::string& root = dir.path();
  dir.Write("main.go", "package main\n\nfunc parseConfig() error {\n\treturn nil\n}\n");
  dir.Write("util/config_loader.go", "package util\n\n// parseConfig is called from main\n");

  fakemodel::FakeModelServer models;
  models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  fakemodel::Reply classified = fakemodel::Reply::Text(testsupport::ClassifierReply("workspace_select", "parseConfig"));
  classified.delay = kModelDelay;
  models.OnSystemPrefix("You are Parlix's classifier", classified);

  std::vector<Daemon> daemons;
  daemons.push_back({"this build", ZV_DAEMON, nullptr, nullptr, {}, {}});
  if (other != nullptr && *other != '\0') daemons.push_back({"other build", other, nullptr, nullptr, {}, {}});
  for (Daemon& d : daemons) {
    std::string error;
    d.child = testsupport::ChildProcess::Start(
        {d.binary},
        {"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-bench", "VIZURI_OPENAI_MODEL=gpt-bench",
         "VIZURI_OPENAI_BASE_URL=" + models.BaseURL(), "VIZURI_RG_BIN="},
        &error);
    if (!d.child) {
      fmt::print(stderr, "cannot start {}: {}\n", d.binary, error);
      return 1;
    }
    d.host = std::make_unique<testsupport::ScriptedHostPeer>(*d.child);
    d.host->Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
    d.host->Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
    d.host->Answer("host.applyDirectives", testsupport::ApplyAllOk);
    d.host->Answer("host.readFile", HostReply::Error(-32000, "file not found"));
  }

  int64_t id = 0;
  // One search per round and daemon, each on a session of its own (idle: main phase, no hits).
  auto search = [&](Daemon& d, int round) -> bool {
    const size_t before = models.RequestCount();
    const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                             R"(,"method":"voice.transcript","params":{"text":)" + Quoted(kSaid) +
                             R"(,"contextSessionId":)" + Quoted(fmt::format("bench-{}", round)) +
                             R"(,"workspaceRoot":)" + Quoted(root) + R"(,"activeFile":)" + Quoted(root + "/main.go") +
                             "}}";
    const auto start = Clock::now();
    d.host->Send(line);
    auto reply = d.host->NextReply();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!reply || reply->find(R"("result":{"success":true)") == std::string::npos) {
      fmt::print(stderr, "{}: the search failed: {}\n{}", d.name, reply.value_or("(no reply)"), d.child->Stderr());
      return false;
    }
    if (round >= 0) {
      d.ms.push_back(ms);
      d.calls.push_back(models.RequestCount() - before);
    }
    return true;
  };

  // One search each first, not counted: model connections, the worker and rg's first start.
  for (Daemon& d : daemons) {
    if (!search(d, -1)) return 1;
  }
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < daemons.size(); ++i) {
      Daemon& d = daemons[(i + static_cast<size_t>(r)) % daemons.size()];
      if (!search(d, r)) return 1;
    }
  }
  for (Daemon& d : daemons) {
    d.host->CloseInput();
    d.child->Wait();
  }

  fmt::print("transcript -> result, \"{}\" on an idle session, model stand-in answering after {} ms, {} rounds\n",
             kSaid, kModelDelay.count(), rounds);
  for (const Daemon& d : daemons) {
    const auto [lo, hi] = std::minmax_element(d.ms.begin(), d.ms.end());
    const auto [calls_lo, calls_hi] = std::minmax_element(d.calls.begin(), d.calls.end());
    fmt::print("  {:<12} median {:8.1f} ms  (lowest {:.1f}, highest {:.1f})  model calls per search {}{}  [{}]\n",
               d.name, Median(d.ms), *lo, *hi, *calls_lo,
               *calls_lo == *calls_hi ? std::string() : fmt::format("-{}", *calls_hi), d.binary);
  }
  if (daemons.size() == 2) {
    fmt::print("  this / other: {:.2f}x\n", Median(daemons[0].ms) / Median(daemons[1].ms));
  }
  return 0;
}
