// The rg fallback of the content search: the outcome of a run (through a scripted stand-in for
// rg chosen by VIZURI_RG_BIN), the reading of its output, and searches with the real rg where
// only the real tool shows the fault (option-like queries, columns on non-ASCII lines, lines of
// text that look like rg output).
#include "services/search/rg/ripgrep.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "support/scratch.h"
#include "support/text/text.h"

namespace search {
void PrintTo(const Hit& h, std::ostream* os) {
  *os << "{" << h.Path << " " << h.Line0 << ":" << h.Char0 << " len " << h.Len << " \"" << h.Preview << "\"";
  if (h.Text) {
    *os << " text \"" << *h.Text << "\"}";
  } else {
    *os << " no text}";
  }
}
void PrintTo(const FormHits& f, std::ostream* os) {
  *os << "{exact " << ::testing::PrintToString(f.Exact) << ", folded " << ::testing::PrintToString(f.Folded)
      << ", exact failures " << ::testing::PrintToString(f.ExactFailure) << ", folded failures "
      << ::testing::PrintToString(f.FoldedFailure) << (f.Undecided ? ", undecided" : "") << ", unnameable "
      << f.Unnameable << "}";
}
}  // namespace search

namespace {

using search::Hit;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using ::testing::HasSubstr;

// A stand-in for rg: prints the scripted standard output and error, ends with the scripted
// status (or kills itself), and records each run's arguments, one per line, runs separated by
// "--end--".
class FakeRg {
 public:
  FakeRg() : env_(search::kRgBinEnv, dir_.path() + "/rg") { Script("", "", 0); }

  void Script(const std::string& out, const std::string& err, int status, bool killSelf = false) {
    dir_.Write("out", out);
    dir_.Write("err", err);
    std::string end = killSelf ? "kill -KILL $$\n" : "exit " + std::to_string(status) + "\n";
    dir_.Write("rg",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + dir_.path() + "/log'\n"
               "echo --end-- >> '" + dir_.path() + "/log'\n"
               "cat '" + dir_.path() + "/out'\n"
               "cat '" + dir_.path() + "/err' >&2\n" + end,
               0755);
  }
  std::string Log() const { return ReadAll(dir_.path() + "/log"); }
  int Runs() const {
    std::string log = Log();
    int n = 0;
    for (size_t p = 0; (p = log.find("--end--\n", p)) != std::string::npos; p += 8) ++n;
    return n;
  }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// One rg output line in the --null format.
std::string Line(const std::string& path, const std::string& rest) { return path + std::string(1, '\0') + rest + "\n"; }
std::string Line(const std::string& path, int line, const std::string& rest) {
  return Line(path, std::to_string(line) + ":" + rest);
}

// rg's complaint about n unreadable files, 47 bytes each, after a first line of 10; the 4,096-byte
// cut falls inside the two-byte character of the 87th complaint.
std::string Flood(int n) {
  std::string err = "rg: warn.\n";
  for (int i = 0; i < n; ++i) err += "rg: /w/dir/file-" + std::to_string(100000 + i) + ": Permission denied (\xc3\xa9)\n";
  return err;
}

TEST(RgOutcomeTest, RunOutcomes) {
  struct Case {
    const char* name;
    std::string out;
    std::string err;
    int status;
    bool killSelf;
    std::optional<std::string> wantError;  // nullopt: success
    size_t wantHits;
  };
  const std::string match = Line("/w/a.go", "3:2:  func main() {");
  const Case cases[] = {
      {"status 1 without output is no match", "", "", 1, false, std::nullopt, 0},
      {"status 1 with a warning is still no match", "", "rg: warning\n", 1, false, std::nullopt, 0},
      {"status 0 with matches", match, "", 0, false, std::nullopt, 1},
      {"status 2 with matches keeps them", match, "rg: /w/x: Permission denied\n", 2, false, std::nullopt, 1},
      {"status 2 without output is the trimmed error", "", "  rg: /w: No such file or directory (os error 2)\n\n",
       2, false, std::string("rg: /w: No such file or directory (os error 2)"), 0},
      {"status 2 without any text is the status", "", " \n", 2, false, std::string("exit status 2"), 0},
      {"killed without output", "", "", 0, true, std::string("signal: killed"), 0},
      {"status 0 with empty output", "", "", 0, false, std::nullopt, 0},
      {"status 3 with output that is no hit", "garbage\n", "boom", 3, false, std::nullopt, 0},
      // 12,000 unreadable files: the failure text stays a few KiB, at a line's whole character.
      {"status 2 with a flood of errors is cut, saying how much was left out", "", Flood(12000), 2, false,
       Flood(12000).substr(0, 4095) + "\u2026 (" + std::to_string(Flood(12000).size() - 1 - 4095) +
           " bytes left out)",
       0},
      {"the flood beyond the collected 1 MiB is counted too", "", Flood(24000), 2, false,
       Flood(24000).substr(0, 4095) + "\u2026 (" + std::to_string(Flood(24000).size() - 4095) +
           " bytes left out)",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    rg.Script(c.out, c.err, c.status, c.killSelf);
    auto r = search::FixedStringSearch("/w", "main", 20);
    if (c.wantError) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), *c.wantError);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->size(), c.wantHits);
    }
  }
}

