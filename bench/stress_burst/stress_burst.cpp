// A burst of 2,000 voice.transcript requests (with a ping after every 100) written to the real
// daemon in one go, each utterance in a session of its own, classified as a file search that ends
// in directives the host applies at once. A sampler reads the daemon's /proc status every
// millisecond. Per round it prints: how the requests were answered (results, refused for want of
// a request thread, refused by the full transcript queue, other failures), the pongs, the most
// threads and the most resident memory seen during the burst, the time until the last answer,
// and the threads and resident memory 30 s after the burst beside the idle figures taken before
// the first round. Goals: every request answered (a refusal is an answer; results and refusals
// are counted apart), at most 300 threads at any moment, at most 64 threads 30 s after, resident
// memory within 2 MB of idle in every round. Figures are printed, not asserted.
//
// The daemon keeps up to 256 voice sessions, and each utterance here opens one, so without a
// warm-up the first rounds would also fill that store and count its growth as the burst's; a
// warm-up of 300 utterances fills it before the idle figures.
//
//   stress_burst [rounds (3)] [transcripts (2000)] [settle seconds (30)] [warm-up utterances (300)]
//
// $ZV_BENCH_DAEMON names another build of the daemon to run instead of this tree's (an older
// commit, to set the two side by side).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/child_process.h"
#include "support/scripted_host_peer.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HostReply;
using testsupport::RecordedRequest;

constexpr char kBusy[] = "voice.transcript refused: all 256 request threads are busy";
constexpr char kQueueFull[] = "voice.transcript queue is full";

struct Usage {
  long threads = 0;
  long rss_kb = 0;
};

Usage Sample(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Usage u;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) u.threads = std::strtol(line.c_str() + 8, nullptr, 10);
    if (line.rfind("VmRSS:", 0) == 0) u.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return u;
}

// Resident memory by kind of mapping, from /proc/PID/smaps: the main heap, other anonymous
// memory (malloc's other arenas, thread stacks, large blocks) and file-backed mappings, in kB.
std::string RssByKind(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  long heap = 0, anon = 0, file = 0;
  long* current = &anon;
  // The anonymous mappings holding the most, as "resident/size": a 64 MB mapping is a malloc
  // arena, an 8 MB one a thread stack.
  std::vector<std::pair<long, std::string>> biggest;
  long size_kb = 0;
  bool anon_mapping = false;
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    if (line.rfind("Rss:", 0) == 0) {
      const long rss = std::strtol(line.c_str() + 4, nullptr, 10);
      *current += rss;
      if (anon_mapping && rss > 0) biggest.emplace_back(rss, fmt::format("{}/{}", rss, size_kb));
      continue;
    }
    if (line.rfind("Size:", 0) == 0) {
      size_kb = std::strtol(line.c_str() + 5, nullptr, 10);
      continue;
    }
    // A mapping's header line begins with its address range in hex ("7f..-7f.. rw-p ...");
    // attribute lines begin with a capitalised name and a colon.
    const size_t colon = line.find(':');
    const size_t space = line.find(' ');
    if (colon != std::string::npos && colon < space) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, path);
    if (path == "[heap]") current = &heap;
    else if (path.empty() || path[0] == '[') current = &anon;
    else current = &file;
    anon_mapping = path.empty();
  }
  std::sort(biggest.rbegin(), biggest.rend());
  std::string top;
  for (size_t i = 0; i < biggest.size() && i < 3; ++i) top += (i ? ", " : "") + biggest[i].second;
  return fmt::format("heap {} kB, other anonymous {} kB (most in kB resident/size: {}), files {} kB", heap, anon,
                     top, file);
}

std::string Quoted(std::string_view s) { return json::ToString(std::string(s)); }

HostReply ApplyAllOk(const RecordedRequest& r) {
  auto params = json::Decode<protocol::HostApplyParams>(r.params);
  size_t n = params && params->directives ? params->directives->size() : 0;
  std::string items;
  for (size_t i = 0; i < n; ++i) items += std::string(i ? "," : "") + R"({"status":"ok"})";
  return HostReply::Result(R"({"items":[)" + items + "]}");
}

