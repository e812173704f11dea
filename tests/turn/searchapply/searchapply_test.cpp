// The search engine: the rg variants and passes (through a scripted stand-in for rg chosen by
// VIZURI_RG_BIN, which answers per query and records every run), the content search end to end
// against a scripted host, the file-path search on small temporary workspaces, and the
// file-selection builders.
#include "turn/searchapply/searchapply.h"
#include "turn/searchapply/internal.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "support/fake_host.h"
#include "support/scratch.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace search {
// Lets gtest print a search::Hit in failure messages: gtest finds this PrintTo through
// argument-dependent lookup because it sits in the same namespace as Hit. The fields print in
// brace-initializer order (path, line, column, length, preview), then the covered text or "no
// text" when Text is empty.
void PrintTo(const Hit& h, std::ostream* os) {
  *os << "{" << h.Path << " " << h.Line0 << ":" << h.Char0 << " len " << h.Len << " \"" << h.Preview << "\"";
  // Hits built with five initializers leave Text empty, so expected values such as the recorded
  // navigations print as "no text".
  if (h.Text) {
    *os << " text \"" << *h.Text << "\"}";
  } else {
    *os << " no text}";
  }
}
}  // namespace search

namespace {

using protocol::VoiceTranscriptCompletion;
using protocol::VoiceTranscriptParams;
using search::Hit;
using searchapply::TranscriptSearch;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One rg output line in the --null format.
std::string RgLine(const std::string& path, int line, int col, const std::string& text) {
  return path + std::string(1, '\0') + std::to_string(line) + ":" + std::to_string(col) + ":" + text + "\n";
}

// A stand-in for rg that answers per (case folding, patterns): scripted output and status, exit 1
// (no match) for anything unscripted. Patterns are the one query, or the --regexp= values joined
// with ';'. Every run is recorded as "fold|patterns|root".
class FakeRg {
 public:
  // dir_ is declared before env_, so the folder exists before the variable is pointed at its
  // script, and the variable is restored before the folder is removed. Install runs at once, so a
  // FakeRg with no answers already makes every run exit 1 and log itself.
  FakeRg() : env_(search::kRgBinEnv, dir_.path() + "/rg") { Install(); }

  // The key is the patterns string exactly as the script rebuilds it. A second On for the same key
  // replaces the earlier answer, which the Failures test relies on. The script is rewritten on
  // every call, so an answer takes effect for the next run without any other step.
  void On(bool fold, const std::string& query, const std::string& out, int status = 0, const std::string& err = "") {
    answers_[{fold, query}] = Answer{out, status, err};
    Install();
  }
  // The recorded runs, sorted.
  std::vector<std::string> Runs() const {
    std::vector<std::string> runs = RunsInOrder();
    std::sort(runs.begin(), runs.end());
    return runs;
  }
  // Each line of the log is one run, in the order the script appended it. Use this form where the
  // order of the passes is itself what is checked.
  std::vector<std::string> RunsInOrder() const {
    std::vector<std::string> runs;
    std::stringstream ss(ReadAll(dir_.path() + "/log"));
    for (std::string line; std::getline(ss, line);) runs.push_back(line);
    return runs;
  }

 private:
  // What one scripted run prints to stdout and stderr and the status it exits with.
  struct Answer {
    std::string out;
    int status;
    std::string err;
  };
  // The script sets fold when it sees -i and collects every --regexp= value, joined with ';'
  // (${pats:+;} adds the separator only after the first). It keeps the last argument in prev and
  // the one before it in q, so a run without --regexp takes q as its pattern and prev as the root.
  // It logs "fold|pats|root" and then matches "fold|pats" against each scripted key.
  void Install() {
    std::string script =
        "#!/bin/sh\n"
        "fold=0; prev=; q=; pats=\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in -i) fold=1;; --regexp=*) pats=\"$pats${pats:+;}${a#--regexp=}\";; esac\n"
        "  q=$prev; prev=$a\n"
        "done\n"
        "[ -n \"$pats\" ] || pats=$q\n"
        "echo \"$fold|$pats|$prev\" >> '" + dir_.path() + "/log'\n"
        "case \"$fold|$pats\" in\n";
    // Each answer gets its own numbered out/err files. The script cats them rather than echoing
    // literals, because rg lines hold NUL bytes that a shell string cannot carry.
    int n = 0;
    // The keys are pasted inside single quotes, so the scripted patterns are matched literally
    // rather than as shell globs.
    for (const auto& [key, a] : answers_) {
      std::string out = dir_.Write("out" + std::to_string(n), a.out);
      std::string err = dir_.Write("err" + std::to_string(n), a.err);
      script += "  '" + std::string(key.first ? "1" : "0") + "|" + key.second + "') cat '" + out + "'; cat '" + err +
                "' >&2; exit " + std::to_string(a.status) + ";;\n";
      ++n;
    }
    // Any pattern without a scripted answer falls through to exit 1, rg's status for "no match",
    // which the searcher treats as an empty result and not as a failure.
    script += "esac\nexit 1\n";
    // Mode 0755 makes the file executable, so it can be run in place of rg.
    dir_.Write("rg", script, 0755);
  }

  // Holds the script, the run log and each answer's output files for the life of the object.
  TempDir dir_;
  // Points search::kRgBinEnv at the script only while this object lives.
  ScopedEnv env_;
  // Keyed by (case folding, patterns). A std::map gives the script's case arms a fixed order.
  std::map<std::pair<bool, std::string>, Answer> answers_;
};

// Wraps symbol hits in a workspace-symbol reply for FakeHost to queue.
protocol::HostWorkspaceSymbolSearchResult SymbolReply(std::vector<protocol::HostWorkspaceSymbolHit> hits) {
  protocol::HostWorkspaceSymbolSearchResult r;
  r.hits = std::move(hits);
  return r;
}

// ---- Variants and passes ----

TEST(ContentSearchRgVariantsTest, Forms) {
  // A query and every rg pattern expected from it, in order.
  struct Case {
    const char* q;
    std::vector<std::string> want;
  };
  // A query of several words gives, in this order: the trimmed query itself, camel case, the words
  // joined unchanged, snake, upper snake, Pascal and kebab. A later form equal to an earlier one
  // is dropped. For "Get USER", the unchanged joining is "GetUSER", which differs from Pascal
  // "GetUser", so both stay. Inner whitespace, tabs included, survives only in the first form.
  // Lowercasing also covers "É". A blank query gives no forms at all.
  const Case cases[] = {
      {"get user name",
       {"get user name", "getUserName", "getusername", "get_user_name", "GET_USER_NAME", "GetUserName",
        "get-user-name"}},
      {"Get USER", {"Get USER", "getUser", "GetUSER", "get_user", "GET_USER", "GetUser", "get-user"}},
      {"  spaced \t out  ",
       {"spaced \t out", "spacedOut", "spacedout", "spaced_out", "SPACED_OUT", "SpacedOut", "spaced-out"}},
      {"main", {"main"}},
      {"getUserName", {"getUserName"}},
      {"find_iter", {"find_iter"}},  // one word: no joinings at all
      // the camel and the plain joining coincide; so do the plain joining and the Pascal one
      {"x Y", {"x Y", "xY", "x_y", "X_Y", "XY", "x-y"}},
      {"Find Iter", {"Find Iter", "findIter", "FindIter", "find_iter", "FIND_ITER", "find-iter"}},
      {"ÉCOLE normale",
       {"ÉCOLE normale", "écoleNormale", "ÉCOLEnormale", "école_normale", "ÉCOLE_NORMALE", "ÉcoleNormale",
        "école-normale"}},
      {"", {}},
      {"   ", {}},
  };
  // SCOPED_TRACE names the query in any failure message, since one test body runs every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(searchapply::ContentSearchRgVariants(c.q), c.want);
  }
}