// rg exits 2 when it met a file or folder it could not read, after searching everything else. A
// run whose complaints all name paths below the root gives what it printed, or no hits; one that
// complains about the root itself, or about anything else, fails with rg's text as before.
TEST(RgOutcomeTest, UnreadablePathsBelowTheRootArePassedOver) {
  struct Case {
    const char* name;
    std::string root;
    std::string out;
    std::string err;
    int status;
    bool killSelf;
    std::optional<std::string> wantError;  // nullopt: success
    size_t wantHits;
  };
  const std::string match = Line("/w/a.go", "3:2:  func main() {");
  const std::string file = "/w/locked.go: Permission denied (os error 13)\n";
  const std::string folder = "rg: /w/sub/private: Permission denied (os error 13)\n";
  const Case cases[] = {
      {"an unreadable file, nothing printed", "/w", "", file, 2, false, std::nullopt, 0},
      {"an unreadable folder, nothing printed", "/w", "", folder, 2, false, std::nullopt, 0},
      {"both, with a match elsewhere", "/w", match, file + folder, 2, false, std::nullopt, 1},
      {"a root given with its slash", "/w/", "", file, 2, false, std::nullopt, 0},
      {"the current folder as the root", ".", "", "./locked.go: Permission denied (os error 13)\n", 2, false,
       std::nullopt, 0},
      {"the root itself unreadable", "/w", "", "/w: Permission denied (os error 13)\n", 2, false,
       std::string("/w: Permission denied (os error 13)"), 0},
      {"the root, given with its slash, unreadable", "/w/", "", "rg: /w/: Permission denied (os error 13)\n", 2,
       false, std::string("rg: /w/: Permission denied (os error 13)"), 0},
      {"a folder beside the root of the same prefix", "/w", "", "/wx/a: Permission denied (os error 13)\n", 2, false,
       std::string("/wx/a: Permission denied (os error 13)"), 0},
      {"the root missing", "/w", "", "rg: /w: No such file or directory (os error 2)\n", 2, false,
       std::string("rg: /w: No such file or directory (os error 2)"), 0},
      {"a complaint about the arguments among them", "/w", "", file + "error: unexpected argument\n", 2, false,
       file + "error: unexpected argument", 0},
      {"another status", "/w", "", file, 3, false, std::string("/w/locked.go: Permission denied (os error 13)"), 0},
      {"killed after complaining", "/w", "", file, 0, true,
       std::string("/w/locked.go: Permission denied (os error 13)"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    rg.Script(c.out, c.err, c.status, c.killSelf);
    auto r = search::FixedStringSearch(c.root, "main", 20);
    if (c.wantError) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), *c.wantError);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->size(), c.wantHits);
    }
  }
}

// Standard error arrives in pieces of any size; only the start of each line is kept.
TEST(RgComplaintsTest, LinesSpanPieces) {
  const std::string err = "/w/a: Permission denied (os error 13)\n" + std::string(100000, 'x') + "\n" +
                          "rg: /w/" + std::string(5000, 'y') + ": Permission denied\n";
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{4096}, err.size()}) {
    SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
    search::RgComplaints below("/w");
    for (size_t at = 0; at < err.size(); at += piece) below.Feed(std::string_view(err).substr(at, piece));
    below.Finish();
    EXPECT_FALSE(below.OnlyBelowRoot()) << "the long middle line names no path";
    search::RgComplaints only("/w");
    const std::string twoLines = "/w/a: x\nrg: /w/" + std::string(5000, 'y') + ": y";  // no last line feed
    for (size_t at = 0; at < twoLines.size(); at += piece) only.Feed(std::string_view(twoLines).substr(at, piece));
    only.Finish();
    EXPECT_TRUE(only.OnlyBelowRoot());
  }
  search::RgComplaints none("/w");
  none.Feed(" \n\n");
  none.Finish();
  EXPECT_FALSE(none.OnlyBelowRoot()) << "no complaint at all is no unreadable path";
}

TEST(RgOutcomeTest, MissingBinaryIsAnError) {
  TempDir dir;
  ScopedEnv env(search::kRgBinEnv, "  " + dir.path() + "/no-rg-here  ");
  auto r = search::FixedStringSearch("/w", "main", 20);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), HasSubstr(dir.path() + "/no-rg-here: no such file or directory"));
}

TEST(RgOutcomeTest, ArgumentsKeepQueryAndRootOutOfTheOptions) {
  struct Case {
    const char* name;
    std::string query;
    std::string root;
    bool fold;
    std::string wantLog;
  };
  const Case cases[] = {
      {"plain", "  get user  ", "/w", false,
       "--no-config\n--null\n--with-filename\n--column\n-n\n--fixed-strings\n--\nget user\n/w\n--end--\n"},
      {"folded", "X", " -root ", true,
       "--no-config\n--null\n--with-filename\n--column\n-n\n--fixed-strings\n-i\n--\nX\n -root \n--end--\n"},
      {"option-like query", "--files", "/w", false,
       "--no-config\n--null\n--with-filename\n--column\n-n\n--fixed-strings\n--\n--files\n/w\n--end--\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    rg.Script("", "", 1);
    auto r = search::fixedStringSearch(c.root, c.query, 20, c.fold);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(rg.Log(), c.wantLog);
  }
}

TEST(RgOutcomeTest, BlankQueryStartsNothing) {
  FakeRg rg;
  for (std::string q : {"", "   ", "\t\n"}) {
    SCOPED_TRACE(q);
    auto r = search::FixedStringSearch("/w", q, 20);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
  }
  EXPECT_EQ(rg.Runs(), 0);
}

TEST(RgBinaryTest, EnvironmentIsReadAtEveryRun) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "rg"},
      {"blank", "  \t ", "rg"},
      {"absolute with spaces", "  /opt/rg/bin/rg ", "/opt/rg/bin/rg"},
      {"bare name", "ripgrep", "ripgrep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(search::kRgBinEnv, c.value);
    EXPECT_EQ(search::RgBinary(), c.want);
  }
}

TEST(RgBinaryTest, PaddedAbsoluteSettingStartsThatPath) {
  TempDir bin;
  bin.Write("my-rg", "#!/bin/sh\nprintf '/w/padded.go\\0001:1:x\\n'\n", 0755);
  ScopedEnv rgEnv(search::kRgBinEnv, " \t" + bin.path() + "/my-rg  ");
  auto r = search::FixedStringSearch("/w", "x", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Path, "/w/padded.go");
}

TEST(RgBinaryTest, BlankSettingRunsRgFromPath) {
  TempDir bin;
  bin.Write("rg", "#!/bin/sh\nprintf '/w/from-path.go\\0001:1:x\\n'\n", 0755);
  ScopedEnv rgEnv(search::kRgBinEnv, "   ");
  ScopedEnv path("PATH", bin.path());
  auto r = search::FixedStringSearch("/w", "x", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Path, "/w/from-path.go");
}

