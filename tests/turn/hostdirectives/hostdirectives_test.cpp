// Document symbols (from the request or the host), the smallest enclosing symbol, hit navigation
// directives and symbol previews.
#include "turn/hostdirectives/hostdirectives.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json/json.h"
#include "support/fake_host.h"

namespace hostdirectives {
namespace {

// Extreme coordinates for the rows that check that sums and widths saturate instead of
// overflowing.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Builds a host symbol whose selection range is the single character at its start; for example,
// (1, 2) gives a selection from 1:2 to 1:3.
protocol::HostDocumentSymbol HostSym(std::string name, std::string kind, int64_t sl, int64_t sc, int64_t el,
                                     int64_t ec) {
  return protocol::HostDocumentSymbol{std::move(name), std::move(kind), {sl, sc, el, ec}, {sl, sc, sl, sc + 1}};
}

// Builds an already converted symbol of kind "Function" with an empty selection at its start; only
// Range matters to the selection tests.
DocumentSymbol Sym(std::string name, int64_t sl, int64_t sc, int64_t el, int64_t ec) {
  return DocumentSymbol{std::move(name), "Function", {sl, sc, el, ec}, {sl, sc, sl, sc}};
}

// The selected range of a navigation pair, checking the pair's fixed shape on the way.
std::optional<DocumentRange> Selected(const std::vector<protocol::VoiceTranscriptDirective>& ds,
                                      const std::string& path) {
  // Any count but two yields nullopt, which no row's expected range equals.
  if (ds.size() != 2) return std::nullopt;
  const auto& open = ds[0].navigationDirective->action->openFile;
  const auto& select = ds[1].navigationDirective->action->selectRange;
  EXPECT_EQ(open->path, path);
  EXPECT_EQ(select->target.path, path);
  const auto& t = select->target;
  return DocumentRange{t.startLine, t.startChar, t.endLine, t.endChar};
}

TEST(HitNavigateDirectivesTest, WireForm) {
  // The path keeps its leading space and its "./" segment, so hit navigation neither trims nor
  // cleans it; the range is passed through as given.
  auto ds = HitNavigateDirectivesRange(" src/./a.go", 1, 2, 3, 4);
  // Compares the exact serialized text, so key order and the kind strings are part of what is
  // checked.
  EXPECT_EQ(json::ToString(ds),
            R"([{"kind":"navigate","navigationDirective":{"kind":"success","action":{"kind":"open_file",)"
            R"("openFile":{"path":" src/./a.go"}}}},{"kind":"navigate","navigationDirective":{"kind":"success",)"
            R"("action":{"kind":"select_range","selectRange":{"target":{"path":" src/./a.go","startLine":1,)"
            R"("startChar":2,"endLine":3,"endChar":4}}}}}])");
  for (const auto& d : ds) EXPECT_TRUE(d.Validate().has_value()) << d.Validate().error().message();
}

TEST(HitNavigateDirectivesTest, Selection) {
  const std::vector<DocumentSymbol> nested{
      Sym("Widget", 10, 0, 50, 1),
      Sym("render", 20, 2, 30, 3),
  };
  struct Row {
    const char* name;
    int64_t line0, char0, length;
    std::vector<DocumentSymbol> syms;
    DocumentRange want;
  };
  // Without an enclosing symbol, the selection is the matched text on one line, from char0 to
  // char0 + length; for example, 6 + 5 gives 4:6 to 4:11, and a sum past int64 max stops at max.
  // With symbols, the whole range of the smallest symbol containing the start point is selected
  // instead.
  const Row rows[] = {
      {"no symbols: the matched text", 4, 6, 5, {}, {4, 6, 4, 11}},
      {"no symbols, length 0: an empty selection", 4, 6, 0, {}, {4, 6, 4, 6}},
      {"end saturates instead of wrapping", 4, kMax - 1, 5, {}, {4, kMax - 1, 4, kMax}},
      {"inside the method: the method's whole range", 25, 9, 3, nested, {20, 2, 30, 3}},
      {"inside the class only: the class's range", 12, 0, 3, nested, {10, 0, 50, 1}},
      {"outside every symbol: the matched text", 60, 1, 2, nested, {60, 1, 60, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto ds = HitNavigateDirectivesExpandWithSymbols("p.ts", row.line0, row.char0, row.length, row.syms);
    EXPECT_EQ(Selected(ds, "p.ts"), row.want);
  }
}

TEST(SmallestSymbolTest, Containment) {
  struct Row {
    const char* name;
    std::vector<DocumentSymbol> syms;
    int64_t line0, char0;
    std::optional<std::string> want;  // the chosen symbol's name
  };
  const std::vector<DocumentSymbol> one{Sym("f", 3, 4, 7, 8)};
  // Containment is inclusive at both ends: on the first line from StartChar on, on the last line
  // up to and including EndChar, and on lines between at any column. Among containing symbols the
  // smaller wins whatever the list order, with ties going to the earlier entry. A one-line symbol
  // counts as smaller than a two-line one even when the two-line symbol's end column lies before
  // its start column. A range whose end line comes before its start line contains nothing.
  const Row rows[] = {
      {"empty list", {}, 0, 0, std::nullopt},
      {"first line before StartChar is outside", one, 3, 3, std::nullopt},
      {"first line at StartChar is inside", one, 3, 4, "f"},
      {"middle line, any column", one, 5, 0, "f"},
      {"last line at exactly EndChar is inside", one, 7, 8, "f"},
      {"last line past EndChar is outside", one, 7, 9, std::nullopt},
      {"line before", one, 2, 100, std::nullopt},
      {"line after", one, 8, 0, std::nullopt},
      {"nesting: the inner symbol", {Sym("class", 10, 0, 50, 0), Sym("method", 20, 0, 30, 0)}, 25, 0, "method"},
      {"nesting, inner listed first", {Sym("method", 20, 0, 30, 0), Sym("class", 10, 0, 50, 0)}, 25, 0, "method"},
      {"nesting: outside the inner symbol", {Sym("class", 10, 0, 50, 0), Sym("method", 20, 0, 30, 0)}, 12, 0,
       "class"},
      {"equal size: the earlier entry", {Sym("a", 1, 0, 2, 5), Sym("b", 1, 0, 2, 5)}, 1, 3, "a"},
      {"equal size, different places: the earlier entry", {Sym("a", 1, 0, 1, 10), Sym("b", 1, 5, 1, 15)}, 1, 7,
       "a"},
      {"one-line width 30 beats two lines with EndChar 20 before StartChar",
       {Sym("two-line", 5, 40, 6, 20), Sym("one-line", 5, 10, 5, 40)}, 5, 40, "one-line"},
      {"huge coordinates saturate and still compare",
       {Sym("everything", kMin, kMin, kMax, kMax), Sym("small", 0, 0, 0, 9)}, 0, 1, "small"},
      {"reversed range contains nothing", {Sym("rev", 9, 0, 3, 0)}, 5, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both lookups run on each row and must agree: the range lookup returns exactly the Range of
    // the symbol the other one picks.
    auto got = SmallestDocumentSymbolAtPoint(row.syms, row.line0, row.char0);
    auto range = SmallestSymbolContainingRange(row.syms, row.line0, row.char0);
    ASSERT_EQ(got.has_value(), row.want.has_value());
    ASSERT_EQ(range.has_value(), row.want.has_value());
    if (got) {
      EXPECT_EQ(got->Name, *row.want);
      EXPECT_EQ(*range, got->Range);
    }
  }
}

TEST(DocumentSymbolsTest, Conversions) {
  protocol::VoiceTranscriptParams p;
  // The second symbol's end lies before its start, which shows that conversion copies ranges
  // without ordering them; names keep their spaces and an empty kind stays empty.
  p.activeFileSymbols = {HostSym(" a ", "Class", 1, 2, 3, 4), HostSym("b", "", 9, 9, 1, 1)};
  auto got = DocumentSymbolsFromParams(p);
  ASSERT_EQ(got.size(), 2u);
  // The host's selection range, one character wide in HostSym, comes across as given.
  EXPECT_EQ(got[0], (DocumentSymbol{" a ", "Class", {1, 2, 3, 4}, {1, 2, 1, 3}}));
  EXPECT_EQ(got[1], (DocumentSymbol{"b", "", {9, 9, 1, 1}, {9, 9, 9, 10}})) << "ranges are not checked";

  protocol::HostGetDocumentSymbolsResult res;
  // A default host result, with no symbols, converts to an empty list.
  EXPECT_TRUE(DocumentSymbolsFromHostResult(res).empty());
  res.symbols = p.activeFileSymbols;
  EXPECT_EQ(DocumentSymbolsFromHostResult(res), got);
}

TEST(DocumentSymbolsTest, ForPath) {
  const auto request_sym = HostSym("fromRequest", "Function", 0, 0, 9, 0);
  const auto host_sym = HostSym("fromHost", "Function", 0, 0, 9, 0);
  protocol::HostGetDocumentSymbolsResult host_syms;
  host_syms.symbols = std::vector{host_sym};

  struct Row {
    const char* name;
    bool with_host;
    std::string active_file;
    bool request_symbols;
    std::string hit_path;
    std::optional<errors::Result<protocol::HostGetDocumentSymbolsResult>> host_reply;  // for the asked path
    std::optional<std::string> asked;  // the path the host is asked for, if asked
    std::string want;                  // name of the single symbol returned; "" for none
  };
  // The request's own symbols serve only the active file, and the two paths are compared after
  // trimming, cleaning and folding case, so "  /W/src/app.tsx\t" matches "/w/src/./App.tsx". The
  // active file without request symbols, or any other non-blank path, goes to the host, trimmed
  // but not cleaned. A blank hit path, a missing host, a host error or a reply without symbols
  // gives an empty list.
  const Row rows[] = {
      {"active file with request symbols: host not asked", true, "/w/src/App.tsx", true, "/w/src/App.tsx",
       std::nullopt, std::nullopt, "fromRequest"},
      {"active-file test trims, cleans and folds case", true, "  /W/src/app.tsx\t", true, "/w/src/./App.tsx",
       std::nullopt, std::nullopt, "fromRequest"},
      {"active file without request symbols: the host", true, "/w/a.go", false, "/w/a.go", host_syms, "/w/a.go",
       "fromHost"},
      {"another file: the host, asked with the path trimmed not cleaned", true, "/w/a.go", true, " /w/x/../b.go ",
       host_syms, "/w/x/../b.go", "fromHost"},
      {"blank active file: the host", true, "  ", true, "/w/a.go", host_syms, "/w/a.go", "fromHost"},
      {"no host", false, "/w/a.go", true, "/w/b.go", std::nullopt, std::nullopt, ""},
      {"no host, active file still served from the request", false, "/w/a.go", true, "/w/a.go", std::nullopt,
       std::nullopt, "fromRequest"},
      {"blank hit path: host not asked", true, "/w/a.go", true, " \t", std::nullopt, std::nullopt, ""},
      {"host error", true, "", false, "/w/b.go", errors::Fail("-32000: no provider"), "/w/b.go", ""},
      {"reply with null symbols", true, "", false, "/w/b.go", protocol::HostGetDocumentSymbolsResult{}, "/w/b.go",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::FakeHost host;
    // The fake answers only for the path the row expects to be asked.
    if (row.host_reply) host.SetDocumentSymbols(*row.asked, *row.host_reply);
    protocol::VoiceTranscriptParams p;
    p.activeFile = row.active_file;
    if (row.request_symbols) p.activeFileSymbols = {request_sym};

    // A null host stands for no host at all.
    auto got = DocumentSymbolsForPath(row.with_host ? &host : nullptr, p, row.hit_path);
    if (row.want.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].Name, row.want);
    }
    // Every symbol request the fake received, in order.
    auto asked = host.SymbolRequests();
    if (row.asked) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].path, *row.asked);
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

// The same results when nullptr is passed directly rather than through a conditional.
TEST(DocumentSymbolsTest, LiteralNullHost) {
  protocol::VoiceTranscriptParams p;
  p.activeFile = "/w/a.go";
  p.activeFileSymbols = {HostSym("fromRequest", "Function", 0, 0, 9, 0)};
  EXPECT_EQ(DocumentSymbolsForPath(nullptr, p, "/w/a.go").size(), 1u);
  EXPECT_TRUE(DocumentSymbolsForPath(nullptr, p, "/w/b.go").empty());
}

// The hit navigation of the flows: the file's symbols from the host, then the smallest one
// around the hit; without a host, the matched text.
TEST(DocumentSymbolsTest, NavigationThroughTheHost) {
  testsupport::FakeHost host;
  protocol::HostGetDocumentSymbolsResult res;
  res.symbols = std::vector{HostSym("Shape", "Class", 2, 0, 40, 1)};
  host.SetDocumentSymbols("/w/shape.ts", res);
  protocol::VoiceTranscriptParams p;
  // Both runs use params without active-file symbols, so only the host can supply symbols.
  auto navigate = [&p](interfaces::ExtensionHost* h) {
    return HitNavigateDirectivesExpandWithSymbols("/w/shape.ts", 5, 3, 4, DocumentSymbolsForPath(h, p, "/w/shape.ts"));
  };

  auto expanded = navigate(&host);
  EXPECT_EQ(Selected(expanded, "/w/shape.ts"), (DocumentRange{2, 0, 40, 1}));
  auto plain = navigate(nullptr);
  // Without a host the selection falls back to the matched text: 3 + 4 gives 5:3 to 5:7.
  EXPECT_EQ(Selected(plain, "/w/shape.ts"), (DocumentRange{5, 3, 5, 7}));
  // Only the first run reached the host, with a single symbol request.
  EXPECT_EQ(host.Methods(), std::vector<std::string>{"host.getDocumentSymbols"});
}

TEST(PreviewTest, FromSymbol) {
  struct Row {
    const char* name;
    const char* kind;
    const char* want;
  };
  // Names and kinds are trimmed, and "function" matches like "Function". Function and method
  // kinds, including "ClassMethod", put the kind first and add "()" unless the name already ends
  // in it. Class and interface put the kind first, and a class name loses its trailing "()".
  // Variable, Property and Constructor give the trimmed name alone.
  const Row rows[] = {
      {" render() ", "Function", "function render()"},
      {"init", "Method", "method init()"},
      {"Widget()", "Class", "class Widget"},
      {"Shape", "Interface", "interface Shape"},
      {"count()", "Variable", "count()"},
      {"foo()()", "function", "function foo()()"},
      {"  spaced  ", " Property ", "spaced"},
      {"Ctor", "Constructor", "Ctor"},
      {"m", "ClassMethod", "method m()"},
      {"", "Function", "function ()"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " / " + row.kind);
    EXPECT_EQ(WorkspaceSearchStylePreviewFromSymbol(DocumentSymbol{row.name, row.kind, {}, {}}), row.want);
  }
}

TEST(PreviewTest, CreateFlowHitPreview) {
  const std::vector<DocumentSymbol> syms{
      DocumentSymbol{"Widget", "Class", {10, 0, 50, 0}, {}},
      DocumentSymbol{"render()", "Method", {20, 0, 30, 0}, {}},
  };
  // The preview names the smallest symbol containing the point: 25:0 lies in render, while 12:0
  // lies only in Widget.
  EXPECT_EQ(CreateFlowHitPreview(syms, 25, 0, "fallback"), "method render()");
  EXPECT_EQ(CreateFlowHitPreview(syms, 12, 0, "fallback"), "class Widget");
  // Outside every symbol, or with no symbols, the fallback comes back untouched, spaces included.
  EXPECT_EQ(CreateFlowHitPreview(syms, 70, 0, "  as is  "), "  as is  ");
  EXPECT_EQ(CreateFlowHitPreview({}, 25, 0, "  as is  "), "  as is  ");
}

}  // namespace
}  // namespace hostdirectives