// One rg run serves both passes: it searches with case folding for the forms that differ under
// folding ("getusername" adds nothing to "getUserName", nor "GET_USER_NAME" to "get_user_name"),
// and the folded hits count only when no
// form was found as it is.
TEST(RgFallbackTest, FoldedHitsCountOnlyWhenNoFormIsFoundAsItIs) {
  // Only four of the seven forms of "get user name" are sent: "getusername" and "GetUserName" fold
  // to the same pattern as "getUserName", and "GET_USER_NAME" folds to the same as
  // "get_user_name". They go as ';'-joined --regexp values in one case-folded run.
  const std::string sent = "get user name;getUserName;get_user_name;get-user-name";
  {
    // never.go's "GETUSERNAME" matches only under folding, while a.go holds "getusername" exactly,
    // so the folded hit is dropped.
    SCOPED_TRACE("found as it is by the third form");
    FakeRg rg;
    // The a.go hit has rg column 2, so Char0 is 1. Its length is 11, the length of "getusername".
    // Its preview is the line trimmed and its text is what the file holds at the hit.
    rg.On(true, sent, RgLine("/w/never.go", 1, 1, "GETUSERNAME") + RgLine("/w/a.go", 4, 2, " getusername()"));
    auto r = searchapply::internal::rgContentSearchFallback("/w", "get user name", 20);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, (std::vector<Hit>{{"/w/a.go", 3, 1, 11, "getusername()", "getusername"}}));
    EXPECT_THAT(rg.Runs(), ElementsAre("1|" + sent + "|/w"));
  }
  {
    // None of the lines holds a form exactly, so every folded hit counts.
    SCOPED_TRACE("found only under folding");
    FakeRg rg;
    // "Get User Name" is the query folded; both other lines are "getUserName" folded, which is
    // also what "getusername" would find.
    rg.On(true, sent,
          RgLine("/w/b.go", 9, 3, "x GETUSERNAME") + RgLine("/w/c.go", 1, 1, "Get User Name") +
              RgLine("/w/d.go", 2, 1, "getUsername"));
    auto r = searchapply::internal::rgContentSearchFallback("/w", "get user name", 20);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Earlier forms first, whatever order rg printed the lines in; the place that the second and
    // third form both found is listed once.
    EXPECT_EQ(*r, (std::vector<Hit>{{"/w/c.go", 0, 0, 13, "Get User Name", "Get User Name"},
                                    {"/w/b.go", 8, 2, 11, "x GETUSERNAME", "GETUSERNAME"},
                                    {"/w/d.go", 1, 0, 11, "getUsername", "getUsername"}}));
    EXPECT_THAT(rg.Runs(), ElementsAre("1|" + sent + "|/w"));
  }
  {
    // No answer is scripted, so the run exits 1: an empty success.
    SCOPED_TRACE("found by nothing, one form");
    FakeRg rg;
    // A one-word query has one form, which is logged on its own as the pattern.
    auto r = searchapply::internal::rgContentSearchFallback("/w", "zz", 20);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    EXPECT_THAT(rg.Runs(), ElementsAre("1|zz|/w"));
  }
}

// The folded run returns all three files, but the first two forms are found exactly, so z.go's
// "GETUSER" lines never count.
TEST(RgFallbackTest, CapAndMergeOrder) {
  // 12 lines for the first form and 15 for the second, interleaved as rg might print them, and
  // lines that only the folded search found.
  std::string out;
  // Interleaves the files line by line. The merge must not depend on the order rg printed them in.
  for (int i = 0; i < 15; ++i) {
    if (i < 12) out += RgLine("/w/a.go", i + 1, 1, "get user");
    out += RgLine("/w/b.go", 101 + i, 1, "getUser");
    out += RgLine("/w/z.go", 201 + i, 1, "GETUSER");
  }
  FakeRg rg;
  rg.On(true, "get user;getUser;get_user;get-user", out);
  // Cap 20: the first form's 12 hits come first, then only 8 of the second form's 15, in line
  // order.
  auto r = searchapply::internal::rgContentSearchFallback("/w", "get user", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<std::string> got;
  // Each hit is reduced to "path:Line0", so the order and the 0-based lines can be compared as
  // strings.
  for (const Hit& h : *r) got.push_back(h.Path + ":" + std::to_string(h.Line0));
  std::vector<std::string> want;
  for (int i = 0; i < 12; ++i) want.push_back("/w/a.go:" + std::to_string(i));
  for (int i = 0; i < 8; ++i) want.push_back("/w/b.go:" + std::to_string(100 + i));
  EXPECT_EQ(got, want);
}

// A run that failed after printing lines: each variant's own run would then fail exactly when it
// printed nothing, and the first such run in the passes' order ends the search, also when earlier
// variants found hits; the shared run must give the same answer. A run that only passed over
// unreadable files and folders below the root (rg exits 2 for those too) fails nothing.
TEST(RgFallbackTest, FailedRuns) {
  // The message of a run that failed on the root itself. The failure is expected to carry it
  // unchanged.
  const std::string denied = "rg: /w: Input/output error (os error 5)";
  // Only messages about paths below the root, each a permission denial, so a run that exits 2 with
  // these does not fail the search.
  const std::string locked =
      "rg: /w/locked: Permission denied (os error 13)\n/w/a/b.go: Permission denied (os error 13)";
  // Twenty hits of the first form, enough to fill a cap of 20 by themselves.
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += RgLine("/w/a.go", i, 1, "get user");
  // wantHits is compared only when wantError is empty.
  struct Case {
    const char* name;
    std::string q;
    std::string out;
    int status;
    std::string err;
    std::optional<std::string> wantError;  // nullopt: success
    size_t wantHits;
  };
  // Traced cases: when the output holds only "get user", the second form's own run would print
  // nothing, so the search fails with rg's message. When all seven forms appear, no own run would
  // be empty, and all 7 hits come back. When rg fails before printing, its stderr is returned
  // trimmed, so "  rg: boom\n" becomes "rg: boom". Exit status 1, and status 2 with only the
  // locked messages, are both successes.
  const Case cases[] = {
      {"the run fails before printing", "get user", "", 2, "  rg: boom\n", "rg: boom", 0},
      {"the second variant's own run prints nothing", "get user", RgLine("/w/a.go", 1, 1, "get user"), 2, denied,
       denied, 0},
      {"the first variant's own run prints nothing", "get user", RgLine("/w/a.go", 1, 1, "getUser"), 2, denied, denied,
       0},
      {"only folded matches: the first case-sensitive run fails", "get user", RgLine("/w/a.go", 1, 1, "GET USER"), 2,
       denied, denied, 0},
      {"every variant finds something", "get user",
       RgLine("/w/a.go", 1, 1, "get user") + RgLine("/w/b.go", 1, 1, "getUser") + RgLine("/w/c.go", 1, 1, "getuser") +
           RgLine("/w/d.go", 1, 1, "get_user") + RgLine("/w/e.go", 1, 1, "GET_USER") +
           RgLine("/w/f.go", 1, 1, "GetUser") + RgLine("/w/g.go", 1, 1, "get-user"),
       2, denied, std::nullopt, 7},
      {"a later form's own run prints nothing", "get user",
       RgLine("/w/a.go", 1, 1, "get user") + RgLine("/w/b.go", 1, 1, "getUser") + RgLine("/w/c.go", 1, 1, "getuser"),
       2, denied, denied, 0},
      {"the cap is reached before the second variant runs", "get user", twenty, 2, denied, std::nullopt, 20},
      {"one word found", "getUser", RgLine("/w/a.go", 1, 1, "getUser"), 2, denied, std::nullopt, 1},
      {"rg's nothing-found status is no failure", "get user", RgLine("/w/a.go", 1, 1, "getUser"), 1, "", std::nullopt,
       1},
      {"unreadable paths: a later form found nowhere", "get user", RgLine("/w/a.go", 1, 1, "getUser"), 2, locked,
       std::nullopt, 1},
      {"unreadable paths: only folded matches", "get user", RgLine("/w/a.go", 1, 1, "GET USER"), 2, locked,
       std::nullopt, 1},
      {"unreadable paths: found nowhere", "get user", "", 2, locked, std::nullopt, 0},
      {"unreadable paths: one word found nowhere", "getUser", "", 2, locked, std::nullopt, 0},
  };
  // Every case is also run with no active file, with an active file that has no hits, and with the
  // active file being a.go.
  for (const Case& c : cases) {
    // An active file makes later variants be asked for its hits after the cap is reached; their
    // failures must not end a search the cap had already answered.
    for (const char* active : {"", "/w/main.go", "/w/a.go"}) {
      SCOPED_TRACE(std::string(c.name) + ", active file \"" + active + "\"");
      FakeRg rg;
      std::vector<std::string> variants = searchapply::ContentSearchRgVariants(c.q);
      // A multi-word query's folded run carries the four distinct forms; a one-word query's
      // carries its one form.
      rg.On(true, variants.size() == 1 ? variants[0] : "get user;getUser;get_user;get-user", c.out, c.status, c.err);
      // The arguments are the root, the query, the cap of 20, a null pointer and the active file.
      auto r = searchapply::internal::rgContentSearchFallback("/w", c.q, 20, nullptr, active);
      if (c.wantError) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), *c.wantError);
      } else {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->size(), c.wantHits);
      }
      // Every case here is decided from the shared run alone, without a run per form.
      EXPECT_EQ(rg.Runs().size(), 1u) << "one run decides";
    }
  }
}