struct Round {
  int ok = 0, busy = 0, queue_full = 0, other = 0, pongs = 0, pings = 0, duplicates = 0;
  bool all_answered = false;
  long max_threads = 0, max_rss_kb = 0;
  double last_answer_ms = 0;
  Usage at_end, settled;
  std::string first_other;
};

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int transcripts = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int settle_s = argc > 3 ? std::atoi(argv[3]) : 30;
  const int warm_up = argc > 4 ? std::atoi(argv[4]) : 300;

  char dir[] = "/tmp/zv-stress-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string root = dir;
  std::filesystem::create_directories(root + "/docs");
  std::ofstream(root + "/docs/README.md") << "# Settings\n";
  std::ofstream(root + "/main.go") << "package main\n";

  fakemodel::FakeModelServer models;
  models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  models.OnSystemPrefix(std::string(testsupport::kRootClassifier),
                        fakemodel::Reply::Text(testsupport::ClassifierReply("file_select", "readme")));

  std::string error;
  auto child = testsupport::ChildProcess::Start(
      {std::getenv("ZV_BENCH_DAEMON") ? std::getenv("ZV_BENCH_DAEMON") : ZV_DAEMON},
      {"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-stress", "VIZURI_OPENAI_MODEL=gpt-stress",
       "VIZURI_OPENAI_BASE_URL=" + models.BaseURL(), "VIZURI_RG_BIN="},
      &error);
  if (!child) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  testsupport::ScriptedHostPeer host(*child);
  host.Answer("host.applyDirectives", ApplyAllOk);
  host.Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
  host.Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
  host.Answer("host.readFile", HostReply::Error(-32000, "file not found"));
  const pid_t pid = child->Pid();

  auto transcript = [&](int64_t id, const std::string& session) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"voice.transcript","params":{"text":"open the readme file","contextSessionId":)" +
           Quoted(session) + R"(,"workspaceRoot":)" + Quoted(root) + R"(,"activeFile":)" + Quoted(root + "/main.go") +
           "}}";
  };

  // Warm up (the worker, the model connection, the session store), then let idle threads end.
  for (int i = 0; i < warm_up; ++i) {
    host.Send(transcript(900000 + i, "warm" + std::to_string(i)));
    if (!host.NextReply()) {
      std::fprintf(stderr, "warm-up transcript not answered\n%s", child->Stderr().c_str());
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle_s));
  const Usage idle = Sample(pid);
  fmt::print("idle before the bursts (after {} warm-up utterances): threads {}, rss {} kB ({})\n", warm_up,
             idle.threads, idle.rss_kb, RssByKind(pid));

  std::vector<Round> results;
  int64_t next_id = 1;
  for (int r = 0; r < rounds; ++r) {
    Round round;
    std::atomic<bool> sampling{true};
    std::atomic<long> max_threads{0}, max_rss{0};
    std::thread sampler([&] {
      while (sampling) {
        Usage u = Sample(pid);
        if (u.threads > max_threads) max_threads = u.threads;
        if (u.rss_kb > max_rss) max_rss = u.rss_kb;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });

    std::string burst;
    std::map<int64_t, bool> pending;  // id -> is a ping
    for (int i = 1; i <= transcripts; ++i, ++next_id) {
      burst += transcript(next_id, fmt::format("r{}-{}", r, i)) + "\n";
      pending[next_id] = false;
      if (i % 100 == 0) {
        ++next_id;
        burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id) + R"(,"method":"ping"})" "\n";
        pending[next_id] = true;
        ++round.pings;
      }
    }
    const auto start = Clock::now();
    host.SendBytes(burst);
    while (!pending.empty()) {
      auto line = host.NextReply();
      if (!line) break;
      auto decoded = json::Decode<protocol::JSONRPCErrorResponse>(*line);
      if (!decoded || !decoded->id) continue;
      auto it = pending.find(*decoded->id);
      if (it == pending.end()) {
        ++round.duplicates;
        continue;
      }
      const bool ping = it->second;
      pending.erase(it);
      if (ping) {
        round.pongs += line->find(R"("message":"pong")") != std::string::npos;
      } else if (decoded->error.code == 0) {
        ++round.ok;
      } else if (decoded->error.message == kBusy) {
        ++round.busy;
      } else if (decoded->error.message == kQueueFull) {
        ++round.queue_full;
      } else {
        if (round.other++ == 0) round.first_other = *line;
      }
    }
    round.all_answered = pending.empty();
    round.last_answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    round.at_end = Sample(pid);
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    sampling = false;
    sampler.join();
    round.max_threads = max_threads;
    round.max_rss_kb = max_rss;
    round.settled = Sample(pid);
    const std::string settled_kinds = RssByKind(pid);

    fmt::print(
        "round {}: {} transcripts: {} results, {} refused (threads busy), {} refused (queue full), {} other "
        "failures; pongs {}/{}; all answered: {}; duplicates {}\n",
        r + 1, transcripts, round.ok, round.busy, round.queue_full, round.other, round.pongs, round.pings,
        round.all_answered ? "yes" : "no", round.duplicates);
    if (!round.first_other.empty()) fmt::print("  first other failure: {}\n", round.first_other);
    fmt::print(
        "  max threads during burst {}, max rss {} kB; last answer after {:.0f} ms (threads then {}, rss {} kB)\n",
        round.max_threads, round.max_rss_kb, round.last_answer_ms, round.at_end.threads, round.at_end.rss_kb);
      fmt::print("  {} s after: threads {}, rss {} kB ({:+} kB against idle; {})\n", settle_s, round.settled.threads,
               round.settled.rss_kb, round.settled.rss_kb - idle.rss_kb, settled_kinds);
    results.push_back(round);
  }

  std::vector<long> max_threads, settled_threads, rss_delta;
  std::vector<double> last_answer;
  bool all = true;
  long results_total = 0, refused_total = 0, other_total = 0;
  for (const Round& r : results) {
    results_total += r.ok;
    refused_total += r.busy + r.queue_full;
    other_total += r.other;
    max_threads.push_back(r.max_threads);
    settled_threads.push_back(r.settled.threads);
    rss_delta.push_back(r.settled.rss_kb - idle.rss_kb);
    last_answer.push_back(r.last_answer_ms);
    all = all && r.all_answered && r.pongs == r.pings;
  }
  const long worst_threads = *std::max_element(max_threads.begin(), max_threads.end());
  const long worst_settled = *std::max_element(settled_threads.begin(), settled_threads.end());
  const long worst_rss = *std::max_element(rss_delta.begin(), rss_delta.end());
  fmt::print("median over {} rounds: max threads {}, threads {} s after {}, rss after - idle {} kB, last answer {:.0f} ms\n",
             results.size(), Median(max_threads), settle_s, Median(settled_threads), Median(rss_delta),
             Median(last_answer));
  fmt::print("answers over {} rounds: {} results, {} refusals, {} other failures\n", results.size(), results_total,
             refused_total, other_total);
  fmt::print("goals: every request and ping answered (a result or a refusal) {}; max threads {} <= 300 {}; threads "
             "after {} <= 64 {}; rss after within 2048 kB of idle in every round (worst {:+} kB) {}\n",
             all ? "met" : "MISSED", worst_threads, worst_threads <= 300 ? "met" : "MISSED", worst_settled,
             worst_settled <= 64 ? "met" : "MISSED", worst_rss, worst_rss <= 2048 ? "met" : "MISSED");

  host.CloseInput();
  auto status = child->Wait();
  std::filesystem::remove_all(root);
  return status && status->exited && status->code == 0 ? 0 : 1;
}
