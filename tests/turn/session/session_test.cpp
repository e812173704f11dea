// The voice session store (idle reset, capacity), the copy operation, the list-closing
// operations, the folder test of the focused path, and the check of a host report against the
// batch in flight.
#include "turn/session/session.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "turn/idle/idle.h"

namespace session {
namespace {

using std::chrono::milliseconds;
using Item = protocol::VoiceTranscriptDirectiveApplyItem;

// A clock that moves only when told to.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  // The returned lambda captures this, so the FakeClock must outlive any store built from it; each
  // test declares the clock before the store, and C++ destroys the store first.
  VoiceSessionStore::Clock fn() {
    return [this] { return now; };
  }
};

// Builds a session whose phase and active index mark it, so a stored session can be told apart
// from the default VoiceSession that Get returns on a miss.
VoiceSession Marked(std::string phase, int64_t active = 0) {
  VoiceSession s;
  s.BasePhase = std::move(phase);
  s.ActiveSearchIndex = active;
  return s;
}

// Each row stores a session, moves the fake clock by elapsed, then reads with reset as the idle
// limit. The limit is inclusive: 1000 ms elapsed of 1000 keeps the entry and 1001 drops it. A zero
// or negative reset keeps it however long it sat.
TEST(VoiceSessionStoreTest, IdleReset) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds reset;
    std::chrono::nanoseconds elapsed;
    bool kept;
  };
  // The reset a request without daemonConfig asks for.
  const std::chrono::nanoseconds absent = idle::SessionResetDuration(protocol::VoiceTranscriptParams{});
  // The first row shows that the reset idle gives for empty params still keeps a session that sat
  // 24 hours.
  const Row rows[] = {
      {"absent reset, a day later", absent, std::chrono::hours(24), true},
      {"999 ms of 1000", milliseconds(1000), milliseconds(999), true},
      {"exactly the reset is still kept", milliseconds(1000), milliseconds(1000), true},
      {"1 ms past the reset", milliseconds(1000), milliseconds(1001), false},
      {"1.5 s of 1 s", milliseconds(1000), milliseconds(1500), false},
      {"no reset, a day later", milliseconds(0), std::chrono::hours(24), true},
      {"negative reset, a day later", milliseconds(-5), std::chrono::hours(24), true},
  };
  // Each row gets a new clock and store, so no row sees another row's entries or elapsed time.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock clock;
    VoiceSessionStore store(clock.fn());
    store.Put("k", Marked("selection", 2));
    clock.now += row.elapsed;
    // The reset is passed per call, not fixed per store, so the same key can be read with
    // different limits.
    VoiceSession got = store.Get("k", row.reset);
    if (row.kept) {
      EXPECT_EQ(got, Marked("selection", 2));
      EXPECT_EQ(store.Size(), 1u);
    } else {
      // An expired entry reads exactly like a key that was never stored.
      EXPECT_EQ(got, VoiceSession{});
      EXPECT_EQ(store.Size(), 0u) << "an expired entry is deleted by the Get that finds it";
      // Gone for good: a later Get without a reset does not bring it back.
      EXPECT_EQ(store.Get("k", milliseconds(0)), VoiceSession{});
    }
  }
}

// Age counts from the last Put. Two Gets 900 ms apart each fall within 1000 ms of the one before,
// yet the second finds the entry 1800 ms old and drops it. Storing again resets the age, so 900 ms
// after the renewal the entry is still there.
TEST(VoiceSessionStoreTest, GetDoesNotRenewOnlyPutDoes) {
  FakeClock clock;
  VoiceSessionStore store(clock.fn());
  store.Put("k", Marked("main", 1));
  clock.now += milliseconds(900);
  EXPECT_EQ(store.Get("k", milliseconds(1000)).ActiveSearchIndex, 1);
  clock.now += milliseconds(900);  // 1.8 s after the store, 0.9 s after the last Get
  EXPECT_EQ(store.Get("k", milliseconds(1000)), VoiceSession{});

  store.Put("k", Marked("main", 1));
  clock.now += milliseconds(900);
  // Put of the session just read is the only way shown to renew an entry; the Get inside it does
  // not.
  store.Put("k", store.Get("k", milliseconds(1000)));  // storing renews
  clock.now += milliseconds(900);
  EXPECT_EQ(store.Get("k", milliseconds(1000)).ActiveSearchIndex, 1);
}