// A failed run that also printed a line no variant can be shown to hold (here one that is not rg
// output at all) cannot tell which variants' own runs would have failed: they are made one by one,
// in the passes' order, and the first that fails ends the search.
TEST(RgFallbackTest, UndecidedFailedRunIsFollowedByTheVariantsOwnRuns) {
  // Each failing run here exits 2 with this message.
  const std::string denied = "rg: /w: Input/output error (os error 5)";
  // The four forms of "get user" that stay distinct under folding, as the shared run sends them.
  const std::string sent = "get user;getUser;get_user;get-user";
  struct Case {
    const char* name;
    // When false, the second form's own run exits 2 with empty output, which makes it the first
    // own run to fail.
    bool secondPrints;  // whether the second variant's own run prints its line
    std::optional<std::string> wantError;
    std::vector<std::string> wantRuns;
  };
  // The expected runs are sorted by bytes. In the first case all seven case-sensitive own runs are
  // made: the four without an answer exit 1 and count as nothing found. In the second case the
  // runs stop right after "getUser", the first that fails.
  const Case cases[] = {
      {"every own run prints", true, std::nullopt,
       {"0|GET_USER|/w", "0|GetUser|/w", "0|get user|/w", "0|get-user|/w", "0|getUser|/w", "0|get_user|/w",
        "0|getuser|/w", "1|" + sent + "|/w"}},
      {"the second own run prints nothing", false, denied, {"0|get user|/w", "0|getUser|/w", "1|" + sent + "|/w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRg rg;
    // "binary junk" has no NUL separator, so it cannot be matched to any form. That leaves the
    // shared run's failure undecided.
    rg.On(true, sent, RgLine("/w/a.go", 1, 1, "get user") + "binary junk\n", 2, denied);
    rg.On(false, "get user", RgLine("/w/a.go", 1, 1, "get user"), 2, denied);
    // With secondPrints true, each of the first three forms prints its own file, and those are the
    // hits returned.
    rg.On(false, "getUser", c.secondPrints ? RgLine("/w/b.go", 2, 1, "getUser") : "", 2, denied);
    rg.On(false, "getuser", RgLine("/w/c.go", 3, 1, "getuser"), 2, denied);
    auto r = searchapply::internal::rgContentSearchFallback("/w", "get user", 20);
    if (c.wantError) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), *c.wantError);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, (std::vector<Hit>{{"/w/a.go", 0, 0, 8, "get user", "get user"},
                                      {"/w/b.go", 1, 0, 7, "getUser", "getUser"},
                                      {"/w/c.go", 2, 0, 7, "getuser", "getuser"}}));
    }
    // Runs() is sorted, so this checks which runs were made, not their order.
    EXPECT_EQ(rg.Runs(), c.wantRuns);
  }
}

// The variants' own runs keep the passes' order: the three forms case-sensitive, and only when
// none of them found anything, the same three case-folded.
TEST(RgFallbackTest, OwnRunsFollowThePasses) {
  // Unreadable output plus a failure forces one run per form. The shared pattern string is kept
  // equal to what the searcher sends for this query.
  FakeRg rg;
  // Only the case-folded own run of "getUserName" finds anything. Every other own run exits 1.
  rg.On(true, "get user name;getUserName;get_user_name;get-user-name", "not rg output\n", 2, "rg: denied");
  rg.On(true, "getUserName", RgLine("/w/a.go", 5, 3, "x GetUserName"));
  // The hit's rg column 3 gives Char0 2, and its text is the file's "GetUserName", not the form
  // searched for.
  auto r = searchapply::internal::rgContentSearchFallback("/w", "get user name", 20);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, (std::vector<Hit>{{"/w/a.go", 4, 2, 11, "x GetUserName", "GetUserName"}}));
  // Checked in the order made: the shared folded run, then all seven forms case-sensitive with
  // nothing found, then all seven folded. The folded pass keeps running after "getUserName" finds
  // its hit.
  EXPECT_THAT(rg.RunsInOrder(),
              ElementsAre("1|get user name;getUserName;get_user_name;get-user-name|/w", "0|get user name|/w",
                          "0|getUserName|/w", "0|getusername|/w", "0|get_user_name|/w", "0|GET_USER_NAME|/w",
                          "0|GetUserName|/w", "0|get-user-name|/w", "1|get user name|/w", "1|getUserName|/w",
                          "1|getusername|/w", "1|get_user_name|/w", "1|GET_USER_NAME|/w", "1|GetUserName|/w",
                          "1|get-user-name|/w"));
}

// rg prints files in whatever order its threads finish them. The hits kept are the same at every
// run: those in the active file first, whichever form found them, then the others, each form's
// by path and line; a form whose hits elsewhere fill the cap does not crowd out the active file.
TEST(RgFallbackTest, ActiveFileFirstAndTheSameHitsWhateverOrderRgPrints) {
  std::vector<std::string> others;
  for (int i = 0; i < 25; ++i) others.push_back(RgLine(fmt::format("/w/f{:02}.go", i), 7, 1, "get user"));
  const std::string active = RgLine("/w/z.go", 2, 5, "x = getUser()") + RgLine("/w/z.go", 9, 1, "getUser");
  // Three printing orders of the same lines: active first, active last with the others reversed,
  // and a shuffle.
  std::vector<std::string> printed;
  {
    std::string forward = active;
    for (const std::string& l : others) forward += l;
    printed.push_back(forward);
    std::string backward;
    for (auto it = others.rbegin(); it != others.rend(); ++it) backward += *it;
    printed.push_back(backward + active);
    std::string middle;
    // Index (i * 7) % 25 visits every file once, because 7 and 25 share no factor. The active
    // file's lines are inserted at step 12.
    for (size_t i = 0; i < others.size(); ++i) middle += (i == 12 ? active : "") + others[(i * 7) % others.size()];
    printed.push_back(middle);
  }
  struct Row {
    const char* name;
    std::string activeFile;
    std::vector<std::string> want;
  };
  // Line0 of the two active-file hits.
  std::vector<std::string> inActive = {"/w/z.go:1", "/w/z.go:8"};
  // first20 is f00 to f19 at Line0 6, the by-path order that a cap of 20 keeps.
  std::vector<std::string> first18, first20;
  for (int i = 0; i < 20; ++i) {
    std::string h = fmt::format("/w/f{:02}.go:6", i);
    if (i < 18) first18.push_back(h);
    first20.push_back(h);
  }
  // The two active-file hits plus 18 others make exactly the cap of 20.
  std::vector<std::string> activeThenOthers = inActive;
  activeThenOthers.insert(activeThenOthers.end(), first18.begin(), first18.end());
  // f03 is pulled to the front, and the loop removes it from its by-path place, so it appears once
  // among the 20.
  std::vector<std::string> f03First = {"/w/f03.go:6"};
  for (const std::string& h : first20) {
    if (h != f03First[0]) f03First.push_back(h);
  }
  const Row rows[] = {
      {"the active file's hits, found by the second form, first", "/w/z.go", activeThenOthers},
      {"an active file the first form found, listed once", "/w/f03.go", f03First},
      {"no active file: the first by path", "", first20},
      {"an active file without hits", "/w/none.go", first20},
  };
  // Each row must give the same list under every printing order.
  for (const Row& row : rows) {
    for (size_t p = 0; p < printed.size(); ++p) {
      SCOPED_TRACE(std::string(row.name) + ", printed in order " + std::to_string(p));
      FakeRg rg;
      rg.On(true, "get user;getUser;get_user;get-user", printed[p]);
      // The active file is passed as the fifth argument, after the null pointer.
      auto r = searchapply::internal::rgContentSearchFallback("/w", "get user", 20, nullptr, row.activeFile);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      std::vector<std::string> got;
      for (const Hit& h : *r) got.push_back(h.Path + ":" + std::to_string(h.Line0));
      EXPECT_EQ(got, row.want);
    }
  }
}