TEST(RgOutputTest, LinesBecomeHits) {
  FakeRg rg;
  std::string out;
  out += Line("./src//pkg/../a.go", "12:5:   hello world   ");  // relative root, cleaned path
  out += Line("src/b.go", "1:1:x");
  rg.Script(out, "", 0);
  auto r = search::FixedStringSearch(".", "hello", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Len is the query's length taken from the match start, cut at the line's end ("x"); the text
  // is what the untrimmed line holds there, from the column rg printed.
  EXPECT_EQ(*r, (std::vector<Hit>{{"src/a.go", 11, 4, 5, "hello world", "ello "}, {"src/b.go", 0, 0, 1, "x", "x"}}));
}

// Each bad record gives nothing and leaves the records around it as they are. Output without a
// NUL is no record of its own: its bytes begin the next record's path (see TrickyRecords), so it
// is tried last, where nothing follows it.
TEST(RgOutputTest, SkippedLines) {
  struct Case {
    const char* name;
    std::string line;
    bool endsAtItsLineFeed;  // holds a NUL before its line feed
  };
  const Case cases[] = {
      {"line 0", Line("/w/a.go", "0:3:text"), true},
      {"column 0", Line("/w/a.go", "3:0:text"), true},
      {"no separators", "just some text\n", false},
      {"no NUL (the format without --null)", "/w/a.go:3:4:text\n", false},
      {"one separator", Line("/w/a.go", "3 text"), true},
      {"two separators only", Line("/w/a.go", "3:4 text"), true},
      {"non-digit line", Line("/w/a.go", "3a:4:text"), true},
      {"signed line", Line("/w/a.go", "+3:4:text"), true},
      {"empty column", Line("/w/a.go", "3::text"), true},
      {"overflowing line number", Line("/w/a.go", "99999999999999999999:4:text"), true},
      {"blank path", Line("   ", "3:4:text"), true},
      {"blank line", "   \r\n", false},
      {"outside the root", Line("/etc/passwd", "1:1:root"), true},
      {"outside through ..", Line("/w/../etc/passwd", "1:1:root"), true},
      {"sibling with the root as prefix", Line("/work/a.go", "1:1:x"), true},
      {"a NUL in the text", Line("/w/a.go", "3:1:ok" + std::string(1, '\0') + "x"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    std::vector<Hit> want = {{"/w/ok.go", 6, 0, 2, "ok", "ok"}};
    std::string out = Line("/w/ok.go", "7:1:ok") + c.line;
    if (c.endsAtItsLineFeed) {
      out += Line("/w/ok.go", "8:1:ok");
      want.push_back({"/w/ok.go", 7, 0, 2, "ok", "ok"});
    }
    rg.Script(out, "", 0);
    auto r = search::FixedStringSearch("/w", "ok", 20);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, want);
  }
}

// A record is its path up to the NUL, whatever that holds, then line:column:text up to the line
// feed. Read line by line first, a folder named "evil\n" holding "<root>/main.go" would put a hit
// in the real main.go, at a line of another file.
TEST(RgOutputTest, TrickyRecords) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string out;
    std::vector<Hit> want;
  };
  const Case cases[] = {
      {"a line feed in a folder name", "/w/evil\n/w/main.go" + nul + "2:5:the ok here\n",
       {{"/w/evil\n/w/main.go", 1, 4, 2, "the ok here", "ok"}}},
      {"a file name ending in a line feed", "/w/main.go\n" + nul + "3:1:ok\n", {{"/w/main.go\n", 2, 0, 2, "ok", "ok"}}},
      {"a file name ending in a space", "/w/main.go " + nul + "3:1:ok\n", {{"/w/main.go ", 2, 0, 2, "ok", "ok"}}},
      {"colons and digits in the path", "/w/a:1:2:b.go" + nul + "3:4:xx ok\n",
       {{"/w/a:1:2:b.go", 2, 3, 2, "xx ok", "ok"}}},
      {"output without a NUL begins the next path", "/w/a.go:3:4:text\n/w/ok.go" + nul + "7:1:ok\n",
       {{"/w/a.go:3:4:text\n/w/ok.go", 6, 0, 2, "ok", "ok"}}},
      {"output without a NUL outside the root", "rg says hi\n/w/ok.go" + nul + "7:1:ok\n", {}},
      {"CRLF text", "/w/a.go" + nul + "1:3:  ok\r\n/w/b.go" + nul + "2:1:ok\r\n",
       {{"/w/a.go", 0, 2, 2, "ok", "ok"}, {"/w/b.go", 1, 0, 2, "ok", "ok"}}},
      {"a carriage return inside the text", "/w/a.go" + nul + "1:1:ok\rx\n", {{"/w/a.go", 0, 0, 2, "ok\rx", "ok"}}},
      {"invalid UTF-8 in the text", "/w/a.go" + nul + "1:3:\xff\xfeok \xc3\n",
       {{"/w/a.go", 0, 2, 2, "\xff\xfeok \xc3", "ok"}}},
      // Such a path cannot be named to the host: the line is left out.
      {"invalid UTF-8 in the path", "/w/\xff\n.go" + nul + "1:1:ok\n", {}},
      {"a last record without its line feed", "/w/a\n.go" + nul + "1:1:ok", {{"/w/a\n.go", 0, 0, 2, "ok", "ok"}}},
      // Paths are kept, and ranked, cleaned; one that cleans to outside the root gives no hit.
      {"paths that are not clean", "/w/./b.go" + nul + "1:1:ok\n/w/x/../a.go" + nul + "2:1:ok\n/w/.." + nul + "3:1:ok\n",
       {{"/w/a.go", 1, 0, 2, "ok", "ok"}, {"/w/b.go", 0, 0, 2, "ok", "ok"}}},
      {"segments that only look like dots", "/w/.b" + nul + "1:1:ok\n/w/..c/d." + nul + "1:1:ok\n",
       {{"/w/..c/d.", 0, 0, 2, "ok", "ok"}, {"/w/.b", 0, 0, 2, "ok", "ok"}}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1u, 2u, 5u, 1000u}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      search::RgOutputReader reader("/w", "ok", 20);
      for (size_t i = 0; i < c.out.size(); i += piece) reader.Feed(std::string_view(c.out).substr(i, piece));
      reader.Finish();
      EXPECT_EQ(reader.Hits(), c.want);
    }
  }
}

TEST(RgOutputTest, TextLookingLikeOutputDoesNotMoveTheSplit) {
  FakeRg rg;
  rg.Script(Line("/w/log.txt", "4:10:at 12:30:45: x /../../../home/user/.bashrc:1:1:y"), "", 0);
  auto r = search::FixedStringSearch("/w", "12", 20);
  ASSERT_TRUE(r.has_value());
  // The column is rg's, not a colon found in the text: the hit covers the "45" at column 10.
  EXPECT_EQ(*r, (std::vector<Hit>{{"/w/log.txt", 3, 9, 2, "at 12:30:45: x /../../../home/user/.bashrc:1:1:y", "45"}}));
}

