// Decoding and writing the largest messages the daemon handles, each beside simdjson's bare parse
// of the same bytes, so the cost of the record mapping and of the wire writer shows as a ratio.
// Targets: decoding within 2x of the bare parse; writing string-heavy output at 1 GB/s or more.
#include <benchmark/benchmark.h>

#include <string>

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

void BM_Completion20Hits_Write(benchmark::State& state) {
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
  size_t bytes = 0;
  for (auto _ : state) {
    std::string line = protocol::WriteResponse(3, c);
    bytes = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ApplyParams1MiB_Write(benchmark::State& state) {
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
  size_t bytes = 0;
  for (auto _ : state) {
    std::string line = protocol::WriteRequest(1, "host.applyDirectives", p);
    bytes = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_ReadFileReply_BareParse);
BENCHMARK(BM_ReadFileReply_Decode);
BENCHMARK(BM_Symbols7000_BareParse);
BENCHMARK(BM_Symbols7000_Decode);
BENCHMARK(BM_Completion20Hits_Write);
BENCHMARK(BM_ApplyParams1MiB_Write);

}  // namespace

BENCHMARK_MAIN();