// ---- Ordering ----

TEST(PrioritizeTest, ActiveFileFirstThenPathLineColumn) {
  // Hits are reordered whole: each keeps the text it covered.
  std::vector<Hit> found = {
      {"/w/a.go", 3, 0, 1, "", "a"}, {"/W/B.go", 9, 0, 1, "", "B"}, {"/w/b.go", 1, 0, 1, "", "b"}};
  // /W/B.go and /w/b.go both count as the active file, since the match ignores case. Between them
  // "/W" sorts first because 'W' is below 'w' in bytes. a.go follows.
  std::vector<Hit> want = {found[1], found[2], found[0]};
  // found is not in path order, so any sort at all would change it. A blank active file must leave
  // it untouched.
  EXPECT_EQ(searchapply::internal::prioritizeActiveFileSearchHits(found, "/w/b.go"), want);
  EXPECT_EQ(searchapply::internal::prioritizeActiveFileSearchHits(found, "  "), found) << "blank active file keeps the order";

  // Sorting is by path, then line, then column. The two z.go hits share all three, and "first"
  // must stay ahead of "second", so equal hits keep their input order.
  std::vector<Hit> ties = {{"/w/z.go", 2, 5, 1, "first", "f"}, {"/w/c.go", 2, 1, 1, "", "c1"},
                           {"/w/z.go", 2, 5, 1, "second", "s"}, {"/w/c.go", 1, 9, 1, "", "c9"},
                           {"/w/c.go", 2, 0, 1, "", "c0"}};
  // c.go sorts as (1,9), (2,0), (2,1), then z.go's two ties.
  std::vector<Hit> sorted = {ties[3], ties[4], ties[1], ties[0], ties[2]};
  EXPECT_EQ(searchapply::internal::prioritizeActiveFileSearchHits(ties, "/w/other.go"), sorted);
}

// A hit counts as in the active file when both paths, trimmed and cleaned, are equal without
// regard to case; a blank hit path never does. The hit with the empty path sorts first by bytes,
// so only an active-file match puts the other one before it.
TEST(PrioritizeTest, SamePath) {
  // want is whether the hit counts as in the active file.
  struct Case {
    const char* hitPath;
    const char* activeFile;
    bool want;
  };
  // Covers case, outer spaces and "./" and "../" segments in the path, a different file, and blank
  // paths on either side.
  for (Case c : {Case{"/w/b.go", "/W/B.GO", true}, Case{" /w/./x/../b.go ", "/w/b.go", true},
                 Case{"/w/b.go", "/w/c.go", false}, Case{" ", " ", false}, Case{" ", "/w", false}}) {
    SCOPED_TRACE(std::string(c.hitPath) + " vs " + c.activeFile);
    // The empty path sorts before any other by bytes, so "hit" comes first only when it is moved
    // there as the active file's.
    const std::vector<Hit> found = {{"", 0, 0, 1, "other"}, {c.hitPath, 0, 0, 1, "hit"}};
    const std::vector<Hit> got = searchapply::internal::prioritizeActiveFileSearchHits(found, c.activeFile);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Preview == "hit", c.want);
  }
}

// ---- Content search through the engine ----

class SearchFromQueryTest : public ::testing::Test {
 protected:
  // One FakeHost answers both symbol searches and applies. Batch ids count up as core-1, core-2
  // and so on. Navigation records each hit it is asked for, with no text, and returns the real
  // directives, so tests can compare what was sent.
  SearchFromQueryTest() {
    engine_.HostApply = &host_;
    engine_.ExtensionHost = &host_;
    engine_.NewBatchID = [this] { return "core-" + std::to_string(++batches_); };
    engine_.NavigateHitDirectives = [this](const VoiceTranscriptParams&, const std::string& path, int64_t line0,
                                           int64_t char0, int64_t length) {
      navigated_.push_back(Hit{path, line0, char0, length, ""});
      return hostdirectives::HitNavigateDirectives(path, line0, char0, length);
    };
    // Every content search here is rooted at /w unless a test says otherwise.
    params_.workspaceRoot = "/w";
  }

  // Queues a reply, which the next workspace-symbol request takes.
  void HostHits(std::vector<protocol::HostWorkspaceSymbolHit> hits) { host_.PushWorkspaceSymbolReply(SymbolReply(hits)); }

  // The engine as configured here, asking and applying through host instead.
  TranscriptSearch EngineWith(testsupport::FakeHost& host) const {
    // The copy keeps engine_'s batch-id and navigation callbacks, so ids and recorded navigations
    // still go to this fixture.
    TranscriptSearch engine = engine_;
    engine.HostApply = &host;
    engine.ExtensionHost = &host;
    return engine;
  }

  // Serves the symbol and apply roles of engine_.
  testsupport::FakeHost host_;
  // Configured by the constructor; tests change single members to take a path out.
  TranscriptSearch engine_;
  VoiceTranscriptParams params_;
  // Counts the batch ids handed out, so the first id of each test is core-1.
  int batches_ = 0;
  // Each hit passed to NavigateHitDirectives, in call order.
  std::vector<Hit> navigated_;
};

// FakeRg is installed so that any run of rg would be logged.
TEST_F(SearchFromQueryTest, BlankQueryIsNotHandled) {
  FakeRg rg;
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "  \t ", "", nullptr);
  // A default outcome is one that is not handled, with no failure and an empty completion.
  EXPECT_EQ(out, searchapply::SearchOutcome{});
  EXPECT_TRUE(host_.Methods().empty());
  EXPECT_TRUE(rg.Runs().empty());
}

// Whitespace is trimmed. The trailing dot of "main.go." is dropped, while "x." and "." keep
// theirs. The symbol kind "  function " is trimmed too.
TEST_F(SearchFromQueryTest, SentenceDotOfTheQuery) {
  struct Case {
    const char* q;
    const char* want;
  };
  // Each case has its own host, so each one's symbol requests are counted from zero.
  for (Case c : {Case{"x.", "x."}, Case{"main.go.", "main.go"}, Case{".", "."}, Case{"  getUser  ", "getUser"}}) {
    SCOPED_TRACE(c.q);
    testsupport::FakeHost host;
    engine_.HostApply = &host;
    engine_.ExtensionHost = &host;
    // Symbol hit fields are path, line, character, preview and match length.
    host.PushWorkspaceSymbolReply(SymbolReply({{"/w/a.go", 1, 2, "p", 3}}));
    searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, c.q, "  function ", nullptr);
    ASSERT_EQ(out.failure, "");
    ASSERT_EQ(host.WorkspaceSymbolRequests().size(), 1u);
    EXPECT_EQ(host.WorkspaceSymbolRequests()[0],
              (protocol::HostWorkspaceSymbolSearchParams{c.want, "function"}));
    // The summary quotes the query after trimming.
    EXPECT_EQ(out.completion.summary, std::string("found 1 matches for \"") + c.want + "\"");
  }
}

// A blank root with no active file is refused as handled, before the queued symbol reply is asked
// for.
TEST_F(SearchFromQueryTest, RootIsRequired) {
  params_.workspaceRoot = " ";
  HostHits({{"/w/a.go", 1, 2, "p", 3}});
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "main", "", nullptr);
  EXPECT_TRUE(out.handled);
  EXPECT_EQ(out.failure, "search requires workspaceRoot or activeFile");
  EXPECT_EQ(out.completion, VoiceTranscriptCompletion{});
  EXPECT_TRUE(host_.Methods().empty()) << "the host is not asked";
}

// With no workspace root, the active file's folder becomes the root rg searches.
TEST_F(SearchFromQueryTest, RootFromTheActiveFile) {
  FakeRg rg;
  params_.workspaceRoot = "";
  params_.activeFile = "/w/src/a.go";
  // With no symbol host, the search goes straight to rg.
  engine_.ExtensionHost = nullptr;
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "zz", "", nullptr);
  EXPECT_EQ(out.failure, "");
  EXPECT_THAT(rg.Runs(), ElementsAre("1|zz|/w/src"));
}

