// Tests of hit-list navigation: the moves over the list (wrapping, picks out of range), the
// revealing batch sent to a scripted host, the completion listing every hit, and the failures of
// a flow missing its host or builders.
#include "flows/workspaceselect/select_control.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "flows/global/global.h"
#include "flows/helpers/position_words.h"
#include "flows/workspaceselect/internal.h"
#include "flows/workspaceselect/turn_fixture.h"
#include "support/fake_host.h"
#include "support/json/json.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect {
namespace {

using wstest::FlatReply;
using wstest::RunTurn;

session::VoiceSession SessionWithHits(size_t n, int64_t active) {
  session::VoiceSession s;
  s.BasePhase = "selection";
  for (size_t i = 0; i < n; ++i) {
    s.SearchResults.push_back({"/w/f" + std::to_string(i) + ".go", static_cast<int64_t>(10 + i),
                               static_cast<int64_t>(2 * i), "hit " + std::to_string(i), static_cast<int64_t>(i)});
  }
  s.ActiveSearchIndex = active;
  return s;
}

// Deps over a scripted host; every builder call and id taken is logged in order.
struct Harness {
  testsupport::FakeHost host;
  std::vector<std::string> log;
  struct NavCall {
    std::string path;
    int64_t line, character, length;
  };
  std::vector<NavCall> navCalls;
  wstest::Deps deps;
  protocol::VoiceTranscriptParams params;