TEST(RgOutputTest, RootThatIsAFileKeepsItsHits) {
  FakeRg rg;
  rg.Script(Line("/w/a.go", "2:1:x"), "", 0);
  auto r = search::FixedStringSearch("/w/a.go", "x", 20);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 1u);
}

TEST(RgOutputTest, CapOnHits) {
  std::string out;
  for (int i = 1; i <= 30; ++i) out += Line("/w/a.go", std::to_string(i) + ":1:x");
  struct Case {
    int maxHits;
    size_t want;
  };
  for (Case c : {Case{20, 20}, Case{0, 20}, Case{-5, 20}, Case{3, 3}, Case{100, 30}}) {
    SCOPED_TRACE(c.maxHits);
    FakeRg rg;
    rg.Script(out, "", 0);
    auto r = search::FixedStringSearch("/w", "x", c.maxHits);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), c.want);
    for (size_t i = 0; i < r->size(); ++i) EXPECT_EQ((*r)[i].Line0, static_cast<int64_t>(i));
  }
}

TEST(RgOutputTest, OverlongLineIsSkippedAndReadingGoesOn) {
  const std::string prefix = "/w/a.go" + std::string(1, '\0') + "2:1:";
  struct Case {
    const char* name;
    size_t lineBytes;  // bytes before the line feed
    std::string ending;
    bool kept;
  };
  const Case cases[] = {
      {"70 KB", 70000, "\n", false},
      {"exactly the limit", search::kRgMaxLineBytes, "\n", true},
      {"one over the limit", search::kRgMaxLineBytes + 1, "\n", false},
      {"over the limit only by the carriage return", search::kRgMaxLineBytes + 1, "\r\n", false},
      {"at the limit with its carriage return", search::kRgMaxLineBytes, "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string big = prefix + std::string(c.lineBytes - prefix.size() - (c.ending.size() - 1), 'x') + c.ending;
    ASSERT_EQ(big.size(), c.lineBytes + 1);
    FakeRg rg;
    rg.Script(Line("/w/a.go", "1:1:x") + big + Line("/w/a.go", "3:1:x"), "", 0);
    auto r = search::FixedStringSearch("/w", "x", 20);
    ASSERT_TRUE(r.has_value());
    std::vector<int64_t> lines;
    for (const Hit& h : *r) lines.push_back(h.Line0);
    EXPECT_EQ(lines, c.kept ? std::vector<int64_t>({0, 1, 2}) : std::vector<int64_t>({0, 2}));
  }
}

// The reader sees output in arbitrary pieces; a line split anywhere, a CRLF ending and a last
// line without a line feed read the same.
TEST(RgOutputTest, ReaderIsIndependentOfChunking) {
  std::string out = Line("/w/a.go", "1:2:ab\r") + Line("/w/b.go", "2:1:cd") + "/w/c.go" + std::string(1, '\0') +
                    "3:1:ef";
  std::vector<Hit> want = {
      {"/w/a.go", 0, 1, 1, "ab", "b"}, {"/w/b.go", 1, 0, 1, "cd", "c"}, {"/w/c.go", 2, 0, 1, "ef", "e"}};
  for (size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(piece);
    search::RgOutputReader reader("/w", "b", 20);
    for (size_t i = 0; i < out.size(); i += piece) reader.Feed(std::string_view(out).substr(i, piece));
    reader.Finish();
    EXPECT_EQ(reader.Hits(), want);
  }
}

// rg's threads finish files in a different order at every run, each file's lines together: the
// hits kept are the first by the file named first, then path and line, whatever order the files
// came in, and a list full of earlier hits still takes one printed later that ranks before them.
TEST(RgOutputTest, KeptHitsDoNotDependOnTheOrderFilesArePrinted) {
  const std::vector<std::string> files = {
      Line("/w/b.go", "1:1:x") + Line("/w/b.go", "2:1:x") + Line("/w/b.go", "7:1:x"),
      Line("/w/a.go", "5:1:x"),
      Line("/w/c.go", "1:1:x") + Line("/w/c.go", "4:1:x"),
      Line("/w/z/x.go", "3:1:x"),
  };
  struct Row {
    const char* name;
    std::string first;
    std::vector<std::string> want;  // path:line0 of the kept hits, in order
  };
  const Row rows[] = {
      {"no file first", "", {"/w/a.go:4", "/w/b.go:0", "/w/b.go:1", "/w/b.go:6"}},
      {"the active file first", "/w/c.go", {"/w/c.go:0", "/w/c.go:3", "/w/a.go:4", "/w/b.go:0"}},
      {"named in another case and form", " /W/z/./X.GO ", {"/w/z/x.go:2", "/w/a.go:4", "/w/b.go:0", "/w/b.go:1"}},
      {"a file without hits", "/w/none.go", {"/w/a.go:4", "/w/b.go:0", "/w/b.go:1", "/w/b.go:6"}},
  };
  std::vector<size_t> order = {0, 1, 2, 3};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::sort(order.begin(), order.end());
    do {
      std::string out;
      for (size_t i : order) out += files[i];
      for (bool forms : {false, true}) {
        SCOPED_TRACE(::testing::PrintToString(order) + (forms ? " several lists" : " one list"));
        auto reader = forms ? search::RgOutputReader("/w", std::vector<search::RgWant>{{"x", false}, {"X", true}}, 4,
                                                     row.first)
                            : search::RgOutputReader("/w", "x", 4, false, row.first);
        reader.Feed(out);
        reader.Finish();
        for (size_t list = 0; list < reader.AllHits().size(); ++list) {
          std::vector<std::string> got;
          for (const Hit& h : reader.AllHits()[list]) got.push_back(h.Path + ":" + std::to_string(h.Line0));
          EXPECT_EQ(got, row.want) << "list " << list;
        }
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// A preview is what a reply line carries for every hit; a long one is cut at character
// boundaries around the match, to a budget counted as the JSON writer writes it.
TEST(RgOutputTest, LongPreviewsAreCutAroundTheMatch) {
  const std::string mark = std::string(search::kPreviewCutMark);
  auto written = [](const std::string& s) {
    std::string out;
    json::AppendQuoted(out, s);
    return out.size() - 2;
  };
  struct Row {
    const char* name;
    std::string preview;
    std::string match;
    size_t max;
    bool cutBefore;
    bool cutAfter;
  };
  const std::string a(20000, 'a');
  const std::string e = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "é";
    return s;
  }();
  const Row rows[] = {
      {"short: whole", "x = needle(1)", "needle", 8192, false, false},
      {"exactly the budget: whole", std::string(8186, 'a') + "needle", "needle", 8192, false, false},
      {"long on both sides", a + "needle" + a, "needle", 8192, true, true},
      {"match at the start", "needle" + a, "needle", 8192, false, true},
      {"match at the end", a + "needle", "needle", 8192, true, false},
      {"escaped characters count six bytes", std::string(60000, '<'), "<<<<<", 8192, true, true},
      {"quotes and tabs count two", std::string(30000, '"') + "needle" + std::string(30000, '\t'), "needle", 8192,
       true, true},
      {"two-byte characters are not split", e + "needle" + e, "needle", 1001, true, true},
      {"four-byte characters are not split", std::string("\xF0\x9F\x98\x80") + std::string(3000, 'a') + "needle",
       "needle", 64, true, false},
      {"invalid bytes count as U+FFFD", std::string(5000, '\xff') + "needle" + std::string(5000, '\xfe'), "needle",
       600, true, true},
      {"a match longer than the budget keeps its start", "x" + std::string(500, 'n') + "x", std::string(500, 'n'), 64,
       true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The middle occurrence, so that context on both sides is possible.
    size_t at = row.preview.find(row.match, row.preview.size() / 2 > row.match.size()
                                                ? row.preview.size() / 2 - row.match.size()
                                                : 0);
    if (at == std::string::npos) at = row.preview.find(row.match);
    ASSERT_NE(at, std::string::npos);
    const std::string got = search::FitPreview(row.preview, at, row.match.size(), row.max);
    EXPECT_LE(written(got), row.max);
    EXPECT_EQ(got.starts_with(mark), row.cutBefore);
    EXPECT_EQ(got.ends_with(mark), row.cutAfter);
    std::string kept = got;
    if (row.cutBefore) kept.erase(0, mark.size());
    if (row.cutAfter) kept.erase(kept.size() - mark.size());
    EXPECT_NE(row.preview.find(kept), std::string::npos) << "a piece of the line, cut nowhere else";
    if (!row.cutBefore && !row.cutAfter) {
      EXPECT_EQ(got, row.preview);
    }
    if (row.match.size() < row.max / 6) {
      EXPECT_NE(kept.find(row.match), std::string::npos) << "the match is kept";
      if (row.cutBefore || row.cutAfter) {
        EXPECT_GT(written(got), row.max - 2 * mark.size() - 12) << "the budget is used";
      }
    } else {
      EXPECT_TRUE(kept.starts_with(row.match.substr(0, 10)));
    }
    // Cut at character boundaries: what is kept decodes as the line did.
    EXPECT_EQ(text::IsValidUtf8(kept), text::IsValidUtf8(row.preview));
  }
}

TEST(RgOutputTest, ColumnsBecomeUtf16) {
  struct Case {
    const char* name;
    std::string text;
    int64_t byteColumn;  // 1-based, as rg prints it
    std::string query;
    int64_t wantChar0;
    int64_t wantLen;
    bool fold = false;
  };
  const Case cases[] = {
      {"ascii", "abc needle", 5, "needle", 4, 6},
      {"after café", "café needle", 7, "needle", 5, 6},
      {"after an emoji (a surrogate pair)", "😀 needle", 6, "needle", 3, 6},
      {"multi-byte query", "café ñandú!", 7, "ñandú", 5, 5},
      {"match cut at the line end", "abc nee", 5, "needle", 4, 3},
      {"column past the end keeps the excess", "ab", 6, "x", 5, 0},
      {"astral match", "x 😀😀", 3, "😀😀", 2, 4},
      // Folded: the length is that of the text that matched, not of the query's bytes.
      {"Kelvin sign for k", "\u212Aelvin x", 1, "kelvin", 0, 6, true},
      {"Kelvin sign after another", "\u212A \u212Aelvin", 5, "KELVIN", 2, 6, true},
      {"long s for s (two bytes for one)", "x ſtop", 3, "STOP", 2, 4, true},
      {"Ohm sign for omega (three bytes for two)", "\u2126m", 1, "ωM", 0, 2, true},
      {"capital sharp s for sharp s", "a \u1E9Ea", 3, "ßA", 2, 2, true},
      {"folded astral letters", "𐐀𐐀", 1, "𐐨𐐨", 0, 4, true},
      {"a case-sensitive run that cannot find it again", "\u212Aelvin", 1, "kelvin", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search::RgOutputReader reader("/w", c.query, 20, c.fold);
    reader.ParseLine("/w/a" + std::string(1, '\0') + "1:" + std::to_string(c.byteColumn) + ":" + c.text);
    ASSERT_EQ(reader.Hits().size(), 1u);
    EXPECT_EQ(reader.Hits()[0].Char0, c.wantChar0);
    EXPECT_EQ(reader.Hits()[0].Len, c.wantLen);
  }
}

TEST(FindFoldTest, SimpleCaseFolding) {
  struct Case {
    const char* name;
    std::string hay;
    std::string needle;
    size_t want;
  };
  const size_t npos = std::string_view::npos;
  const Case cases[] = {
      {"ascii", "say GetUser now", "getuser", 4},
      {"first of two", "ab AB ab", "ab", 0},
      {"non-ASCII letters", "x ÑANDÚ", "ñandú", 2},
      {"different byte lengths (Kelvin sign)", "1 \u212A", "k", 2},
      {"long s folds with s", "ſ", "S", 0},
      {"needle longer than the rest", "abc", "bcd", npos},
      {"not present", "hello", "world", npos},
      {"invalid byte matches only itself", "a\xff\xfe" "b", "\xfe" "B", 2},
      {"invalid bytes are not folded together", "a\xff" "b", "\xfe" "b", npos},
      {"empty needle", "abc", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::FindFold(c.hay, c.needle), c.want);
  }
}

TEST(FindFoldTest, PrefixLengthIsTheMatchedText) {
  struct Case {
    const char* name;
    std::string hay;
    std::string needle;
    size_t want;
  };
  const size_t npos = std::string_view::npos;
  const Case cases[] = {
      {"same bytes", "getUser()", "getuser", 7},
      {"Kelvin sign", "\u212Aelvin!", "kelvin", 8},
      {"long s", "ſs", "SS", 3},
      {"not at the start", "x kelvin", "kelvin", npos},
      {"hay too short", "kel", "kelvin", npos},
      {"invalid byte only itself", "\xff" "a", "\xff" "A", 2},
      {"empty needle", "abc", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search::FoldPrefixLen(c.hay, c.needle), c.want);
  }
}

// rg's arguments are C strings: a NUL would cut the query or root short and search for
// something else. Both searches refuse it before starting anything.
TEST(RgOutcomeTest, NulInQueryOrRootIsRefused) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::vector<std::string> queries;
    std::string root;
    std::string want;
  };
  const Case cases[] = {
      {"query", {"get" + nul + "User"}, "/w", search::kQueryNulError},
      {"query of a NUL alone", {nul}, "/w", search::kQueryNulError},
      {"one form of several", {"getUser", " x" + nul + " "}, "/w", search::kQueryNulError},
      {"root", {"getUser"}, "/w" + nul + "/etc", search::kRootNulError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    rg.Script(Line("/w/a.go", "1:1:getUser"), "", 0);
    if (c.queries.size() == 1) {
      for (bool fold : {false, true}) {
        auto r = search::fixedStringSearch(c.root, c.queries[0], 20, fold);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.want);
      }
    }
    auto forms = search::FixedStringSearchForms(c.root, c.queries, 20);
    ASSERT_FALSE(forms.has_value());
    EXPECT_EQ(forms.error().message(), c.want);
    EXPECT_EQ(rg.Runs(), 0);
  }
}

TEST(RgFormsTest, OneRunWithTheFormsThatDifferUnderFolding) {
  struct Case {
    const char* name;
    std::vector<std::string> queries;
    std::string wantLog;  // empty: no run
  };
  const Case cases[] = {
      {"several", {"get user", " --files ", "-i", "GET USER"},
       "--no-config\n--null\n--with-filename\n--column\n-n\n--fixed-strings\n-i\n--regexp=get user\n"
       "--regexp=--files\n--regexp=-i\n--\n/w\n--end--\n"},
      {"one left after the blanks and folding", {"  ", "getUser", "", "getuser"},
       "--no-config\n--null\n--with-filename\n--column\n-n\n--fixed-strings\n-i\n--\ngetUser\n/w\n--end--\n"},
      {"all blank", {" ", ""}, ""},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    rg.Script("", "", 1);
    auto r = search::FixedStringSearchForms("/w", c.queries, 20);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Exact.size(), c.queries.size());
    EXPECT_EQ(r->Folded.size(), c.queries.size());
    EXPECT_EQ(rg.Runs() == 0 ? std::string() : rg.Log(), c.wantLog);
  }
}

// Each query gets the lines that hold it, at its own first column, up to its own cap, as a run
// of its own would give them; a line rg printed for one query does not count for another.
TEST(RgFormsTest, EachQueryGetsItsOwnHits) {
  std::string out;
  out += Line("/w/d.go", 20, "1:GETUSER");
  out += Line("/w/a.go", 1, "3:x getUser get user");  // rg's column is that of the first pattern
  out += Line("/w/b.go", 2, "5:    get user");
  for (int i = 0; i < 4; ++i) out += Line("/w/c.go", 10 + i, "1:getUser");
  FakeRg rg;
  rg.Script(out, "", 0);
  auto r = search::FixedStringSearchForms("/w", {"get user", "  ", "getUser"}, 3);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Hit a1{"/w/a.go", 0, 10, 8, "x getUser get user", "get user"};
  const Hit b2{"/w/b.go", 1, 4, 8, "get user", "get user"};
  const Hit a2{"/w/a.go", 0, 2, 7, "x getUser get user", "getUser"};
  const Hit c10{"/w/c.go", 9, 0, 7, "getUser", "getUser"};
  const Hit c11{"/w/c.go", 10, 0, 7, "getUser", "getUser"};
  search::FormHits want;
  want.Exact = {{a1, b2}, {}, {a2, c10, c11}};
  // The first by path and line, not the first printed: d.go's line ranks after c.go's.
  want.Folded = {{a1, b2}, {}, {a2, c10, c11}};
  want.ExactFailure = {"", "", ""};
  want.FoldedFailure = {"", "", ""};
  EXPECT_EQ(*r, want);
}

// A run that fails after printing lines: a query's own run would have failed too, and would have
// printed only the lines holding it, so the queries no printed line holds are the ones that fail.
// A run whose only complaints are about unreadable paths below the root fails no query.
TEST(RgFormsTest, AFailedRunFailsTheQueriesNoLineHolds) {
  const std::string denied = "rg: /w: Input/output error (os error 5)";
  const std::string locked = "rg: /w/locked: Permission denied (os error 13)";
  const std::string overlong = Line("/w/m.js", 1, "1:" + std::string(70000, 'x'));
  struct Case {
    const char* name;
    std::string out;
    int status;
    bool killSelf;
    std::string err;
    int maxHits;
    std::vector<std::string> wantExactFailure;  // for "get user", "getUser"
    std::vector<std::string> wantFoldedFailure;
    bool wantUndecided;
  };
  const Case cases[] = {
      {"success: nothing fails", Line("/w/a.go", 1, "1:get user"), 0, false, "", 20, {"", ""}, {"", ""}, false},
      {"rg's nothing-found status: nothing fails", Line("/w/a.go", 1, "1:get user"), 1, false, "", 20, {"", ""},
       {"", ""}, false},
      {"status 2: the queries no line holds fail",
       Line("/w/a.go", 1, "1:get user") + Line("/w/b.go", 1, "1:GETUSER"), 2, false, denied + "\n", 20,
       {"", denied}, {"", ""}, false},
      {"status 2 without error text: the status", Line("/w/a.go", 1, "1:get user"), 2, false, "", 20,
       {"", "exit status 2"}, {"", "exit status 2"}, false},
      {"killed after printing", Line("/w/a.go", 1, "1:get user"), 0, true, "", 20, {"", "signal: killed"},
       {"", "signal: killed"}, false},
      {"a line only full lists hold is no stray line",
       Line("/w/a.go", 1, "1:get user") + Line("/w/a.go", 2, "1:get user"), 2, false, denied, 1, {"", denied},
       {"", denied}, false},
      {"a stray line leaves the queries not held undecided", Line("/w/a.go", 1, "1:get user") + "garbage\n", 2, false,
       denied, 20, {"", denied}, {"", denied}, true},
      {"an overlong line is a stray line", Line("/w/a.go", 1, "1:get user") + overlong, 2, false, denied, 20,
       {"", denied}, {"", denied}, true},
      {"a stray line with every query held decides nothing",
       Line("/w/a.go", 1, "1:get user getUser") + "garbage\n", 2, false, denied, 20, {"", ""}, {"", ""}, false},
      {"status 2 for an unreadable path below the root: nothing fails",
       Line("/w/a.go", 1, "1:get user") + "garbage\n", 2, false, locked + "\n", 20, {"", ""}, {"", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    rg.Script(c.out, c.err, c.status, c.killSelf);
    auto r = search::FixedStringSearchForms("/w", {"get user", "getUser"}, c.maxHits);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->ExactFailure, c.wantExactFailure);
    EXPECT_EQ(r->FoldedFailure, c.wantFoldedFailure);
    EXPECT_EQ(r->Undecided, c.wantUndecided);
    ASSERT_FALSE(r->Exact[0].empty()) << "the hits printed are kept";
    EXPECT_EQ(r->Exact[0][0].Path, "/w/a.go");
  }
}

TEST(RgFormsTest, AFailedRunFailsEveryQuery) {
  FakeRg rg;
  rg.Script("", "rg: /w: No such file or directory (os error 2)\n", 2);
  auto r = search::FixedStringSearchForms("/w", {"a", "b"}, 20);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "rg: /w: No such file or directory (os error 2)");
}

// ---- With the real rg ----

class RealRgTest : public ::testing::Test {
 protected:
  RealRgTest() : env_(search::kRgBinEnv, std::nullopt) {}
  TempDir ws_;
  ScopedEnv env_;
};

TEST_F(RealRgTest, OptionLikeQueriesAreSearchedAsText) {
  ws_.Write("a.txt", "usage: rg --files here\nplain -i line\nnothing\n");
  struct Case {
    const char* query;
    int64_t wantLine0;
    int64_t wantChar0;
  };
  for (Case c : {Case{"--files", 0, 10}, Case{"-i", 1, 6}, Case{"--files here", 0, 10}}) {
    SCOPED_TRACE(c.query);
    auto r = search::FixedStringSearch(ws_.path(), c.query, 20);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].Path, ws_.path() + "/a.txt");
    EXPECT_EQ((*r)[0].Line0, c.wantLine0);
    EXPECT_EQ((*r)[0].Char0, c.wantChar0);
  }
}