// Forty-five host hits, more than rg's cap of 20, are all kept. Match lengths of 0 and -3 become
// 1, while 7 stays. The preview keeps its spaces.
TEST_F(SearchFromQueryTest, HostHitsFirstAndUncapped) {
  FakeRg rg;
  std::vector<protocol::HostWorkspaceSymbolHit> hits;
  // Only the first two hits have odd lengths, so the third shows that other lengths are passed
  // through.
  for (int i = 0; i < 45; ++i) hits.push_back({"/w/h.go", i, 4, "  preview kept  ", i == 0 ? 0 : (i == 1 ? -3 : 7)});
  HostHits(hits);
  session::VoiceSession vs;
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "thing", "", &vs);
  ASSERT_EQ(out.failure, "");
  ASSERT_TRUE(out.completion.search.has_value());
  const auto& results = out.completion.search->results;
  ASSERT_EQ(results.size(), 45u);
  EXPECT_EQ(out.completion.summary, "found 45 matches for \"thing\"");
  EXPECT_EQ(results[0].matchLength, 1);
  EXPECT_EQ(results[1].matchLength, 1);
  EXPECT_EQ(results[2].matchLength, 7);
  EXPECT_EQ(results[0].preview, "  preview kept  ");
  EXPECT_TRUE(rg.Runs().empty()) << "rg is not run when the host found something";
  // Only the first hit is navigated to, with its length already raised to 1.
  EXPECT_EQ(navigated_, (std::vector<Hit>{{"/w/h.go", 0, 4, 1, ""}}));
}

// Every hit's preview goes into the one reply line: long lines are cut around the hit, so that a
// list of long lines still fits; an answer that could not fit all the same (the host's hits are
// not capped) is refused before the editor is moved or the session given any of it.
TEST_F(SearchFromQueryTest, AnswersFitTheReplyLineOrMoveNothing) {
  // 60,005 characters with "thing" at column 30000, so a preview cut around the hit starts with
  // the cut mark.
  const std::string longLine = std::string(30000, '<') + "thing" + std::string(30000, '>');
  struct Row {
    const char* name;
    int hits;
    std::string path;  // of every hit
    bool fits;
  };
  // Forty-five full lines would far exceed the limit, so cutting is what lets the first two rows
  // fit. In the third row the paths alone, about 30,000 bytes each, take 45 times that.
  const Row rows[] = {
      {"twenty lines of 60,000 escaped characters", 20, "/w/a.go", true},
      {"forty-five of them", 45, "/w/a.go", true},
      {"paths too long for the line", 45, "/w/" + std::string(30000, 'p') + ".go", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::FakeHost host;
    TranscriptSearch engine = EngineWith(host);
    std::vector<protocol::HostWorkspaceSymbolHit> hits;
    // Every hit is at column 30000 with length 5, exactly on "thing".
    for (int i = 0; i < row.hits; ++i) hits.push_back({row.path, i, 30000, longLine, 5});
    host.PushWorkspaceSymbolReply(SymbolReply(hits));
    session::VoiceSession vs;
    // A prior found hit, so that refusing can be shown to leave the session as it was.
    vs.HitsFound = {session::SearchHit{.Path = "/w/before.go"}};
    const session::VoiceSession before = vs;
    searchapply::SearchOutcome out = engine.SearchFromQuery(params_, "thing", "", &vs);
    EXPECT_TRUE(out.handled);
    if (!row.fits) {
      EXPECT_EQ(out.failure, "reply too large: the line limit is 1048575 bytes");
      EXPECT_EQ(out.completion, VoiceTranscriptCompletion{});
      EXPECT_TRUE(host.ApplyRequests().empty()) << "the editor is not moved";
      EXPECT_EQ(vs, before);
      continue;
    }
    ASSERT_EQ(out.failure, "");
    ASSERT_EQ(out.completion.search->results.size(), static_cast<size_t>(row.hits));
    // Wraps the completion in a JSON-RPC reply line. The bound checked is 1048576 bytes including
    // the newline, one more than the stated limit.
    const std::string line = R"({"jsonrpc":"2.0","id":1,"result":)" + json::ToString(out.completion) + "}\n";
    EXPECT_LE(line.size(), 1048576u);
    for (const protocol::VoiceTranscriptSearchHit& h : out.completion.search->results) {
      // The preview keeps the characters on either side of the hit.
      EXPECT_THAT(h.preview, HasSubstr("<thing>"));
      EXPECT_THAT(h.preview, StartsWith(search::kPreviewCutMark));
      // Cutting the preview does not move the column, which still counts from the start of the
      // file's line.
      EXPECT_EQ(h.character, 30000) << "the column is the line's";
    }
    EXPECT_EQ(host.ApplyRequests().size(), 1u);
  }
}

TEST_F(SearchFromQueryTest, HostHitsThatWouldFailValidationAreDropped) {
  FakeRg rg;
  // In order, the dropped hits have a NUL in the preview, a blank path, a negative line and a
  // negative column. Only the last hit passes.
  HostHits({{"/w/nul.go", 0, 0, std::string("a\0b", 3), 1}, {"  ", 1, 1, "blank path", 1},
            {"/w/a.go", -1, 0, "negative line", 1}, {"/w/a.go", 0, -2, "negative column", 1},
            {"/w/ok.go", 0, 0, "ok", 2}});
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "thing", "", nullptr);
  ASSERT_EQ(out.failure, "");
  ASSERT_EQ(out.completion.search->results.size(), 1u);
  EXPECT_EQ(out.completion.search->results[0].path, "/w/ok.go");
  EXPECT_TRUE(out.completion.Validate().has_value());
  // The navigated hit has no text; its length of 2 is the host's.
  EXPECT_EQ(navigated_, (std::vector<Hit>{{"/w/ok.go", 0, 0, 2, ""}})) << "the first usable hit is revealed";
}

// A host's preview is display text: the line, the line without its indentation, or the name.
// Only a preview that has what was searched for at the hit's columns gives the hit's text; any
// other leaves it to be read from the file when the hit is revealed (a text read at the wrong
// columns would refuse every delete and rename of the hit).
TEST_F(SearchFromQueryTest, WhatAHostHitCoveredComesFromItsPreviewOnlyWhenItHoldsIt) {
  using session::FoundState;
  // want_found is the hit's text when want_state is kKnown, and empty otherwise.
  struct Row {
    const char* name;
    protocol::HostWorkspaceSymbolHit hit;
    FoundState want_state;
    std::string want_found;
  };
  // In the first row, columns 8 to 14 of "    x = helper(a, b, c)" hold "helper", so the text is
  // known. Without the four spaces, the same columns read "lper(a", which is not the query, so the
  // text waits for the reveal. "Helper_two" is taken as found: the ten characters at column 4
  // start with the query in another case.
  const Row rows[] = {
      {"the whole line", {"/w/a.py", 1, 8, "    x = helper(a, b, c)", 6}, FoundState::kKnown, "helper"},
      {"the whole line, the name in another case", {"/w/a.py", 1, 4, "def Helper_two():", 10}, FoundState::kKnown,
       "Helper_two"},
      {"the line without its indentation", {"/w/a.py", 1, 8, "x = helper(a, b, c)", 6}, FoundState::kAtFirstReveal,
       ""},
      {"the name alone", {"/w/a.py", 1, 8, "helper", 6}, FoundState::kAtFirstReveal, ""},
      {"a line too short for the columns", {"/w/a.py", 1, 8, "x = helper", 6}, FoundState::kAtFirstReveal, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first hit is revealed by the search itself; the row's hit waits for its reveal.
    HostHits({{"/w/first.py", 0, 0, "helper = 1", 6}, row.hit});
    session::VoiceSession vs;
    // A fresh session per row, so HitsFound holds only this row's two hits.
    searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "helper", "", &vs);
    ASSERT_EQ(out.failure, "");
    ASSERT_EQ(vs.HitsFound.size(), 2u);
    EXPECT_EQ(vs.HitsFound[0].State, FoundState::kKnown);
    EXPECT_EQ(vs.HitsFound[0].Found, "helper");
    EXPECT_EQ(vs.HitsFound[1].State, row.want_state);
    EXPECT_EQ(vs.HitsFound[1].Found, row.want_found);
  }
}

