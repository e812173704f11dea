// Decoding and writing the largest messages the daemon handles, each beside simdjson's bare parse
// of the same bytes, so the cost of the record mapping and of the wire writer shows as a ratio
// (printed after the table). Targets: decoding within 2x of the bare parse; writing string-heavy
// output at 1 GB/s or more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "protocol/protocol.h"

namespace {

std::string SourceText(size_t bytes) {
  std::string line = "\tif err := handle(ctx, \"<value>\", &item); err != nil { return fmt.Errorf(\"x: %w\", err) }\n";
  std::string out;
  while (out.size() + line.size() <= bytes) out += line;
  out.append(bytes - out.size(), 'x');
  return out;
}

std::string Padded(std::string s) {
  s.reserve(s.size() + simdjson::SIMDJSON_PADDING);
  return s;
}

std::string ReadFileReplyLine() {
  protocol::HostReadFileResult r{SourceText(1 << 20)};
  return Padded(protocol::WriteResponse(7, r));
}

std::string SymbolsReplyLine() {
  protocol::HostGetDocumentSymbolsResult r;
  r.symbols.emplace();
  for (int i = 0; i < 7000; ++i) {
    protocol::HostDocumentSymbol s;
    s.name = "handleRequest" + std::to_string(i);
    s.kind = "function";
    s.range = {i, 0, i + 20, 1};
    s.selectionRange = {i, 5, i, 18};
    r.symbols->push_back(s);
  }
  return Padded(protocol::WriteResponse(8, r));
}

template <class R>
void DecodeResult(benchmark::State& state, const std::string& line) {
  json::Parser parser;
  for (auto _ : state) {
    auto e = parser.ParsePadded(line);
    json::Mapper envelope(*e);
    R result;
    auto found = envelope.Find("result");
    bool ok = found && json::ReadValue(*found, result);
    benchmark::DoNotOptimize(ok);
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

void BM_ReadFileReply_Decode(benchmark::State& state) {
  static const std::string line = ReadFileReplyLine();
  DecodeResult<protocol::HostReadFileResult>(state, line);
}
void BM_ReadFileReply_BareParse(benchmark::State& state) {
  static const std::string line = ReadFileReplyLine();
  BareParse(state, line);
}
void BM_Symbols7000_Decode(benchmark::State& state) {
  static const std::string line = SymbolsReplyLine();
  DecodeResult<protocol::HostGetDocumentSymbolsResult>(state, line);
}
void BM_Symbols7000_BareParse(benchmark::State& state) {
  static const std::string line = SymbolsReplyLine();
  BareParse(state, line);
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

void BM_Completion20Hits_Write(benchmark::State& state) {
  static const protocol::VoiceTranscriptCompletion c = Completion20Hits();
  WriteLine(state, [] { return protocol::WriteResponse(3, c); });
}
void BM_Completion20Hits_BareParse(benchmark::State& state) {
  static const std::string line = Padded(protocol::WriteResponse(3, Completion20Hits()));
  BareParse(state, line);
}

void BM_ApplyParams1MiB_Write(benchmark::State& state) {
  static const protocol::HostApplyParams p = ApplyParams1MiB();
  WriteLine(state, [] { return protocol::WriteRequest(1, protocol::kMethodHostApplyDirectives, p); });
}
void BM_ApplyParams1MiB_BareParse(benchmark::State& state) {
  static const std::string line = Padded(protocol::WriteRequest(1, protocol::kMethodHostApplyDirectives, ApplyParams1MiB()));
  BareParse(state, line);
}

BENCHMARK(BM_ReadFileReply_BareParse);
BENCHMARK(BM_ReadFileReply_Decode);
BENCHMARK(BM_Symbols7000_BareParse);
BENCHMARK(BM_Symbols7000_Decode);
BENCHMARK(BM_Completion20Hits_BareParse);
BENCHMARK(BM_Completion20Hits_Write);
BENCHMARK(BM_ApplyParams1MiB_BareParse);
BENCHMARK(BM_ApplyParams1MiB_Write);

// Prints the usual table and keeps each run's time per iteration and bytes per second, so the
// ratios can be printed after it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      Figures& f = figures_[r.benchmark_name()];
      f.ns = r.GetAdjustedRealTime();
      auto bps = r.counters.find("bytes_per_second");
      if (bps != r.counters.end()) f.bytes_per_second = bps->second.value;
    }
  }

  void PrintRatios() const {
    std::printf("\nratio to simdjson's bare parse of the same bytes (target: decode <= 2.0x; write >= 1 GB/s)\n");
    for (const char* name : {"BM_ReadFileReply", "BM_Symbols7000", "BM_Completion20Hits", "BM_ApplyParams1MiB"}) {
      auto bare = figures_.find(std::string(name) + "_BareParse");
      if (bare == figures_.end() || bare->second.ns <= 0) continue;
      for (const char* kind : {"_Decode", "_Write"}) {
        auto run = figures_.find(std::string(name) + kind);
        if (run == figures_.end()) continue;
        std::printf("  %-28s %6.2fx bare parse   %7.2f GB/s\n", run->first.c_str(), run->second.ns / bare->second.ns,
                    run->second.bytes_per_second / 1e9);
      }
    }
  }

 private:
  struct Figures {
    double ns = 0;
    double bytes_per_second = 0;
  };
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
