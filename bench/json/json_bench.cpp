// The JSON work of the daemon's largest messages, each beside simdjson's bare parse of the same
// line in the same run:
//   - decoding a host reply the way the server does: the read loop's reading of the line, the
//     hand-over to the waiting request and its reading of the result into the result record
//     (a host.readFile of about 800 KB; 5,000 document symbols, under the 1 MiB line limit);
//   - writing a voice.transcript result with 20 search hits the way the server does (the result
//     validated, written into a scratch writer and appended to the reply line, both fresh per
//     request as on a request task), and a 1 MiB apply request as the server sends one (params
//     written, then wrapped in the request line), in GB/s of the line written.
// Repetitions run interleaved in random order; the ratios printed after the table are of their
// medians. Targets: readFile decode <= 1.3x the bare parse, 5,000 symbols <= 2x, the 20-hit
// result written at >= 2 GB/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "wire/rpc/reply.h"
#include "wire/rpc/server.h"

namespace {

std::string SourceText(size_t bytes) {
  std::string line = "\tif err := handle(ctx, \"<value>\", &item); err != nil { return fmt.Errorf(\"x: %w\", err) }\n";
  std::string out;
  while (out.size() + line.size() <= bytes) out += line;
  out.append(bytes - out.size(), 'x');
  return out;
}

// A copy with simdjson's padding readable after the text, as the server's line buffer has.
std::string Padded(std::string_view s) {
  std::string out;
  out.reserve(s.size() + simdjson::SIMDJSON_PADDING);
  out.append(s);
  return out;
}

// About 800 KB on the wire once escaped.
std::string ReadFileReplyLine() {
  protocol::HostReadFileResult r{SourceText(640 * 1024)};
  return Padded(protocol::WriteResponse(7, r));
}

std::string SymbolsReplyLine() {
  protocol::HostGetDocumentSymbolsResult r;
  r.symbols.emplace();
  for (int i = 0; i < 5000; ++i) {
    protocol::HostDocumentSymbol s;
    s.name = "handleRequest" + std::to_string(i);
    s.kind = "function";
    s.range = {i, 0, i + 20, 1};
    s.selectionRange = {i, 5, i, 18};
    r.symbols->push_back(s);
  }
  return Padded(protocol::WriteResponse(8, r));
}

// One reply line through the server's reading: envelope, hand-over, result record.
template <class R>
void DecodeReply(benchmark::State& state, const std::string& line) {
  rpc::LineDecoder decoder;
  rpc::Envelope envelope;
  for (auto _ : state) {
    if (auto read = decoder.Read(line, envelope); !read) {
      state.SkipWithError(read.error().message().c_str());
      break;
    }
    rpc::InboundResponse reply = decoder.TakeReply(envelope);
    errors::Result<R> result = rpc::ReadResult<R>(reply);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BareParse(benchmark::State& state, const std::string& line) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(line.data(), line.size(), false);
    benchmark::DoNotOptimize(doc.error());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

const std::string& ReadFileLine() {
  static const std::string line = ReadFileReplyLine();
  return line;
}
const std::string& SymbolsLine() {
  static const std::string line = SymbolsReplyLine();
  return line;
}

void BM_ReadFileReply_BareParse(benchmark::State& state) { BareParse(state, ReadFileLine()); }
void BM_ReadFileReply_Decode(benchmark::State& state) {
  DecodeReply<protocol::HostReadFileResult>(state, ReadFileLine());
}
void BM_Symbols5000_BareParse(benchmark::State& state) { BareParse(state, SymbolsLine()); }
void BM_Symbols5000_Decode(benchmark::State& state) {
  DecodeReply<protocol::HostGetDocumentSymbolsResult>(state, SymbolsLine());
}

protocol::VoiceTranscriptCompletion Completion20Hits() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = "found 20 matches for \"user name\"";
  c.uiDisposition = "browse";
  c.search.emplace();
  for (int i = 0; i < 20; ++i) {
    c.search->results.push_back({"/home/dev/project/src/services/user_service_" + std::to_string(i) + ".go", i * 10, 4,
                                 "func (s *UserService) GetUserName(ctx context.Context, id <UserID>) (string, error) {",
                                 9});
  }
  c.search->activeIndex = 0;
  return c;
}

protocol::HostApplyParams ApplyParams1MiB() {
  protocol::HostApplyParams p;
  p.applyBatchId = "core-1";
  p.activeFile = "/home/dev/project/src/main.go";
  protocol::EditAction a;
  a.kind = "replace_range";
  a.path = p.activeFile;
  a.newText = SourceText(1 << 20);
  a.editId = "parlix-edit-core-1";
  a.range = protocol::TextRange{0, 0, 20000, 0};
  a.expectedSha256 = std::string(64, 'a');
  protocol::VoiceTranscriptDirective d;
  d.kind = "edit";
  d.editDirective = protocol::EditDirective{"success", std::vector<protocol::EditAction>{a}, ""};
  p.directives = std::vector<protocol::VoiceTranscriptDirective>{d};
  return p;
}

// The line's bytes per second, its length taken from the last line written.
template <class Write>
void WriteLine(benchmark::State& state, Write write) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string line = write();
    bytes = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The handler's reply is made once, as the handler makes it; what is timed is what the server
// does with it on a request task: a scratch writer and a line of its own, the validation, the
// writing and the line around the result.
void BM_Completion20Hits_Write(benchmark::State& state) {
  static rpc::HandlerReply reply{rpc::HandlerResult(Completion20Hits()), std::nullopt};
  WriteLine(state, [] {
    json::Writer scratch;
    std::string line;
    (void)rpc::AppendReplyLine("3", protocol::kMethodVoiceTranscript, reply, scratch, line);
    return line;
  });
}
void BM_Completion20Hits_BareParse(benchmark::State& state) {
  static const std::string line = Padded(protocol::WriteResponse(3, Completion20Hits()));
  BareParse(state, line);
}

// As the server's host requests write one: the params, then the request line around them.
void BM_ApplyParams1MiB_Write(benchmark::State& state) {
  static const protocol::HostApplyParams p = ApplyParams1MiB();
  WriteLine(state, [] { return rpc::RequestLine(1, protocol::kMethodHostApplyDirectives, json::ToString(p)); });
}
void BM_ApplyParams1MiB_BareParse(benchmark::State& state) {
  static const std::string line =
      Padded(protocol::WriteRequest(1, protocol::kMethodHostApplyDirectives, ApplyParams1MiB()));
  BareParse(state, line);
}

BENCHMARK(BM_ReadFileReply_BareParse);
BENCHMARK(BM_ReadFileReply_Decode);
BENCHMARK(BM_Symbols5000_BareParse);
BENCHMARK(BM_Symbols5000_Decode);
BENCHMARK(BM_Completion20Hits_BareParse);
BENCHMARK(BM_Completion20Hits_Write);
BENCHMARK(BM_ApplyParams1MiB_BareParse);
BENCHMARK(BM_ApplyParams1MiB_Write);

// Prints the usual table and keeps the median of each benchmark's repetitions (time per
// iteration and bytes per second), so the ratios can be printed after it. CPU time, not wall
// time: the machine may be shared, and every benchmark here runs on one thread.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // Without repetitions there are no aggregates: the one run stands for the median.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && r.run_type != Run::RT_Iteration) continue;
      Figures& f = figures_[r.run_name.function_name];
      if (!median && f.from_median) continue;
      f.from_median = median;
      f.ns = r.GetAdjustedCPUTime();
      auto bps = r.counters.find("bytes_per_second");
      if (bps != r.counters.end()) f.bytes_per_second = bps->second.value;
    }
  }

  void PrintRatios() const {
    struct Goal {
      const char* name;
      const char* kind;
      double max_ratio;  // 0: none
      double min_gbps;   // 0: none
    };
    const Goal goals[] = {
        {"BM_ReadFileReply", "_Decode", 1.3, 0},
        {"BM_Symbols5000", "_Decode", 2.0, 0},
        {"BM_Completion20Hits", "_Write", 0, 2.0},
        {"BM_ApplyParams1MiB", "_Write", 0, 0},
    };
    std::printf("\nmedians; ratio to simdjson's bare parse of the same line\n");
    for (const Goal& g : goals) {
      auto bare = figures_.find(std::string(g.name) + "_BareParse");
      auto run = figures_.find(std::string(g.name) + g.kind);
      if (bare == figures_.end() || run == figures_.end() || bare->second.ns <= 0) continue;
      const double ratio = run->second.ns / bare->second.ns;
      const double gbps = run->second.bytes_per_second / 1e9;
      std::string goal = "";
      if (g.max_ratio > 0) goal = FormatGoal(ratio <= g.max_ratio, "<= ", g.max_ratio, "x");
      if (g.min_gbps > 0) goal = FormatGoal(gbps >= g.min_gbps, ">= ", g.min_gbps, " GB/s");
      std::printf("  %-28s %6.2fx bare parse  %7.2f GB/s  %s\n", run->first.c_str(), ratio, gbps, goal.c_str());
    }
  }

 private:
  static std::string FormatGoal(bool met, const char* op, double bound, const char* unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "goal %s%.1f%s: %s", op, bound, unit, met ? "met" : "not met");
    return buf;
  }
  struct Figures {
    double ns = 0;
    double bytes_per_second = 0;
    bool from_median = false;
  };
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  // The server's own line for the 20-hit result must be the result, not the error that replaces
  // a result failing validation, or the write figure would time the wrong line.
  rpc::HandlerReply reply{rpc::HandlerResult(Completion20Hits()), std::nullopt};
  json::Writer scratch;
  std::string served;
  if (auto note = rpc::AppendReplyLine("3", protocol::kMethodVoiceTranscript, reply, scratch, served)) {
    std::fprintf(stderr, "the 20-hit result is not served as it is: %s\n", note->c_str());
    return 1;
  }
  std::printf("lines: readFile reply %zu bytes, 5,000 symbols reply %zu bytes, 20-hit result %zu bytes\n",
              ReadFileLine().size(), SymbolsLine().size(), served.size());
  // Interleaved repetitions by default; flags given on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=15";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string min_time = "--benchmark_min_time=0.2";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps.data(), interleave.data(), min_time.data(), aggregates.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