// rg would get the query cut at its NUL and search for something else: the search fails, and
// nothing is revealed.
TEST_F(SearchFromQueryTest, NulInTheQueryIsASearchFailure) {
  FakeRg rg;
  // A search for the cut query would succeed, so a run of rg would show up as hits rather than as
  // a failure.
  rg.On(true, "get", RgLine("/w/a.go", 1, 1, "get"));
  // The host finds nothing, so the search would otherwise go on to rg.
  HostHits({});
  session::VoiceSession vs;
  // The query is 8 bytes with a NUL after "get".
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, std::string("get\0User", 8), "", &vs);
  EXPECT_TRUE(out.handled);
  EXPECT_EQ(out.failure, std::string("search failed: ") + search::kQueryNulError);
  EXPECT_EQ(out.completion, VoiceTranscriptCompletion{});
  EXPECT_TRUE(rg.Runs().empty());
  EXPECT_TRUE(host_.ApplyRequests().empty());
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
}

// Five ways the host gives nothing usable. Each one must lead to exactly one rg run and its hit.
TEST_F(SearchFromQueryTest, FallbackWhenTheHostGivesNothing) {
  struct Case {
    const char* name;
    // Each case changes the host or the engine before the search.
    std::function<void(testsupport::FakeHost&, TranscriptSearch&)> setup;
  };
  const Case cases[] = {
      {"host error", [](testsupport::FakeHost& h, TranscriptSearch&) { h.PushWorkspaceSymbolReply(errors::Fail("no server")); }},
      {"empty reply",
       [](testsupport::FakeHost& h, TranscriptSearch&) {
         h.PushWorkspaceSymbolReply(SymbolReply({}));
       }},
      {"null hits",
       [](testsupport::FakeHost& h, TranscriptSearch&) { h.PushWorkspaceSymbolReply(protocol::HostWorkspaceSymbolSearchResult{}); }},
      {"only unusable hits",
       [](testsupport::FakeHost& h, TranscriptSearch&) {
         h.PushWorkspaceSymbolReply(SymbolReply({{"", 0, 0, "", 0}}));
       }},
      {"no symbol host", [](testsupport::FakeHost&, TranscriptSearch& e) { e.ExtensionHost = nullptr; }},
  };
  // Each case builds its own host and FakeRg, so every count starts at zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeHost host;
    TranscriptSearch engine = EngineWith(host);
    c.setup(host, engine);
    FakeRg rg;
    rg.On(true, "thing", RgLine("/w/r.go", 2, 3, "a thing"));
    searchapply::SearchOutcome out = engine.SearchFromQuery(params_, "thing", "", nullptr);
    ASSERT_EQ(out.failure, "");
    ASSERT_EQ(out.completion.search->results.size(), 1u);
    EXPECT_EQ(out.completion.search->results[0],
              (protocol::VoiceTranscriptSearchHit{"/w/r.go", 1, 2, "a thing", 5}));
    EXPECT_EQ(rg.Runs().size(), 1u);
  }
}

TEST_F(SearchFromQueryTest, OrderingRevealAndCompletion) {
  // Both B.go paths match the active file regardless of case, so they lead by bytes, and a.go
  // follows.
  HostHits({{"/w/a.go", 3, 0, "thing a", 5}, {"/W/B.go", 9, 1, "thing B", 5}, {"/w/b.go", 1, 2, "thing b", 5}});
  params_.activeFile = "/w/b.go";
  session::VoiceSession vs;
  vs.SearchResults = {{"/old.go", 1, 1, "old", 1}};
  std::optional<session::DirectiveApplyBatch> midFlight;
  // Captures the session's pending batch while the apply is in flight.
  host_.OnApply([&](const protocol::HostApplyParams&) { midFlight = vs.PendingDirectiveApply; });

  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "thing", "", &vs);
  ASSERT_EQ(out.failure, "");
  ASSERT_TRUE(out.handled);
  VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = "found 3 matches for \"thing\"";
  want.uiDisposition = "browse";
  // activeIndex 0 is the first hit after reordering, the one navigated to.
  want.search = protocol::VoiceTranscriptWorkspaceSearchState{
      {{"/W/B.go", 9, 1, "thing B", 5}, {"/w/b.go", 1, 2, "thing b", 5}, {"/w/a.go", 3, 0, "thing a", 5}}, 0};
  EXPECT_EQ(out.completion, want);
  // Checks that activeIndex 0 is written into the JSON.
  EXPECT_THAT(json::ToString(*out.completion.search), HasSubstr("\"activeIndex\":0"));

  EXPECT_EQ(navigated_, (std::vector<Hit>{{"/W/B.go", 9, 1, 5, ""}}));
  ASSERT_EQ(host_.ApplyRequests().size(), 1u);
  const protocol::HostApplyParams sent = host_.ApplyRequests()[0];
  EXPECT_EQ(sent.applyBatchId, "core-1");
  EXPECT_EQ(sent.activeFile, "/w/b.go");
  EXPECT_EQ(sent.directives, hostdirectives::HitNavigateDirectives("/W/B.go", 9, 1, 5));
  // While the apply runs, the batch id and its directive count are pending. After it returns,
  // nothing is.
  EXPECT_EQ(midFlight, (session::DirectiveApplyBatch{"core-1", 2}));
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
  EXPECT_EQ(vs.SearchResults, (std::vector<session::SearchHit>{{"/old.go", 1, 1, "old", 1}}))
      << "the engine leaves the hits to the outcome folding";
}

// No symbol host and no scripted answer, so rg exits 1 and the search finds nothing.
TEST_F(SearchFromQueryTest, NoHits) {
  FakeRg rg;
  engine_.ExtensionHost = nullptr;
  session::VoiceSession vs;
  vs.SearchResults = {{"/old.go", 1, 1, "old", 1}};
  session::VoiceSession before = vs;
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "say \"hi\"", "", &vs);
  VoiceTranscriptCompletion want;
  want.success = true;
  // Quotes inside the query are escaped in the summary.
  want.summary = "no matches for \"say \\\"hi\\\"\"";
  want.uiDisposition = "browse";
  want.search = protocol::VoiceTranscriptWorkspaceSearchState{};
  want.search->noHits = true;
  EXPECT_EQ(out, (searchapply::SearchOutcome{want, true, ""}));
  EXPECT_TRUE(host_.Methods().empty());
  // No hits leave the session, including its old results, as it was.
  EXPECT_EQ(vs, before);
}

TEST_F(SearchFromQueryTest, Failures) {
  struct Case {
    const char* name;
    std::function<void(testsupport::FakeHost&, TranscriptSearch&, FakeRg&)> setup;
    // Only the start is fixed; a refused report adds detail after the colon.
    std::string want;  // a prefix of the failure
    // Whether the apply request reached the host.
    bool sent;
  };
  // The rg case's On replaces the answer scripted before setup. The checks before sending fail
  // without sending. A send error and a refused status (one "failed" among the items) fail after
  // sending.
  const Case cases[] = {
      {"rg fails",
       [](testsupport::FakeHost&, TranscriptSearch&, FakeRg& rg) { rg.On(true, "thing", "", 2, "rg: bad root\n"); },
       "search failed: rg: bad root", false},
      {"no apply client", [](testsupport::FakeHost&, TranscriptSearch& e, FakeRg&) { e.HostApply = nullptr; },
       "host apply client not configured", false},
      {"no navigation", [](testsupport::FakeHost&, TranscriptSearch& e, FakeRg&) { e.NavigateHitDirectives = nullptr; },
       "search engine not fully configured", false},
      {"no batch ids", [](testsupport::FakeHost&, TranscriptSearch& e, FakeRg&) { e.NewBatchID = nullptr; },
       "search engine not fully configured", false},
      {"send fails", [](testsupport::FakeHost& h, TranscriptSearch&, FakeRg&) { h.PushApplyError("connection closed"); },
       "host.applyDirectives failed: connection closed", true},
      {"report refused",
       [](testsupport::FakeHost& h, TranscriptSearch&, FakeRg&) { h.PushApplyStatuses({"ok", "failed"}); },
       "host apply failed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeHost host;
    TranscriptSearch engine = engine_;
    engine.HostApply = &host;
    // Without a symbol host the hit comes from rg, so the "rg fails" case can fail the search.
    engine.ExtensionHost = nullptr;
    FakeRg rg;
    rg.On(true, "thing", RgLine("/w/a.go", 1, 1, "thing"));
    c.setup(host, engine, rg);
    session::VoiceSession vs;
    searchapply::SearchOutcome out = engine.SearchFromQuery(params_, "thing", "", &vs);
    EXPECT_TRUE(out.handled);
    EXPECT_THAT(out.failure, StartsWith(c.want));
    EXPECT_EQ(out.completion, VoiceTranscriptCompletion{});
    EXPECT_EQ(host.ApplyRequests().size(), c.sent ? 1u : 0u);
    EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
  }
}

// Every status is "failed", yet with no session the search still succeeds after sending.
TEST_F(SearchFromQueryTest, WithoutSessionTheReportIsNotExamined) {
  HostHits({{"/w/a.go", 0, 0, "x", 1}});
  host_.PushApplyStatuses({"failed", "failed", "failed"});
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "x", "", nullptr);
  EXPECT_EQ(out.failure, "");
  EXPECT_TRUE(out.completion.success);
  EXPECT_EQ(host_.ApplyRequests().size(), 1u);
}