TEST_F(RealRgTest, Utf16ColumnsAndLengths) {
  ws_.Write("u.txt", "// café ñandú\n😀 ÑANDÚ\n");
  auto r = search::FixedStringSearch(ws_.path(), "ñandú", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, (std::vector<Hit>{{ws_.path() + "/u.txt", 0, 8, 5, "// café ñandú", "ñandú"}}));

  auto folded = search::FixedStringSearchFold(ws_.path(), "ñandú", 20);
  ASSERT_TRUE(folded.has_value()) << folded.error().message();
  EXPECT_EQ(*folded, (std::vector<Hit>{{ws_.path() + "/u.txt", 0, 8, 5, "// café ñandú", "ñandú"},
                                       {ws_.path() + "/u.txt", 1, 3, 5, "😀 ÑANDÚ", "ÑANDÚ"}}));
}

// One run gives every query what its own case-sensitive and case-folded runs give.
TEST_F(RealRgTest, FormsMatchSeparateRuns) {
  ws_.Write("s.txt", "usage: rg --files here\nget user and getUser\nGETUSER café ñandú ÑANDÚ\n");
  ws_.Write("sub/t.txt", "-i flag\nnothing\nGet User\n");
  const std::vector<std::string> queries = {"--files", "getUser", "-i", "ÑANDÚ", "get user", "getuser", "absent"};
  auto forms = search::FixedStringSearchForms(ws_.path(), queries, 20);
  ASSERT_TRUE(forms.has_value()) << forms.error().message();
  // rg's order across files is not fixed from run to run; within a file it is.
  auto sorted = [](std::vector<Hit> h) {
    std::stable_sort(h.begin(), h.end(), [](const Hit& a, const Hit& b) { return a.Path < b.Path; });
    return h;
  };
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    auto exact = search::FixedStringSearch(ws_.path(), queries[i], 20);
    auto folded = search::FixedStringSearchFold(ws_.path(), queries[i], 20);
    ASSERT_TRUE(exact.has_value() && folded.has_value());
    EXPECT_EQ(sorted(forms->Exact[i]), sorted(*exact));
    EXPECT_EQ(sorted(forms->Folded[i]), sorted(*folded));
  }
  EXPECT_EQ(forms->Folded[3].size(), 1u) << "ñandú and ÑANDÚ on one line: one hit, at the first";
  EXPECT_EQ(forms->Folded[3][0].Char0, 13);
}