// Keys are trimmed of surrounding whitespace on both Put and Get and compared with case. A key
// that is empty or blank after trimming is never stored.
TEST(VoiceSessionStoreTest, Keys) {
  struct Row {
    const char* name;
    std::string put_key;
    std::string get_key;
    bool found;
  };
  const Row rows[] = {
      {"same key", "abc", "abc", true},
      {"blanks around the stored key", "  abc\t", "abc", true},
      {"blanks around the looked-up key", "abc", "\nabc ", true},
      {"keys compare with case", "abc", "ABC", false},
      {"blank key is never stored", "   ", "   ", false},
      {"empty key is never stored", "", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VoiceSessionStore store;
    store.Put(row.put_key, Marked("selection"));
    EXPECT_EQ(store.Get(row.get_key, milliseconds(0)).BasePhase, row.found ? "selection" : "");
    // The expected size follows from whether put_key has any character besides space, tab or
    // newline; only the blank and empty rows have none.
    EXPECT_EQ(store.Size(), row.put_key.find_first_not_of(" \t\n") == std::string::npos ? 0u : 1u);
  }
}

// The store holds 256 entries here and drops the oldest by store time only when a new key arrives.
TEST(VoiceSessionStoreTest, CapacityDropsOneForANewKeyOnly) {
  FakeClock clock;
  VoiceSessionStore store(clock.fn());
  // With 1 ms between Puts, key ki is stored at +i ms, so k0 is the oldest and each store time is
  // distinct.
  for (int i = 0; i < 256; ++i) {
    store.Put("k" + std::to_string(i), Marked("main", i));
    clock.now += milliseconds(1);
  }
  ASSERT_EQ(store.Size(), 256u);

  // Replacing a held key needs no room: every other session survives.
  store.Put("k0", Marked("selection", 0));
  // After the loop the clock stands at +256 ms. Re-putting k0 stamps it +256, which makes k1 (+1
  // ms) the oldest.
  EXPECT_EQ(store.Size(), 256u);
  // Gets with reset 0 neither expire nor renew, so reading every key leaves the eviction order as
  // it was.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(store.Get("k" + std::to_string(i), milliseconds(0)).ActiveSearchIndex, i) << i;
  }
  EXPECT_EQ(store.Get("k0", milliseconds(0)).BasePhase, "selection");

  // A new key drops exactly one entry: the one stored longest ago (k1, since k0 was renewed).
  clock.now += milliseconds(1);
  store.Put("new", Marked("main", 999));
  EXPECT_EQ(store.Size(), 256u);
  EXPECT_EQ(store.Get("k1", milliseconds(0)), VoiceSession{});
  EXPECT_EQ(store.Get("k0", milliseconds(0)).BasePhase, "selection");
  EXPECT_EQ(store.Get("new", milliseconds(0)).ActiveSearchIndex, 999);
}

// A capacity of 0 or below falls back to 256: 300 distinct Puts leave 256. The store is given
// nullptr as its clock and time never moves here.
TEST(VoiceSessionStoreTest, CapacityZeroOrLessMeans256) {
  for (int cap : {0, -3}) {
    SCOPED_TRACE(cap);
    VoiceSessionStore store(nullptr, cap);
    for (int i = 0; i < 300; ++i) store.Put("k" + std::to_string(i), VoiceSession{});
    EXPECT_EQ(store.Size(), 256u);
  }
  // A positive capacity is used as given: five distinct keys leave two.
  VoiceSessionStore small(nullptr, 2);
  for (int i = 0; i < 5; ++i) small.Put("k" + std::to_string(i), VoiceSession{});
  EXPECT_EQ(small.Size(), 2u);
}

// The clone compares equal field by field. Gathered is shared, not deep-copied, and empty
// optionals stay empty.
TEST(CloneVoiceSessionTest, EqualAndSharesGathered) {
  VoiceSession s;
  s.Gathered = std::make_shared<const std::any>(42);
  s.PendingDirectiveApply = DirectiveApplyBatch{"core-7", 1};
  s.SearchResults = {{"a", 1, 2, "p", 3}};
  s.ActiveSearchIndex = 0;
  s.BasePhase = "selection";
  s.Clarify = ClarifyOverlay{"edit", "q", "o"};
  s.FileSelectionPaths = {"x", "y"};
  s.FileSelectionIsDir = {false, true};
  s.FileSelectionIndex = 1;
  s.FileSelectionFocus = "y";

  VoiceSession c = CloneVoiceSession(s);
  EXPECT_EQ(c, s);
  // Comparing the raw pointers shows the clone points at the very same Gathered object as the
  // source.
  EXPECT_EQ(c.Gathered.get(), s.Gathered.get());

  EXPECT_FALSE(CloneVoiceSession(VoiceSession{}).PendingDirectiveApply.has_value());
  EXPECT_FALSE(CloneVoiceSession(VoiceSession{}).Clarify.has_value());
}