  Harness() {
    deps.Host = &host;
    // Every id is the same "core-42". The "id" entry in the log, read beside "nav", shows whether
    // the batch id was taken before or after the directives were built.
    deps.NewBatchID = [this] {
      log.push_back("id");
      return std::string("core-42");
    };
    // Records the hit it was asked to reveal and returns the real directives, so the batch sent to
    // the host can be compared with HitNavigateDirectives for that hit.
    deps.HitNavigate = [this](const protocol::VoiceTranscriptParams&, const std::string& path, int64_t line,
                                        int64_t character, int64_t length) {
      log.push_back("nav");
      navCalls.push_back({path, line, character, length});
      return hostdirectives::HitNavigateDirectives(path, line, character, length);
    };
    // The leading spaces are kept so that the apply request can be checked to carry the active
    // file exactly as given.
    params.activeFile = "  /w/f0.go";
  }
};

// The pick is counted from 1: pick 3 over 3 hits gives index 2. Pick 0 and pick 4 over 3 hits
// leave the index where it was. Next and back wrap at either end, for example next from 2 of 3
// gives 0. Over an empty list every move leaves 0.
TEST(ApplySelectControlOpTest, Moves) {
  struct Row {
    std::string name;
    size_t n;
    int64_t from;
    std::string op;
    int64_t pick;
    int64_t want;
  };
  const Row rows[] = {
      {"next in the middle", 3, 1, "next", 0, 2},
      {"next on the last wraps to the first", 3, 2, "next", 0, 0},
      {"back in the middle", 3, 1, "back", 0, 0},
      {"back on the first wraps to the last", 3, 0, "back", 0, 2},
      {"next with one hit", 1, 0, "next", 0, 0},
      {"back with one hit", 1, 0, "back", 0, 0},
      {"next without hits", 0, 0, "next", 0, 0},
      {"back without hits", 0, 0, "back", 0, 0},
      {"pick in range", 3, 0, "pick", 3, 2},
      {"pick beyond the list", 3, 1, "pick", 4, 1},
      {"pick zero", 3, 1, "pick", 0, 1},
      {"operation trimmed and lower-cased", 3, 0, "  NEXT ", 0, 1},
      {"unknown operation", 3, 1, "jump", 0, 1},
      {"last", 3, 0, "last", 0, 2},
      {"last with one hit", 1, 0, "last", 0, 0},
      {"last without hits", 0, 0, "last", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = SessionWithHits(row.n, row.from);
    internal::applySelectControlOp(s, row.op, row.pick);
    EXPECT_EQ(s.ActiveSearchIndex, row.want);
  }
}

// A spoken ordinal or digit becomes a pick counted from 1, and it is kept even when it is larger
// than any list ("the twelfth one" gives 12); the range is checked only when the pick is applied.
// Text that mixes navigation with another command, such as "next and done", is refused whole.
TEST(ListNavOpTest, Utterances) {
  struct Row {
    std::string text;
    std::string op;
    int64_t pick;
    bool ok;
  };
  const Row rows[] = {
      {"next", "next", 0, true},         {"go back", "back", 0, true}, {"pick the third", "pick", 3, true},
      {"show 2", "pick", 2, true},       {"cancel", "", 0, false},     {"next and done", "", 0, false},
      {"rename it to foo", "", 0, false}, {"", "", 0, false},
      {"last hit", "last", 0, true},     {"the twelfth one", "pick", 12, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const internal::ListNavOp got = internal::listNavOp(row.text);
    EXPECT_EQ(got.ok, row.ok);
    EXPECT_EQ(got.op, row.op);
    EXPECT_EQ(got.pick, row.pick);
  }
}

// "previous" counts as back. "9" over 3 hits keeps index 1 but still reveals that hit again, so
// each accepted move sends exactly one navigation.
TEST(HandleSelectControlTest, MovesThenRevealsTheActiveHit) {
  struct Row {
    std::string name;
    size_t n;
    int64_t from;
    std::string text;
    int64_t want;
  };
  const Row rows[] = {
      {"next on the last selects the first", 3, 2, "next", 0},
      {"back on the first selects the last", 3, 0, "back", 2},
      {"one hit, next", 1, 0, "next", 0},
      {"one hit, back", 1, 0, "previous", 0},
      {"pick", 3, 0, "the second one", 1},
      {"pick beyond the list keeps and reveals again", 3, 1, "9", 1},
      {"the last one", 3, 0, "the last one", 2},
      {"an ordinal past ten beyond the list", 3, 1, "the eleventh one", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    session::VoiceSession s = SessionWithHits(row.n, row.from);
    std::optional<session::DirectiveApplyBatch> midFlight;
    // The hook runs while the host request is in flight. It records the pending batch the session
    // holds at that moment, which is compared below with what is left once the turn ends.
    h.host.OnApply([&](const protocol::HostApplyParams&) { midFlight = s.PendingDirectiveApply; });

    FlatReply r = RunTurn(HandleSelectControl, &h.deps, h.params, &s, row.text);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(s.ActiveSearchIndex, row.want);

    const session::SearchHit& hit = s.SearchResults[static_cast<size_t>(row.want)];
    ASSERT_EQ(h.navCalls.size(), 1u);
    EXPECT_EQ(h.navCalls[0].path, hit.Path);
    EXPECT_EQ(h.navCalls[0].line, hit.Line);
    EXPECT_EQ(h.navCalls[0].character, hit.Character);
    // A hit of length 0 is revealed with length 1. The other hits keep their own length.
    EXPECT_EQ(h.navCalls[0].length, hit.Len > 0 ? hit.Len : 1);
    EXPECT_EQ(h.log, (std::vector<std::string>{"nav", "id"})) << "the id is taken after the directives";

    const auto reqs = h.host.ApplyRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].applyBatchId, "core-42");
    EXPECT_EQ(reqs[0].activeFile, "  /w/f0.go");
    EXPECT_EQ(reqs[0].directives,
              hostdirectives::HitNavigateDirectives(hit.Path, hit.Line, hit.Character, hit.Len > 0 ? hit.Len : 1));
    // The session names the batch while the host applies it, and the name is cleared once the turn
    // ends.
    EXPECT_EQ(midFlight, (session::DirectiveApplyBatch{"core-42", 2}));
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());

    protocol::VoiceTranscriptCompletion want;
    want.success = true;
    want.summary = "search results";
    want.uiDisposition = "browse";
    // The completion carries every hit in wire form together with the new active index, not just
    // the hit that was revealed.
    want.search = protocol::VoiceTranscriptWorkspaceSearchState{.results = global::SearchHitsToWire(s.SearchResults),
                                                                .activeIndex = row.want};
    EXPECT_EQ(r.completion, want);
    EXPECT_EQ(r.completion.search->results.size(), row.n) << "every hit is listed";
  }
}

// From index 1 of 2, "next" wraps to hit 0. Its length of 0 goes out as 1, both to the navigation
// builder and as matchLength in the wire form, where hit 1 keeps its own length of 1.
TEST(HandleSelectControlTest, ZeroLengthHitAndWireForm) {
  Harness h;
  session::VoiceSession s = SessionWithHits(2, 1);  // hit 0 has length 0
  FlatReply r = RunTurn(HandleSelectControl, &h.deps, h.params, &s, "next");
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(h.navCalls.size(), 1u);
  EXPECT_EQ(h.navCalls[0].length, 1);
  EXPECT_EQ(json::ToString(r.completion),
            R"J({"success":true,"summary":"search results","uiDisposition":"browse","search":{"results":[)J"
            R"J({"path":"/w/f0.go","line":10,"character":0,"preview":"hit 0","matchLength":1},)J"
            R"J({"path":"/w/f1.go","line":11,"character":2,"preview":"hit 1","matchLength":1}],"activeIndex":0}})J");
}

// "   " is trimmed to empty by the turn fixture before the flow sees it. Any text that is not
// navigation ends with a "skipped" completion that has no summary, leaves the session equal to its
// copy, and makes no host calls or id requests.
TEST(HandleSelectControlTest, NotNavigationIsSkippedWithoutHostTraffic) {
  for (const std::string text : {"cancel", "done", "rename it", "   "}) {
    SCOPED_TRACE(text);
    Harness h;
    session::VoiceSession s = SessionWithHits(3, 1);
    const session::VoiceSession before = s;
    FlatReply r = RunTurn(HandleSelectControl, &h.deps, h.params, &s, text);
    protocol::VoiceTranscriptCompletion want;
    want.success = true;
    want.uiDisposition = "skipped";
    EXPECT_EQ(r.completion, want);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(s, before);
    EXPECT_TRUE(h.host.Methods().empty());
    EXPECT_TRUE(h.log.empty());
  }
}

// With no hits the list is reported closed before any dependency is looked at. That is why a turn
// with no dependencies at all still succeeds, and why the second run sends nothing to its host.
TEST(HandleSelectControlTest, NoHitsClosesEvenWithoutHost) {
  protocol::VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = "search results";
  want.uiDisposition = "browse";
  want.search = protocol::VoiceTranscriptWorkspaceSearchState{.closed = true};

  session::VoiceSession s;
  FlatReply r = RunTurn(HandleSelectControl, nullptr, {}, &s, "next");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion, want);