// rg drops a file's byte order mark before it counts columns; which files begin with one is
// read from their bytes as they are.
TEST_F(RealRgTest, FilesStartingWithMark) {
  const std::string bom = "\xEF\xBB\xBF";
  ws_.Write("marked.py", bom + "alpha = 1\nprint(alpha)\n");
  ws_.Write("plain.py", "alpha = 1\n");
  ws_.Write("later.py", "alpha = 1\n" + bom + "alpha\n");
  ws_.Write("-dash.py", bom + "x\n");
  ws_.Write("empty-line.py", bom + "\nalpha\n");
  ws_.Write("utf16.txt", std::string("\xFF\xFE" "a\0l\0p\0h\0a\0\n\0", 14));
  auto r = search::FilesStartingWithMark({ws_.path() + "/marked.py", ws_.path() + "/plain.py",
                                          ws_.path() + "/later.py", ws_.path() + "/-dash.py",
                                          ws_.path() + "/empty-line.py", ws_.path() + "/utf16.txt",
                                          ws_.path() + "/missing.py"});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_THAT(*r, ::testing::UnorderedElementsAre(ws_.path() + "/marked.py", ws_.path() + "/-dash.py",
                                                   ws_.path() + "/empty-line.py"));
  auto none = search::FilesStartingWithMark({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A marked file whose first line is longer than all the others together (minified text) does
// not crowd the other marked files out of the answer, whichever order rg prints them in.
TEST_F(RealRgTest, FilesStartingWithMarkPastLongFirstLines) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string longLine(1200 * 1024, 'x');
  std::vector<std::string> files;
  for (const char* name : {"min1.js", "min2.js", "min3.js", "short.js"}) {
    ws_.Write(name, bom + (std::string_view(name) == "short.js" ? std::string("x") : longLine) + " alpha\n");
    files.push_back(ws_.path() + "/" + name);
  }
  auto r = search::FilesStartingWithMark(files);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_THAT(*r, ::testing::UnorderedElementsAreArray(files));
}

// Under case folding the matched text can be longer or shorter in bytes than the query; the
// length is measured on what rg matched, in UTF-16 units, by both kinds of run.
TEST_F(RealRgTest, FoldedMatchLengthIsTheMatchedText) {
  ws_.Write("k.txt", "\u212Aelvin scale\n");
  ws_.Write("s.txt", "x ſtop\n");
  struct Case {
    const char* query;
    std::string file;
    int64_t wantChar0;
    int64_t wantLen;
    std::string preview;
    std::string wantText;  // as the file holds it, not as the query spells it
  };
  const Case cases[] = {
      {"kelvin", "/k.txt", 0, 6, "\u212Aelvin scale", "\u212Aelvin"},
      {"KELVIN SCALE", "/k.txt", 0, 12, "\u212Aelvin scale", "\u212Aelvin scale"},
      {"stop", "/s.txt", 2, 4, "x ſtop", "ſtop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Hit want{ws_.path() + c.file, 0, c.wantChar0, c.wantLen, c.preview, c.wantText};
    auto folded = search::FixedStringSearchFold(ws_.path(), c.query, 20);
    ASSERT_TRUE(folded.has_value()) << folded.error().message();
    EXPECT_EQ(*folded, std::vector<Hit>{want});
    auto forms = search::FixedStringSearchForms(ws_.path(), {c.query}, 20);
    ASSERT_TRUE(forms.has_value()) << forms.error().message();
    EXPECT_EQ(forms->Folded[0], std::vector<Hit>{want});
    EXPECT_TRUE(forms->Exact[0].empty());
  }
}

// A folder whose name ends in a line feed, holding a copy of the workspace's own path: the hit
// is in the file under that folder, never in the workspace's main.go.
TEST_F(RealRgTest, LineFeedInAFolderName) {
  ws_.Write("main.go", "package main\nfunc main() {}\n");
  const std::string evil = "evil\n" + ws_.path();
  std::filesystem::create_directories(ws_.path() + "/" + evil);
  ws_.Write(evil + "/main.go", "junk\nthe SECRET here\n");
  for (bool fold : {false, true}) {
    SCOPED_TRACE(fold);
    auto r = search::fixedStringSearch(ws_.path(), "SECRET", 20, fold);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, (std::vector<Hit>{{ws_.path() + "/" + evil + "/main.go", 1, 4, 6, "the SECRET here", "SECRET"}}));
  }
  auto forms = search::FixedStringSearchForms(ws_.path(), {"SECRET"}, 20);
  ASSERT_TRUE(forms.has_value()) << forms.error().message();
  EXPECT_EQ(forms->Exact[0],
            (std::vector<Hit>{{ws_.path() + "/" + evil + "/main.go", 1, 4, 6, "the SECRET here", "SECRET"}}));
}

TEST_F(RealRgTest, ForgedLinesYieldNoHitOutsideTheRoot) {
  ws_.Write("evil.txt", "x /../../../home/user/.bashrc:1:1:y\nat 12:30:45: y\n");
  ws_.Write("sub/ok.txt", "y\n");
  auto r = search::FixedStringSearch(ws_.path(), "y", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  std::vector<std::string> seen;
  for (const Hit& h : *r) {
    SCOPED_TRACE(h.Path);
    EXPECT_TRUE(h.Path == ws_.path() + "/evil.txt" || h.Path == ws_.path() + "/sub/ok.txt");
    if (h.Path == ws_.path() + "/evil.txt") seen.push_back(h.Preview);
  }
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre("x /../../../home/user/.bashrc:1:1:y", "at 12:30:45: y"));
}

TEST_F(RealRgTest, RootThatIsAFile) {
  std::string file = ws_.Write("one.txt", "alpha\nbeta alpha\n");
  auto r = search::FixedStringSearch(file, "alpha", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, (std::vector<Hit>{{file, 0, 0, 5, "alpha", "alpha"}, {file, 1, 5, 5, "beta alpha", "alpha"}}));
}

TEST_F(RealRgTest, NoMatchAndBadRoot) {
  ws_.Write("a.txt", "alpha\n");
  auto none = search::FixedStringSearch(ws_.path(), "omega", 20);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto caseMiss = search::FixedStringSearch(ws_.path(), "ALPHA", 20);
  ASSERT_TRUE(caseMiss.has_value());
  EXPECT_TRUE(caseMiss->empty());

  auto bad = search::FixedStringSearch(ws_.path() + "/missing", "alpha", 20);
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), HasSubstr("missing"));
  EXPECT_FALSE(bad.error().message().ends_with("\n"));
}

// Lines of files whose path is not UTF-8 give no hits and are counted, once per line whatever
// the queries it holds; every hit carries the text it matched.
TEST(RgOutputTest, PathsThatAreNotUtf8AreCountedAndHitsKeepTheirText) {
  const std::string nul(1, '\0');
  const std::string out = "/w/bad\xff.go" + nul + "1:1:OK ok\n/w/good.go" + nul + "2:3:  Ok\n";
  search::RgOutputReader reader("/w", std::vector<search::RgWant>{{"ok", false}, {"ok", true}}, 20);
  reader.Feed(out);
  reader.Finish();
  EXPECT_EQ(reader.Unnameable(), 1u);
  EXPECT_TRUE(reader.AllHits()[0].empty());
  ASSERT_EQ(reader.AllHits()[1].size(), 1u);
  EXPECT_EQ(reader.AllHits()[1][0], (Hit{"/w/good.go", 1, 2, 2, "Ok", "Ok"}));
}

}  // namespace
