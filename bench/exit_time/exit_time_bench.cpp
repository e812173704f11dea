// Exit time of the daemon: from the moment the host closes its input (or sends SIGTERM) to the
// moment the process has ended, with work under way that would otherwise hold it up. The goal is
// under 1 s in every case. Each scenario runs `runs` times (default 9), the scenarios (and, with
// a second daemon binary given, the two binaries) interleaved run by run, so that a slow spell of
// the machine falls on all of them alike; the medians are printed with the lowest and highest.
// A run still going after the cap (5 s) is killed and counted as the cap, printed with '>'.
//
// The end is seen by polling waitid every millisecond, so figures carry that much slack.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/json/json.h"
#include "support/child_process.h"
#include "support/fake_model_server.h"
#include "support/scripted_host_peer.h"
#include "support/scripted_model.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kCap = 5000ms;

std::string Quoted(std::string_view s) { return json::ToString(std::string(s)); }

// The pid of a running rg whose parent is parent, or 0 after a few seconds without one.
pid_t WaitForRgOf(pid_t parent) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // Not through a stream: a process that ends while it is read fails the read with ESRCH.
      std::string text;
      if (int fd = open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) text.assign(buf, static_cast<size_t>(n));
        close(fd);
      }
      size_t close = text.rfind(')');
      if (close == std::string::npos || close + 4 > text.size() || text.find("(rg)") == std::string::npos) continue;
      if (text[close + 2] == 'Z') continue;
      if (std::strtol(text.c_str() + close + 4, nullptr, 10) == parent) return static_cast<pid_t>(std::stol(name));
    }
    std::this_thread::sleep_for(2ms);
  }
  return 0;
}

struct Scenario {
  const char* name;
  bool rg;          // rg blocked on a FIFO; else a model call that never ends; neither when idle
  bool idle;
  int waiting;      // utterances waiting behind the work
  bool sigterm;     // end by SIGTERM instead of closing the input
};

class Bench {
 public:
  Bench() {
    char dir[] = "/tmp/zv-exit-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    root_ = dir;
    std::ofstream(root_ + "/main.go") << "package main\n\nfunc parseConfig() error {\n\treturn nil\n}\n";
    fifo_ = root_ + "/pipe";
    mkfifo(fifo_.c_str(), 0600);
  }
  ~Bench() { std::filesystem::remove_all(root_); }

  // Milliseconds from the close (or signal) to the end; the cap when it did not end by then.
  double Run(const std::string& daemon, const Scenario& s) {
    std::string error;
    auto child = testsupport::ChildProcess::Start(
        {daemon},
        {"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-bench", "VIZURI_OPENAI_MODEL=gpt-bench",
         "VIZURI_OPENAI_BASE_URL=" + models_.BaseURL(), "VIZURI_RG_BIN="},
        &error);
    if (!child) {
      fmt::print(stderr, "cannot start {}: {}\n", daemon, error);
      std::exit(1);
    }
    testsupport::ScriptedHostPeer host(*child);
    host.Answer("host.workspaceSymbolSearch", testsupport::HostReply::Result(R"({"hits":[]})"));
    host.Answer("host.getDocumentSymbols", testsupport::HostReply::Result(R"({"symbols":[]})"));
    host.Answer("host.applyDirectives", testsupport::HostReply::Result(R"({"items":[]})"));
    host.Send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
    host.NextReply();  // up and reading

    pid_t rg = 0;
    if (!s.idle) {
      const size_t before = models_.RequestCount();
      // The root classifier never answers; with the FIFO as the root the search goes to rg,
      // classified through the workspace-select rule below.
      const std::string text = s.rg ? "search the pipe" : "hang";
      const std::string where = s.rg ? fifo_ : root_;
      for (int id = 1; id <= 1 + s.waiting; ++id) {
        host.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                  R"(,"method":"voice.transcript","params":{"text":)" + Quoted(text) +
                  R"(,"contextSessionId":"bench","workspaceRoot":)" + Quoted(where) + R"(,"activeFile":)" +
                  Quoted(root_ + "/main.go") + "}}");
        if (id == 1) {
          if (s.rg) {
            rg = WaitForRgOf(child->Pid());
          } else {
            models_.WaitForRequests(before + 1, 10s);
          }
        }
      }
    }

    const auto start = Clock::now();
    if (s.sigterm) {
      kill(child->Pid(), SIGTERM);
    } else {
      host.CloseInput();
    }
    double ms = static_cast<double>(kCap.count());
    while (Clock::now() - start < kCap) {
      // Seen without reaping it: ChildProcess reaps its own child.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(child->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    if (rg > 0) kill(rg, SIGKILL);  // a daemon that left it behind
    return ms;
  }

  void ClassifyRgSearches() {
    models_.On(fakemodel::UserContains("search the pipe"),
               fakemodel::Reply::Text(testsupport::ClassifierReply("workspace_select", "parseConfig")));
  }
  fakemodel::FakeModelServer& models() { return models_; }

 private:
  std::string root_, fifo_;
  fakemodel::FakeModelServer models_;
};

struct Figures {
  std::vector<double> ms;
  double Median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  }
};

std::string Ms(double v) { return v >= static_cast<double>(kCap.count()) ? fmt::format(">{:.0f}", v) : fmt::format("{:.1f}", v); }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<std::string> daemons{ZV_DAEMON};
  if (argc > 2) daemons.emplace_back(argv[2]);

  const Scenario scenarios[] = {
      {"idle, input closed", false, true, 0, false},
      {"hung model call, input closed", false, false, 0, false},
      {"hung model call + 4 waiting, input closed", false, false, 4, false},
      {"rg on a FIFO, input closed", true, false, 0, false},
      {"rg on a FIFO + 4 waiting, input closed", true, false, 4, false},
      {"rg on a FIFO, SIGTERM", true, false, 0, true},
  };
  constexpr size_t kScenarios = std::size(scenarios);

  Bench bench;
  // The rg rule first: the root classifier's catch-all (never answering) comes after it.
  bench.ClassifyRgSearches();
  bench.models().OnSystemPrefix(std::string(testsupport::kRootClassifier), fakemodel::Reply::Never());
  bench.models().OnSystemPrefix(std::string(testsupport::kWorkspaceSelectClassifier),
                                fakemodel::Reply::Text(testsupport::ClassifierReply("workspace_select", "parseConfig")));

  std::vector<std::vector<Figures>> figures(daemons.size(), std::vector<Figures>(kScenarios));
  for (int r = 0; r < runs; ++r) {
    for (size_t s = 0; s < kScenarios; ++s) {
      for (size_t d = 0; d < daemons.size(); ++d) figures[d][s].ms.push_back(bench.Run(daemons[d], scenarios[s]));
    }
  }

  fmt::print("exit time in ms from the close of input (or SIGTERM) to the end of the process; {} runs each\n", runs);
  for (size_t d = 0; d < daemons.size(); ++d) {
    fmt::print("\n{}\n", daemons[d]);
    fmt::print("{:<46} {:>9} {:>9} {:>9}  {}\n", "scenario", "median", "min", "max", "goal < 1000 ms");
    for (size_t s = 0; s < kScenarios; ++s) {
      Figures& f = figures[d][s];
      const double median = f.Median();
      fmt::print("{:<46} {:>9} {:>9} {:>9}  {}\n", scenarios[s].name, Ms(median), Ms(f.ms.front()), Ms(f.ms.back()),
                 f.ms.back() < 1000 ? "met" : "not met");
    }
  }
  return 0;
}