  Harness h;
  r = RunTurn(HandleSelectControl, &h.deps, h.params, &s, "back");
  EXPECT_EQ(r.completion, want);
  EXPECT_TRUE(h.host.Methods().empty());
}

// The folding keeps the active index inside the list; a session handed in otherwise must still
// not be read past its end.
TEST(HandleSelectControlTest, IndexOutsideTheListIsNotReadOutOfBounds) {
  // The bad indexes lie past either end, including the limits of int64_t, where adding or
  // subtracting one would overflow.
  for (const int64_t bad : {int64_t{7}, int64_t{-3}, INT64_MAX, INT64_MIN}) {
    for (const std::string text : {"show 9", "next", "back"}) {
      SCOPED_TRACE(std::to_string(bad) + " " + text);
      Harness h;
      session::VoiceSession s = SessionWithHits(3, bad);
      FlatReply r = RunTurn(HandleSelectControl, &h.deps, h.params, &s, text);
      EXPECT_EQ(r.failure, "");
      ASSERT_TRUE(r.completion.search.has_value());
      ASSERT_TRUE(r.completion.search->activeIndex.has_value());
      // Whatever the starting index, the answer lands in [0, 3), is stored back in the session,
      // and is the hit that gets revealed.
      EXPECT_GE(*r.completion.search->activeIndex, 0);
      EXPECT_LT(*r.completion.search->activeIndex, 3);
      EXPECT_EQ(*r.completion.search->activeIndex, s.ActiveSearchIndex);
      ASSERT_EQ(h.navCalls.size(), 1u);
      EXPECT_EQ(h.navCalls[0].path, s.SearchResults[static_cast<size_t>(s.ActiveSearchIndex)].Path);
    }
  }
}

// Each row removes one dependency or scripts one host failure. A missing host has its own message,
// while a missing id source or navigation builder shares one. A transport error is prefixed with
// the method name. A status report with fewer entries than the batch ends in a length mismatch.
TEST(HandleSelectControlTest, Failures) {
  struct Row {
    std::string name;
    void (*breakIt)(Harness&);
    std::string failure;
  };
  const Row rows[] = {
      {"no host client", [](Harness& h) { h.deps.Host = nullptr; }, "host apply client not configured"},
      {"no batch ids", [](Harness& h) { h.deps.NewBatchID = nullptr; }, "select flow not fully configured"},
      {"no navigation builder", [](Harness& h) { h.deps.HitNavigate = nullptr; },
       "select flow not fully configured"},
      {"request failed", [](Harness& h) { h.host.PushApplyError("connection closed"); },
       "host.applyDirectives failed: connection closed"},
      {"report refused", [](Harness& h) { h.host.PushApplyStatuses({"ok", "failed"}); },
       "host apply failed: host apply failed"},
      {"report too short", [](Harness& h) { h.host.PushApplyStatuses({"ok"}); },
       "host apply failed: directive apply batch: apply items length mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    row.breakIt(h);
    session::VoiceSession s = SessionWithHits(3, 0);
    FlatReply r = RunTurn(HandleSelectControl, &h.deps, h.params, &s, "next");
    EXPECT_EQ(r.failure, row.failure);
    // Every failure gives an empty completion. The move already made stays in the session, and no
    // batch is left pending.
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(s.ActiveSearchIndex, 1) << "the move is not undone";
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
}

// The position words over a hit list of 20 and one of 3: the entry each leaves active.
TEST(ListNavOpTest, PositionWordsOverHitLists) {
  // Each shared row gives the index expected after its utterance from index 6 of 20 and from index
  // 1 of 3. An utterance that is not navigation leaves the starting index.
  for (const listwords::Row& row : listwords::Rows()) {
    SCOPED_TRACE(row.utterance);
    for (const auto& [n, active, want] : {std::tuple<size_t, int64_t, int64_t>{20, 6, row.in20},
                                          std::tuple<size_t, int64_t, int64_t>{3, 1, row.in3}}) {
      SCOPED_TRACE(n);
      session::VoiceSession s = SessionWithHits(n, active);
      const internal::ListNavOp op = internal::listNavOp(row.utterance);
      if (op.ok) internal::applySelectControlOp(s, op.op, op.pick);
      EXPECT_EQ(s.ActiveSearchIndex, want);
    }
  }
}

}  // namespace
}  // namespace workspaceselect