// Empty directives are still sent as a batch of 0.
TEST_F(SearchFromQueryTest, EmptyNavigationStillSendsItsBatch) {
  HostHits({{"/w/a.go", 0, 0, "x", 1}});
  engine_.NavigateHitDirectives = [](const VoiceTranscriptParams&, const std::string&, int64_t, int64_t, int64_t) {
    return std::vector<protocol::VoiceTranscriptDirective>{};
  };
  session::VoiceSession vs;
  std::optional<session::DirectiveApplyBatch> midFlight;
  host_.OnApply([&](const protocol::HostApplyParams&) { midFlight = vs.PendingDirectiveApply; });
  host_.PushApplyStatuses({"ok"});  // one item for no directive: refused
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "x", "", &vs);
  EXPECT_THAT(out.failure, StartsWith("host apply failed: "));
  ASSERT_EQ(host_.ApplyRequests().size(), 1u);
  EXPECT_EQ(host_.ApplyRequests()[0].directives, std::vector<protocol::VoiceTranscriptDirective>{});
  // A count of 0 is pending while the apply is in flight.
  EXPECT_EQ(midFlight, (session::DirectiveApplyBatch{"core-1", 0}));
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
}

// With the real rg: a match after non-ASCII text is revealed and listed at its UTF-16 column.
TEST_F(SearchFromQueryTest, Utf16ColumnsReachTheHost) {
  // An unset variable means the real rg is run.
  ScopedEnv env(search::kRgBinEnv, std::nullopt);
  TempDir ws;
  // "// café " is 8 UTF-16 units (9 bytes), and the emoji is 2 units (4 bytes). Adding the space
  // puts "needle" at unit 11, where its byte offset would be 14.
  std::string file = ws.Write("m.txt", "// café 😀 needle\n");
  params_.workspaceRoot = ws.path();
  engine_.ExtensionHost = nullptr;
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "needle", "", nullptr);
  ASSERT_EQ(out.failure, "");
  EXPECT_EQ(out.completion.search->results,
            (std::vector<protocol::VoiceTranscriptSearchHit>{{file, 0, 11, "// café 😀 needle", 6}}));
  EXPECT_EQ(navigated_, (std::vector<Hit>{{file, 0, 11, 6, ""}}));
}

TEST_F(SearchFromQueryTest, AWorkspaceFolderWhoseNameEndsInASpaceIsSearchedWhereItIs) {
  // The root as the request gives it is trimmed once; the folder's own name keeps its space, and
  // the folder beside it without the space is not the workspace.
  ScopedEnv env(search::kRgBinEnv, std::nullopt);
  TempDir dir;
  dir.Write("ws/m.txt", "needle outside\n");
  // The file's path is used as written; the hit is expected at exactly this path.
  const std::string file = dir.Write("ws /m.txt", "needle inside\n");
  // Only the leading space is trimmed. The root ends in "/", so the space in "ws " stays.
  params_.workspaceRoot = " " + dir.path() + "/ws /";
  engine_.ExtensionHost = nullptr;
  searchapply::SearchOutcome out = engine_.SearchFromQuery(params_, "needle", "", nullptr);
  ASSERT_EQ(out.failure, "");
  ASSERT_TRUE(out.completion.search.has_value());
  EXPECT_EQ(out.completion.search->results,
            (std::vector<protocol::VoiceTranscriptSearchHit>{{file, 0, 0, "needle inside", 6}}));
}

// ---- File-path search ----

class FileSearchTest : public ::testing::Test {
 protected:
  // File search here needs the apply client and batch ids; no navigation callback is set.
  FileSearchTest() {
    engine_.HostApply = &host_;
    engine_.ExtensionHost = &host_;
    engine_.NewBatchID = [this] { return "core-" + std::to_string(++batches_); };
    params_.workspaceRoot = ws_.path();
    // A prior session with content hits and a file selection, so each test can check what is
    // replaced or kept.
    prior_.SearchResults = {{"/w/hit.go", 3, 4, "hit", 2}};
    prior_.ActiveSearchIndex = 0;
    prior_.FileSelectionPaths = {"/w/old.txt"};
    prior_.FileSelectionIsDir = {false};
    prior_.FileSelectionFocus = "/w/old.txt";
  }

  TempDir ws_;
  testsupport::FakeHost host_;
  TranscriptSearch engine_;
  VoiceTranscriptParams params_;
  session::VoiceSession prior_;
  int batches_ = 0;
};

// Three files match "button" without regard to case.
TEST_F(FileSearchTest, ButtonFileFromTheUtterance) {
  ws_.Write("src/Button.tsx", "");
  ws_.Write("src/button.css", "");
  ws_.Write("docs/button.md", "");
  params_.text = "open the button file";
  session::VoiceSession vs = prior_;
  // The summary quotes "button", not the query passed in, so the fragment is taken from the
  // utterance text.
  searchapply::SearchOutcome out = engine_.FileSearchFromQuery(params_, "Button.tsx", &vs);
  ASSERT_EQ(out.failure, "");
  EXPECT_EQ(out.completion.summary, "found 3 path(s) for \"button\"");
  ASSERT_TRUE(out.completion.fileSelection.has_value());
  const auto& results = out.completion.fileSelection->results;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(out.completion.fileSelection->activeIndex, 0);
  ASSERT_EQ(host_.ApplyRequests().size(), 1u);
  // The first result is opened with the same directives the builder gives for its path.
  EXPECT_EQ(host_.ApplyRequests()[0].directives, searchapply::OpenFirstFileDirectivesForPath(results[0].path));
  EXPECT_EQ(vs.FileSelectionFocus, results[0].path);
  // A file search clears the content search results.
  EXPECT_TRUE(vs.SearchResults.empty());
}

TEST_F(FileSearchTest, FolderFirstIsOpenedLikeAFile) {
  std::string folder = ws_.Mkdir("src/components");
  // The active file goes to the host untrimmed.
  params_.activeFile = " /w/x.go ";
  session::VoiceSession vs = prior_;
  std::optional<session::DirectiveApplyBatch> midFlight;
  host_.OnApply([&](const protocol::HostApplyParams&) { midFlight = vs.PendingDirectiveApply; });
  searchapply::SearchOutcome out = engine_.FileSearchFromQuery(params_, "components", &vs);
  ASSERT_EQ(out.failure, "");
  ASSERT_TRUE(out.completion.fileSelection.has_value());
  ASSERT_FALSE(out.completion.fileSelection->results.empty());
  EXPECT_EQ(out.completion.fileSelection->results[0],
            (protocol::VoiceTranscriptFileListHit{folder, "components", true}));
  ASSERT_EQ(host_.ApplyRequests().size(), 1u);
  EXPECT_EQ(host_.ApplyRequests()[0],
            (protocol::HostApplyParams{"core-1", " /w/x.go ", searchapply::OpenFirstFileDirectivesForPath(folder)}));
  // The open directive is a single one, so the pending batch counts 1.
  EXPECT_EQ(midFlight, (session::DirectiveApplyBatch{"core-1", 1}));

  ASSERT_FALSE(vs.FileSelectionIsDir.empty());
  EXPECT_TRUE(vs.FileSelectionIsDir[0]);
  EXPECT_EQ(vs.FileSelectionPaths[0], folder);
  EXPECT_EQ(vs.FileSelectionFocus, folder);
  EXPECT_EQ(vs.FileSelectionIndex, 0);
  EXPECT_TRUE(vs.SearchResults.empty());
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
}