// FileFocusIsDir is true only when the index lies inside both the path list and the folder flags
// and the flag there is true. A flag with no path, an index past the paths, and a path with no
// flag all give false.
TEST(VoiceSessionTest, FileFocusIsDir) {
  struct Row {
    const char* name;
    std::vector<std::string> paths;
    std::vector<bool> dirs;
    int64_t index;
    bool want;
  };
  const Row rows[] = {
      {"folder at the index", {"a", "b"}, {false, true}, 1, true},
      {"file at the index", {"a", "b"}, {true, false}, 1, false},
      {"no paths", {}, {true}, 0, false},
      {"index -1", {"a"}, {true}, -1, false},
      {"index equal to the number of paths", {"a"}, {true, true}, 1, false},
      {"a path but no folder flag", {"a", "b"}, {true}, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VoiceSession s;
    s.FileSelectionPaths = row.paths;
    s.FileSelectionIsDir = row.dirs;
    s.FileSelectionIndex = row.index;
    EXPECT_EQ(s.FileFocusIsDir(), row.want);
  }
}

// A session busy in every way a phase can be closed: hits, a batch in flight, a clarification
// and a file list with a focus.
VoiceSession Busy(std::string phase) {
  VoiceSession s;
  s.BasePhase = std::move(phase);
  s.SearchResults = {{"a.go", 1, 2, "x", 3}, {"b.go", 4, 5, "y", 6}};
  s.ActiveSearchIndex = 1;
  // A two-item batch in flight, so each close test can check whether it survives.
  s.PendingDirectiveApply = DirectiveApplyBatch{"core-3", 2};
  s.Clarify = ClarifyOverlay{"edit", "q", "t"};
  s.FileSelectionPaths = {"src", "src/a.go"};
  // The flags run parallel to the paths, and index 1 focuses the file src/a.go.
  s.FileSelectionIsDir = {true, false};
  s.FileSelectionIndex = 1;
  s.FileSelectionFocus = "src/a.go";
  return s;
}

// CloseSelectionPhase always clears the hits, the active index and the batch in flight. The phase
// becomes main on any voice exit, but on a host cancel only when it was selection; any other phase
// is kept.
TEST(CloseSelectionPhaseTest, Phases) {
  struct Row {
    const char* name;
    std::string phase;
    bool voice_exit;
    std::string want_phase;
  };
  const Row rows[] = {
      {"host cancel in selection", "selection", false, "main"},
      {"host cancel in file selection keeps the phase", "file_selection", false, "file_selection"},
      {"host cancel in an unknown phase keeps it", "odd", false, "odd"},
      {"voice exit in file selection", "file_selection", true, "main"},
      {"voice exit in selection", "selection", true, "main"},
      {"voice exit in the empty phase", "", true, "main"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VoiceSession s = Busy(row.phase);
    // The expectation starts from a second Busy session, so the equality covers every field, not
    // just the cleared ones.
    VoiceSession want = Busy(row.phase);
    want.SearchResults.clear();
    want.ActiveSearchIndex = 0;
    want.PendingDirectiveApply.reset();
    want.BasePhase = row.want_phase;
    CloseSelectionPhase(&s, row.voice_exit);
    EXPECT_EQ(s, want);  // the file list and the clarification are untouched
  }
  // A null session is accepted; the test only needs the call to return.
  CloseSelectionPhase(nullptr, true);
}

// CloseFileSelectionPhase clears the paths, the index and the focus. The phase becomes main on a
// voice exit from any phase, but on a host cancel only from file_selection.
TEST(CloseFileSelectionPhaseTest, Phases) {
  struct Row {
    const char* name;
    std::string phase;
    bool voice_exit;
    std::string want_phase;
  };
  const Row rows[] = {
      {"host cancel in file selection", "file_selection", false, "main"},
      {"host cancel in selection keeps the phase", "selection", false, "selection"},
      {"voice exit in selection", "selection", true, "main"},
      {"voice exit in file selection", "file_selection", true, "main"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VoiceSession s = Busy(row.phase);
    VoiceSession want = Busy(row.phase);
    want.FileSelectionPaths.clear();
    want.FileSelectionIndex = 0;
    want.FileSelectionFocus.clear();
    want.BasePhase = row.want_phase;
    CloseFileSelectionPhase(&s, row.voice_exit);
    EXPECT_EQ(s, want);  // folder flags, hits and the batch in flight are kept
    // The folder flags outlive the paths they describe. With no paths, FileFocusIsDir still reads
    // false, as the no-paths row above shows.
    EXPECT_EQ(s.FileSelectionIsDir, (std::vector<bool>{true, false}));
    EXPECT_TRUE(s.PendingDirectiveApply.has_value());
  }
  // A null session is accepted here too.
  CloseFileSelectionPhase(nullptr, false);
}

// Checks run in a fixed order: null batch, then the trimmed id, then the item count, then each
// item's status in turn. Trimmed ok and skipped pass, with case kept. The first item that is
// neither decides the result: failed gives its trimmed message, or "host apply failed" when that
// message is blank. Any other status is quoted as received, with escapes.
TEST(ConsumeHostApplyReportTest, ChecksInOrder) {
  const DirectiveApplyBatch batch2{"core-5", 2};
  const DirectiveApplyBatch batch3{"core-5", 3};
  const DirectiveApplyBatch batch0{"core-5", 0};
  struct Row {
    const char* name;
    const DirectiveApplyBatch* batch;
    std::string id;
    std::vector<Item> items;
    // An empty want marks a report that is accepted.
    std::string want;  // empty: accepted
  };
  const Row rows[] = {
      {"no batch", nullptr, "core-5", {{"ok", ""}, {"ok", ""}}, "directive apply batch: nil batch"},
      {"id differs", &batch2, "core-6", {{"ok", ""}, {"ok", ""}}, "directive apply batch: applyBatchId mismatch"},
      {"id is trimmed", &batch2, " core-5\n", {{"ok", ""}, {"ok", ""}}, ""},
      {"id mismatch before count", &batch2, "x", {}, "directive apply batch: applyBatchId mismatch"},
      {"too few items", &batch2, "core-5", {{"ok", ""}}, "directive apply batch: apply items length mismatch"},
      {"too many items", &batch2, "core-5", {{"ok", ""}, {"ok", ""}, {"ok", ""}},
       "directive apply batch: apply items length mismatch"},
      {"count before statuses", &batch2, "core-5", {{"failed", "boom"}},
       "directive apply batch: apply items length mismatch"},
      {"ok, skipped, blank-padded ok", &batch3, "core-5", {{"ok", ""}, {"skipped", ""}, {" ok ", ""}}, ""},
      {"empty report for an empty batch", &batch0, "core-5", {}, ""},
      {"status case matters", &batch2, "core-5", {{"ok", ""}, {"OK", ""}}, "directive apply batch: unknown status \"OK\""},
      {"unknown status quoted as received", &batch2, "core-5", {{" Done\t", ""}, {"ok", ""}},
       "directive apply batch: unknown status \" Done\\t\""},
      {"failed with message", &batch2, "core-5", {{"ok", ""}, {"failed", "  disk full \n"}}, "disk full"},
      {"failed without message", &batch2, "core-5", {{"failed", ""}, {"ok", ""}}, "host apply failed"},
      {"failed with blank message", &batch2, "core-5", {{" failed ", "   "}, {"ok", ""}}, "host apply failed"},
      {"first failing item decides", &batch2, "core-5", {{"failed", "first"}, {"weird", ""}}, "first"},
      {"unknown status before a failure", &batch2, "core-5", {{"nope", ""}, {"failed", "second"}},
       "directive apply batch: unknown status \"nope\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy taken before the call shows the check leaves the batch unchanged.
    const DirectiveApplyBatch before = row.batch ? *row.batch : DirectiveApplyBatch{};
    errors::Status got = ConsumeHostApplyReport(row.batch, row.id, row.items);
    if (row.want.empty()) {
      // If an accepted report is rejected, the streamed error message explains why.
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), row.want);
    }
    if (row.batch) {
      EXPECT_EQ(*row.batch, before) << "the check does not change the batch";
    }
  }
}

}  // namespace
// ---- What a hit covers, and how hits follow the daemon's own edits ----

TEST(TextAtHitTest, ReadsColumnsAsTheEditorCounts) {
  // "a", U+1F600 (two UTF-16 units, four bytes), "b"; then a second line.
  const std::string file = "a\xF0\x9F\x98\x80" "b\nxy\n";
  struct Row {
    const char* name;
    int64_t line, character, len;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"after the pair", 0, 3, 1, "b"},
      {"the pair counts two", 0, 1, 2, "\xF0\x9F\x98\x80"},
      {"a column inside the pair starts at it", 0, 2, 1, "\xF0\x9F\x98\x80"},
      {"across the line break, which counts one", 0, 3, 3, "b\nx"},
      {"length 0 reads one", 1, 0, 0, "x"},
      {"a column past the line", 1, 3, 1, std::nullopt},
      {"a line past the file", 3, 0, 1, std::nullopt},
      {"running past the end", 2, 0, 1, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The unnamed string between Character and the length is left empty; only the position and
    // length matter here.
    EXPECT_EQ(session::TextAtHit(file, session::SearchHit{"/w/a", row.line, row.character, "", row.len}), row.want);
  }
}

// A hit's place is the lines around it as found, widened until they occur once: a line added or
// deleted above brings its twin to its line and column, and the place no longer matches.
TEST(HitPlaceTest, TellsAHitFromItsTwin) {
  const std::string file = "f() {\n\tlow := 1\n\thi := 2\n\thi |= 3\n}\n";
  SearchHit hit{.Path = "/w/a.go", .Line = 2, .Character = 1, .Len = 2, .State = FoundState::kKnown, .Found = "hi"};
  TakePlace(hit, file);
  // "\thi := 2\n" occurs once in the file, so the place is that line alone, with no lines above
  // it.
  EXPECT_EQ(hit.Place, "\thi := 2\n");
  EXPECT_EQ(hit.PlaceAbove, 0);
  struct Case {
    const char* name;
    std::string now;
    bool still;
  };
  const std::vector<Case> cases = {
      {"nothing changed", file, true},
      {"a line deleted above: its twin a line down moves in", "f() {\n\thi := 2\n\thi |= 3\n}\n", false},
      {"a line added above", "// x\n" + file, false},
      {"a line changed below", "f() {\n\tlow := 1\n\thi := 2\n\thi |= 4\n}\n", true},
      {"the file cut short", "f() {\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StillAtPlace(c.now, hit), c.still);
  }
  // Twin lines: the place takes a neighbour in until it occurs once.
  SearchHit twin{.Path = "/w/a.py", .Line = 1, .Character = 0, .Len = 1, .State = FoundState::kKnown, .Found = "x"};
  // "x\n" occurs twice, so the place takes in the line above; "x\nx\n" occurs once in "x\nx\ny\n",
  // and PlaceAbove 1 records that the place starts one line above the hit.
  TakePlace(twin, "x\nx\ny\n");
  EXPECT_EQ(twin.Place, "x\nx\n");
  EXPECT_EQ(twin.PlaceAbove, 1);
  // After one x is removed, the two lines no longer occur, so the place is lost.
  EXPECT_FALSE(StillAtPlace("x\ny\n", twin));
  // The daemon's own change inside a place makes it forget the place; one above moves it along.
  std::vector<SearchHit> hits{hit};
  FollowHostEdit(hits, "/w/a.go", protocol::TextRange{0, 0, 0, 0}, "// x\n");
  EXPECT_EQ(hits[0].Line, 3);
  EXPECT_TRUE(StillAtPlace("// x\n" + file, hits[0]));
  // The edit replaces the '=' at columns 5–6 of the hit's line, outside "hi" itself but inside the
  // place, so the place is emptied.
  FollowHostEdit(hits, "/w/a.go", protocol::TextRange{3, 5, 3, 6}, "7");
  EXPECT_TRUE(hits[0].Place.empty());
}

// In a run of like lines a hit's place reaches the line that ends the run, k lines up, taken in
// turn with as many lines down less one, at every depth.
TEST(HitPlaceTest, WidensThroughARunOfLikeLinesToTheLineThatEndsIt) {
  const std::string head = "def f():\n";
  const std::string like = "    x = 1\n";
  std::string file = head;
  for (int i = 0; i < 1000; ++i) file += like;
  // The largest k, 300, needs 599 like lines, which stays inside the 1000 written.
  for (const int64_t k : {1, 2, 3, 4, 7, 8, 33, 100, 257, 300}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    SearchHit hit{.Path = "/w/a.py", .Line = k, .Character = 4, .Len = 1, .State = FoundState::kKnown, .Found = "x"};
    TakePlace(hit, file);
    std::string want = head;
    for (int64_t i = 0; i < 2 * k - 1; ++i) want += like;
    EXPECT_EQ(hit.Place, want);
    EXPECT_EQ(hit.PlaceAbove, k);
    EXPECT_TRUE(StillAtPlace(file, hit));
    // Prepending one like line pushes the head down, so the window at line k no longer starts at
    // the head.
    EXPECT_FALSE(StillAtPlace(like + file, hit));
  }
}

// Hits in the edited file shift by the edit's line change, and on the range's end line also by its
// column change. A range that deletes a hit's whole text marks it kDeleted. A replacement or
// partial overlap keeps kKnown with its position unchanged. A path differing by blanks, letter
// case and a ./ segment counts as the same file.
TEST(FollowHostEditTest, HitsFollowTheTextAroundAnEdit) {
  using session::FoundState;
  auto known = [](int64_t line, int64_t ch, std::string text, std::string path = "/w/a.py") {
    // Len is the byte size of text; every text here is ASCII, so bytes equal UTF-16 units.
    session::SearchHit h{path, line, ch, "p", static_cast<int64_t>(text.size())};
    h.State = FoundState::kKnown;
    h.Found = std::move(text);
    return h;
  };
  struct Row {
    const char* name;
    session::SearchHit hit;
    protocol::TextRange range;
    std::string text;
    int64_t want_line, want_char;
    FoundState want_state;
  };
  const Row rows[] = {
      {"an import block above moves it down", known(0, 4, "helper"), {0, 0, 0, 0}, "import json\n\n", 2, 4,
       FoundState::kKnown},
      {"an insert at its own start moves it", known(1, 4, "helper"), {1, 4, 1, 4}, "xy", 1, 6, FoundState::kKnown},
      {"an insert at its end leaves it", known(1, 4, "helper"), {1, 10, 1, 10}, "xy", 1, 4, FoundState::kKnown},
      {"a delete before it on its line", known(0, 16, "tax"), {0, 8, 0, 13}, "", 0, 11, FoundState::kKnown},
      {"lines joined above it", known(3, 2, "x"), {1, 3, 2, 0}, "", 2, 2, FoundState::kKnown},
      {"a multi-line replacement ending on its line", known(2, 6, "x"), {1, 0, 2, 4}, "a\nbc", 2, 4,
       FoundState::kKnown},
      {"its own text deleted: gone", known(0, 8, "price"), {0, 8, 0, 13}, "", 0, 8, FoundState::kDeleted},
      {"a wider delete holding its text: gone", known(0, 8, "price"), {0, 8, 0, 16}, "", 0, 8, FoundState::kDeleted},
      {"a deleted block of lines around it: gone", known(2, 4, "price"), {1, 0, 4, 0}, "", 2, 4,
       FoundState::kDeleted},
      {"a wider replacement holding it: left for the check", known(0, 8, "price"), {0, 0, 0, 16}, "x", 0, 8,
       FoundState::kKnown},
      {"overlapped otherwise: left for the check", known(0, 8, "price"), {0, 10, 0, 20}, "", 0, 8, FoundState::kKnown},
      {"after the range, in another file", known(5, 0, "x", "/w/b.py"), {0, 0, 0, 0}, "import os\n", 5, 0,
       FoundState::kKnown},
      {"the same file named another way", known(5, 0, "x", " /W/./a.py "), {0, 0, 0, 0}, "import os\n", 6, 0,
       FoundState::kKnown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<session::SearchHit> hits = {row.hit};
    // Every edit names /w/a.py; the rows vary the hit's path instead.
    session::FollowHostEdit(hits, "/w/a.py", row.range, row.text);
    EXPECT_EQ(hits[0].Line, row.want_line);
    EXPECT_EQ(hits[0].Character, row.want_char);
    EXPECT_EQ(hits[0].State, row.want_state);
  }
}

}  // namespace session