// A .png first result is listed and selected but not opened: no host call is made and no batch id
// is taken.
TEST_F(FileSearchTest, BinaryLikeFirstIsListedNotOpened) {
  std::string logo = ws_.Write("assets/logo.png", "");
  session::VoiceSession vs = prior_;
  searchapply::SearchOutcome out = engine_.FileSearchFromQuery(params_, "logo", &vs);
  ASSERT_EQ(out.failure, "");
  EXPECT_TRUE(host_.Methods().empty());
  EXPECT_EQ(batches_, 0);
  ASSERT_TRUE(out.completion.fileSelection.has_value());
  EXPECT_EQ(out.completion.fileSelection->results,
            (std::vector<protocol::VoiceTranscriptFileListHit>{{logo, "logo.png", false}}));
  EXPECT_EQ(out.completion.fileSelection->activeIndex, 0);
  EXPECT_EQ(vs.FileSelectionPaths, std::vector<std::string>{logo});
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
}

// "zebra" matches nothing, so the reply says so and the session stays as prior_.
TEST_F(FileSearchTest, NoMatchesKeepTheOldState) {
  ws_.Write("src/main.go", "");
  session::VoiceSession vs = prior_;
  searchapply::SearchOutcome out = engine_.FileSearchFromQuery(params_, "zebra", &vs);
  VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = "no file path matches for \"zebra\"";
  want.uiDisposition = "browse";
  want.fileSelection = protocol::VoiceTranscriptFileSearchState{};
  want.fileSelection->noHits = true;
  EXPECT_EQ(out, (searchapply::SearchOutcome{want, true, ""}));
  EXPECT_EQ(vs, prior_);
  EXPECT_TRUE(host_.Methods().empty());
}

// A search that cannot open its first match fails and leaves the session as it was: the content
// hits and the earlier file selection survive.
TEST_F(FileSearchTest, FailuresLeaveTheSessionAlone) {
  // sent says whether the apply request reached the host.
  struct Case {
    const char* name;
    std::function<void(testsupport::FakeHost&, TranscriptSearch&)> setup;
    std::string want;  // a prefix of the failure
    bool sent;
  };
  const Case cases[] = {
      {"no apply client", [](testsupport::FakeHost&, TranscriptSearch& e) { e.HostApply = nullptr; },
       "host apply client not configured", false},
      {"no batch ids", [](testsupport::FakeHost&, TranscriptSearch& e) { e.NewBatchID = nullptr; },
       "search engine not fully configured", false},
      {"send fails", [](testsupport::FakeHost& h, TranscriptSearch&) { h.PushApplyError("broken pipe"); },
       "host.applyDirectives failed: broken pipe", true},
      {"report refused", [](testsupport::FakeHost& h, TranscriptSearch&) { h.PushApplyStatuses({"failed"}); },
       "host apply failed: ", true},
  };
  // One file to match, so every case gets as far as opening it.
  ws_.Write("src/main.go", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeHost host;
    TranscriptSearch engine = engine_;
    engine.HostApply = &host;
    c.setup(host, engine);
    // Each case starts from the prior session, so any change made before a failure would show.
    session::VoiceSession vs = prior_;
    searchapply::SearchOutcome out = engine.FileSearchFromQuery(params_, "main", &vs);
    EXPECT_TRUE(out.handled);
    EXPECT_THAT(out.failure, StartsWith(c.want));
    EXPECT_EQ(out.completion, VoiceTranscriptCompletion{});
    EXPECT_EQ(host.ApplyRequests().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(vs, prior_);
  }
}

// A refused report fails nothing when there is no session to update.
TEST_F(FileSearchTest, WithoutSessionTheReportIsNotExamined) {
  ws_.Write("src/main.go", "");
  host_.PushApplyStatuses({"failed"});
  searchapply::SearchOutcome out = engine_.FileSearchFromQuery(params_, "main", nullptr);
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(host_.ApplyRequests().size(), 1u);
}

TEST_F(FileSearchTest, RootsAndDeclinedQueries) {
  ws_.Write("src/main.go", "");
  {
    SCOPED_TRACE("path-search root of spaces falls back to the workspace root");
    // Only the first block finds a path, so it makes the only apply.
    params_.pathSearchWorkspaceRoot = "   ";
    searchapply::SearchOutcome out = engine_.FileSearchFromQuery(params_, "main", nullptr);
    EXPECT_EQ(out.failure, "");
    EXPECT_EQ(out.completion.summary, "found 1 path(s) for \"main\"");
  }
  {
    SCOPED_TRACE("no root at all");
    // Besides the blank path-search root, these params have no workspace root and no active file.
    VoiceTranscriptParams none;
    none.pathSearchWorkspaceRoot = " ";
    searchapply::SearchOutcome out = engine_.FileSearchFromQuery(none, "main", nullptr);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.failure, "search requires workspaceRoot or activeFile");
  }
  {
    SCOPED_TRACE("blank query");
    // A blank query is not handled at all.
    EXPECT_EQ(engine_.FileSearchFromQuery(params_, "  ", nullptr), searchapply::SearchOutcome{});
  }
  {
    SCOPED_TRACE("no fragment");
    // Neither the utterance nor the query leaves a name to search for, so the search is not
    // handled.
    params_.text = "open the file";
    EXPECT_EQ(engine_.FileSearchFromQuery(params_, "the file", nullptr), searchapply::SearchOutcome{});
  }
  // Only the first block opened anything.
  EXPECT_EQ(host_.ApplyRequests().size(), 1u);
}

// ---- File-selection builders ----

TEST(FileSelectionStateTest, FromPathsWithDir) {
  // want is nullopt when no state can be built.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<bool> isDir;
    int64_t index;
    std::optional<protocol::VoiceTranscriptFileSearchState> want;
  };
  using Hit = protocol::VoiceTranscriptFileListHit;
  // Hit here is the file-list hit {path, name, isDir}. Missing isDir flags count as false. An
  // index outside the paths (5, or -1) becomes 0. Paths are trimmed. A trailing "/" stays in the
  // path but not in the name, so "/w/b/" is named "b".
  const Case cases[] = {
      {"no paths", {}, {true}, 0, std::nullopt},
      {"index past the end, flags short",
       {"/w/a", " /w/b.go ", "/w/c"},
       {true, false},
       5,
       protocol::VoiceTranscriptFileSearchState{{Hit{"/w/a", "a", true}, Hit{"/w/b.go", "b.go", false},
                                                 Hit{"/w/c", "c", false}},
                                                0}},
      {"negative index", {"/w/a"}, {}, -1, protocol::VoiceTranscriptFileSearchState{{Hit{"/w/a", "a", false}}, 0}},
      {"index kept",
       {"/w/a", "/w/b/"},
       {false, true},
       1,
       protocol::VoiceTranscriptFileSearchState{{Hit{"/w/a", "a", false}, Hit{"/w/b/", "b", true}}, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchapply::FileSearchStateFromPathsWithDir(c.paths, c.isDir, c.index), c.want);
  }
  // Plain paths are all flagged as files, with index 0.
  EXPECT_EQ(searchapply::FileSearchStateFromPaths({"/w/x"}),
            (protocol::VoiceTranscriptFileSearchState{{Hit{"/w/x", "x", false}}, 0}));
}

TEST(FileSelectionStateTest, FromSinglePath) {
  // Outer spaces are trimmed, inner ones kept, and the name is the last part of the path.
  EXPECT_EQ(searchapply::FileSearchStateFromSinglePath("  /w/my file.go  "),
            (protocol::VoiceTranscriptFileSearchState{{{"/w/my file.go", "my file.go", false}}, 0}));
  // A blank path gives no state.
  EXPECT_EQ(searchapply::FileSearchStateFromSinglePath(" \t "), std::nullopt);
}

TEST(FileSelectionStateTest, OpenDirectiveOnTheWire) {
  // Unlike the state builders, the open directive keeps the path's leading space on the wire.
  std::vector<protocol::VoiceTranscriptDirective> d = searchapply::OpenFirstFileDirectivesForPath(" /w/a.go");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(json::ToString(d[0]),
            R"({"kind":"navigate","navigationDirective":{"kind":"success","action":{"kind":"open_file","openFile":{"path":" /w/a.go"}}}})");
  // The directive, leading space and all, passes its own validation.
  EXPECT_TRUE(d[0].Validate().has_value());
}

}  // namespace
