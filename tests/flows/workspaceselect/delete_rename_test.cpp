// Delete at the selection, symbol or active hit; rename at the active hit; the spoken new name.
#include "flows/workspaceselect/delete_rename.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flows/workspaceselect/turn_fixture.h"
#include "support/fake_host.h"
#include "support/json/json.h"
#include "support/text/text.h"
#include "support/paths/paths.h"

namespace workspaceselect {
namespace {

using protocol::TextRange;
using wstest::FlatReply;
using wstest::RunTurn;

// Line 2..4 is f; "needle" sits on line 6 at UTF-16 column 7, byte 9 (after two two-byte characters).
const std::string kFile =
    "package m\n"
    "\n"
    "func f() {\n"
    "\treturn\n"
    "}\n"
    "\n"
    "// \xC3\xA9t\xC3\xA9 needle here\n";
constexpr char kPath[] = "/w/m.go";
constexpr char kWholeFileFailure[] =
    "delete: select text, a symbol, or a search hit \xE2\x80\x94 whole-file delete is not allowed";
constexpr char kSymbolSha[] = "2ad9ac302f87258fcca32aadb9b6c00f3e92a1f47f9f908f256d433e53807cd4";
constexpr char kNeedleSha[] = "09881f6ed93360a2f6ad81f435a8ca51ca4575d0f954f197ff8f7d16c6565562";

protocol::HostDocumentSymbol FuncSymbol() {
  protocol::HostDocumentSymbol f;
  f.name = "f";
  f.kind = "function";
  f.range = TextRange{2, 0, 4, 1};
  f.selectionRange = TextRange{2, 5, 2, 6};
  return f;
}

class DeleteRenameTest : public ::testing::Test {
 public:  // the table rows' setup lambdas reach the members through the fixture reference
  DeleteRenameTest() {
    deps.Host = &host;
    deps.NewBatchID = [] { return std::string("core-3"); };
    host.SetFile(kPath, kFile);
  }

  // The default active file is kPath padded with spaces, so every turn checks that the handlers
  // trim it before reading or comparing it; the wire test shows the padded form is still echoed as
  // activeFile.
  protocol::VoiceTranscriptParams Params(const std::string& active = std::string(" ") + kPath + " ") {
    protocol::VoiceTranscriptParams p;
    p.activeFile = active;
    return p;
  }

  // The stored hit on "needle": UTF-16 column 7 (the two e-acute count one each), length 6.
  void HitOnNeedle(const std::string& path = kPath) {
    vs.SearchResults = {session::SearchHit{"/w/other.go", 0, 0, "x", 1}, session::SearchHit{path, 6, 7, "needle", 6}};
    vs.ActiveSearchIndex = 1;
  }

  // The one delete action sent, or nullopt.
  std::optional<protocol::EditAction> SentDelete() {
    // ApplyRequests accumulates over every turn on this host, so the last request is the one the
    // latest turn sent.
    const auto requests = host.ApplyRequests();
    if (requests.empty()) return std::nullopt;
    // Expects one edit directive holding the delete as its first action; at() throws if the
    // request has a different shape.
    return requests.back().directives->at(0).editDirective->actions->at(0);
  }

  testsupport::FakeHost host;
  wstest::Deps deps;
  session::VoiceSession vs;
};

// ---- Delete ----

TEST_F(DeleteRenameTest, DeleteTargets) {
  // One delete scenario: a setup that changes the fixture and params, and the range and hash the
  // action must carry. A missing range means the turn must refuse with kWholeFileFailure and send
  // nothing.
  struct Row {
    const char* name;
    std::function<void(DeleteRenameTest&, protocol::VoiceTranscriptParams&)> setup;
    std::optional<TextRange> want_range;  // nullopt: the whole-file failure
    std::string want_sha;
  };
  const TextRange symbol{2, 0, 4, 1};
  // The needle hit's start 6,7 plus its length 6 gives end column 13.
  const TextRange needle{6, 7, 6, 13};
  const std::vector<Row> rows = {
      {"empty selection, cursor in a function: the symbol",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams& p) {
         p.activeSelection = TextRange{3, 1, 3, 1};
         p.cursorPosition = protocol::TextPosition{3, 1};
         p.activeFileSymbols = {FuncSymbol()};
         t.HitOnNeedle();
       },
       symbol, kSymbolSha},
      {"cursor outside every symbol, hit in this file: the hit",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams& p) {
         p.cursorPosition = protocol::TextPosition{0, 0};
         p.activeFileSymbols = {FuncSymbol()};
         t.HitOnNeedle();
       },
       needle, kNeedleSha},
      {"hit path differs in case and by a trailing separator",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams&) { t.HitOnNeedle("  /W/M.go/ "); }, needle,
       kNeedleSha},
      {"selection of the whole text: the hit instead",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams& p) {
         // A selection from 0,0 to 7,0 spans all seven newline-ended lines, which is the whole
         // text. It is passed over in favour of the hit, not deleted.
         p.activeSelection = TextRange{0, 0, 7, 0};
         t.HitOnNeedle();
       },
       needle, kNeedleSha},
      {"hit in another file", [](DeleteRenameTest& t, protocol::VoiceTranscriptParams&) { t.HitOnNeedle("/w/n.go"); },
       std::nullopt, ""},
      {"blank hit path names no file",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams&) { t.HitOnNeedle("  "); }, std::nullopt, ""},
      {"no hits", [](DeleteRenameTest&, protocol::VoiceTranscriptParams&) {}, std::nullopt, ""},
      {"selection of the whole text and no hit",
       [](DeleteRenameTest&, protocol::VoiceTranscriptParams& p) { p.activeSelection = TextRange{0, 0, 7, 0}; },
       std::nullopt, ""},
      {"active index outside the hits",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams&) {
         // Only indexes 0 and 1 exist, so index 2 leaves no active hit and the turn falls to the
         // whole-file refusal.
         t.HitOnNeedle();
         t.vs.ActiveSearchIndex = 2;
       },
       std::nullopt, ""},
      {"hit beyond its line is no target",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams&) {
         t.HitOnNeedle();
         t.vs.SearchResults[1].Character = 99;
       },
       std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from an empty session, so hits or state set by one row cannot leak into the
    // next.
    vs = session::VoiceSession{};
    // The host persists across rows, so the count of requests before the turn is what "sent
    // nothing" and "sent one" are measured against.
    const size_t before = host.ApplyRequests().size();
    protocol::VoiceTranscriptParams p = Params();
    r.setup(*this, p);
    // The utterance is not used to pick a delete target, so any text will do.
    FlatReply got = RunTurn(HandleDelete, &deps, p, &vs, "ignored");
    if (!r.want_range) {
      // Refusals carry only the failure text; the completion stays default-constructed.
      EXPECT_EQ(got.failure, kWholeFileFailure);
      EXPECT_EQ(got.completion, protocol::VoiceTranscriptCompletion{});
      EXPECT_EQ(host.ApplyRequests().size(), before);
      continue;
    }
    ASSERT_EQ(got.failure, "");
    // A successful delete reports "deleted selection" whichever target was chosen: selection,
    // symbol or hit.
    EXPECT_EQ(got.completion, (protocol::VoiceTranscriptCompletion{
                                  .success = true, .summary = "deleted selection", .uiDisposition = "hidden"}));
    ASSERT_EQ(host.ApplyRequests().size(), before + 1);
    auto action = SentDelete();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->range, r.want_range);
    EXPECT_EQ(action->expectedSha256, r.want_sha);
  }
}

// Deleting an explicit selection over "needle" must produce this exact JSON. The OnApply hook
// snapshots the session while the send is in flight, to show that the pending batch is recorded
// during the send and cleared afterwards.
TEST_F(DeleteRenameTest, DeleteWire) {
  protocol::VoiceTranscriptParams p = Params();
  p.activeSelection = TextRange{6, 7, 6, 13};
  std::optional<session::DirectiveApplyBatch> pending;
  host.OnApply([&](const protocol::HostApplyParams&) { pending = vs.PendingDirectiveApply; });
  ASSERT_EQ(RunTurn(HandleDelete, &deps, p, &vs, "").failure, "");
  ASSERT_EQ(host.ApplyRequests().size(), 1u);
  // activeFile echoes the untrimmed param, while the action's path is the trimmed one. The batch
  // ID "core-3" is used both as applyBatchId and inside editId.
  EXPECT_EQ(json::ToString(host.ApplyRequests()[0]),
            R"({"applyBatchId":"core-3","activeFile":" /w/m.go ","directives":[{"kind":"edit","editDirective":)"
            R"({"kind":"success","actions":[{"kind":"replace_range","path":"/w/m.go","editId":"parlix-delete-core-3",)"
            R"("range":{"startLine":6,"startChar":7,"endLine":6,"endChar":13},)"
            R"("expectedSha256":"09881f6ed93360a2f6ad81f435a8ca51ca4575d0f954f197ff8f7d16c6565562"}]}}]})");
  // The file is read once, by its trimmed path, to check the range and hash the bytes being
  // deleted.
  EXPECT_EQ(host.ReadRequests(), std::vector<std::string>{kPath});
  ASSERT_TRUE(pending);
  // The pending batch records the batch ID and a count of one directive.
  EXPECT_EQ(*pending, (session::DirectiveApplyBatch{"core-3", 1}));
  EXPECT_FALSE(vs.PendingDirectiveApply);
}

// Each row breaks a single precondition, in the order the handler checks them: active file, host,
// file read, range order, batch IDs, then the send. Every failure must leave the completion empty
// and nothing pending.
TEST_F(DeleteRenameTest, DeleteFailuresInOrder) {
  struct Row {
    const char* name;
    std::function<void(DeleteRenameTest&, protocol::VoiceTranscriptParams&)> setup;
    std::string want;
  };
  // A valid target, so the rows that use it get past the range check to the batch-ID and send
  // steps.
  auto select_needle = [](DeleteRenameTest&, protocol::VoiceTranscriptParams& p) {
    p.activeSelection = TextRange{6, 7, 6, 13};
  };
  const std::vector<Row> rows = {
      {"no active file", [](DeleteRenameTest&, protocol::VoiceTranscriptParams& p) { p.activeFile = " "; },
       "Open a file in the editor first. Delete removes text or a target in the active file."},
      {"no host",
       [](DeleteRenameTest& t, protocol::VoiceTranscriptParams&) { t.deps.Host = nullptr; },
       "extension host not configured"},
      {"read fails", [](DeleteRenameTest&, protocol::VoiceTranscriptParams& p) { p.activeFile = "/w/gone.go"; },
       "read file: -32000: file not found: /w/gone.go"},
      {"one-line selection end before start",
       [](DeleteRenameTest&, protocol::VoiceTranscriptParams& p) { p.activeSelection = TextRange{6, 13, 6, 7}; },
       "delete: invalid target range"},
      {"no batch ids",
       [&](DeleteRenameTest& t, protocol::VoiceTranscriptParams& p) {
         select_needle(t, p);
         t.deps.NewBatchID = nullptr;
       },
       "host apply client not configured"},
      {"send fails",
       [&](DeleteRenameTest& t, protocol::VoiceTranscriptParams& p) {
         select_needle(t, p);
         t.host.PushApplyError("broken pipe");
       },
       "host.applyDirectives failed: broken pipe"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows null out Host or NewBatchID, so both are restored before each row runs.
    deps.Host = &host;
    deps.NewBatchID = [] { return std::string("core-3"); };
    protocol::VoiceTranscriptParams p = Params();
    r.setup(*this, p);
    FlatReply got = RunTurn(HandleDelete, &deps, p, &vs, "");
    EXPECT_EQ(got.failure, r.want);
    EXPECT_EQ(got.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_FALSE(vs.PendingDirectiveApply);
  }
  // A null deps pointer gives the same failure as a null host.
  EXPECT_EQ(RunTurn(HandleDelete, nullptr, Params(), &vs, "").failure, "extension host not configured");

  // A report that fails the check.
  protocol::VoiceTranscriptParams p = Params();
  select_needle(*this, p);
  // The send succeeds but the host reports the batch as "failed". The turn must still fail, with a
  // "host apply failed: " prefix, and clear the pending batch.
  host.PushApplyStatuses({"failed"});
  FlatReply got = RunTurn(HandleDelete, &deps, p, &vs, "");
  EXPECT_TRUE(text::HasPrefix(got.failure, "host apply failed: ")) << got.failure;
  EXPECT_FALSE(vs.PendingDirectiveApply);
}

// Files and numbers as a host may send them: the hit or range is refused where it does not fit the
// text, and what is deleted is guarded by the hash of the exact bytes it holds.
TEST_F(DeleteRenameTest, OddFilesAndHostNumbers) {
  // kMax probes line, column and length arithmetic. A line or column plus a length that overflows
  // must be refused, not wrapped into a valid-looking range.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Row {
    const char* name;
    std::string file;
    // The only entry in SearchResults, made active at index 0.
    session::SearchHit hit;  // the active hit
    // Optional extra setup of the params; null for most rows.
    std::function<void(protocol::VoiceTranscriptParams&)> setup;
    std::string want_failure;
    TextRange want_range;
    std::string want_sha;
  };
  // An invalid target range is reported when a chosen target does not fit the text. The whole-file
  // failure means no target was found at all. For the CRLF row, a 2-unit hit from 0,2 ends at 1,0,
  // so both break bytes are hashed.
  const std::vector<Row> rows = {
      // The hit runs into the absent line break after the text: an end one line past the file.
      {"empty file", "", {kPath, 0, 0, "", 1}, nullptr, "delete: invalid target range", {}, ""},
      {"empty file without hits", "", {"/w/other.go", 0, 0, "", 1}, nullptr, kWholeFileFailure, {}, ""},
      {"hit through a CRLF line break", "ab\r\ncd", {kPath, 0, 2, "", 2}, nullptr, "", {0, 2, 1, 0},
       "7eb70257593da06f682a3ddda54a9d260d4fc514f645237f5ca74b08f8da61a6"},
      {"hit on invalid UTF-8 bytes", "x\xFF\xFEy", {kPath, 0, 1, "", 2}, nullptr, "", {0, 1, 0, 3},
       "b3d510ef04275ca8e698e5b3cbb0ece3949ef9252f0cdc839e9ee347409a2209"},
      {"hit at an extreme column", "abc", {kPath, 0, kMax, "", 1}, nullptr, kWholeFileFailure, {}, ""},
      {"hit of extreme length", "abc\ndef", {kPath, 0, 1, "", kMax}, nullptr, kWholeFileFailure, {}, ""},
      {"hit on an extreme line", "abc", {kPath, kMax, 0, "", 1}, nullptr, kWholeFileFailure, {}, ""},
      {"host symbol beyond the text", "abc\n", {kPath, 0, 0, "", 1},
       [](protocol::VoiceTranscriptParams& p) {
         // The cursor at 0,1 lies inside the huge symbol, so the symbol is chosen over the hit.
         // Its end beyond the text then gives "invalid target range" with no fallback to the hit.
         p.cursorPosition = protocol::TextPosition{0, 1};
         protocol::HostDocumentSymbol s;
         s.name = "huge";
         s.range = TextRange{0, 0, kMax, kMax};
         p.activeFileSymbols = {s};
       },
       "delete: invalid target range", {}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Replaces the host's text for this row; the fixture's kFile is not restored afterwards.
    host.SetFile(kPath, r.file);
    vs = session::VoiceSession{};
    vs.SearchResults = {r.hit};
    vs.ActiveSearchIndex = 0;
    protocol::VoiceTranscriptParams p = Params();
    if (r.setup) r.setup(p);
    const size_t before = host.ApplyRequests().size();
    FlatReply got = RunTurn(HandleDelete, &deps, p, &vs, "");
    EXPECT_EQ(got.failure, r.want_failure);
    // A refused row must not reach the host's apply at all.
    if (!r.want_failure.empty()) {
      EXPECT_EQ(host.ApplyRequests().size(), before);
      continue;
    }
    ASSERT_EQ(host.ApplyRequests().size(), before + 1);
    auto action = SentDelete();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->range, r.want_range);
    EXPECT_EQ(action->expectedSha256, r.want_sha);
  }
}

// SameFileFold trims, folds case, drops a trailing separator and resolves "." and ".." segments.
// Empty or blank paths never match, not even each other.
TEST(PathsMatchForFlow, Table) {
  struct Row {
    const char* a;
    const char* b;
    bool want;
  };
  const std::vector<Row> rows = {
      {"/w/m.go", "/w/m.go", true},   {" /W/M.GO ", "/w/m.go", true}, {"/w/m.go/", "/w/m.go", true},
      {"/w/./x/../m.go", "/w/m.go", true}, {"", "", false},         {"  ", "/w/m.go", false},
      {"/w/m.go", "/w/n.go", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    EXPECT_EQ(paths::SameFileFold(r.a, r.b), r.want);
  }
}

// ---- Rename ----

TEST(ParseSpokenRenameNewName, Table) {
  struct Row {
    const char* utterance;
    std::optional<std::string> want;
  };
  // The rows show: the last " to " counts, matched case-insensitively. Quotes and backticks around
  // the name are stripped. Several words, a tab inside, an empty name or a missing " to " give
  // nothing. A trailing period is kept on "bar." but dropped after the dotted "pkg.bar.".
  const std::vector<Row> rows = {
      {"rename fooBar to bazQux", "bazQux"},
      {"Rename a to b to c", "c"},
      {"RENAME x TO Y", "Y"},
      {"rename x to \"quoted\"", "quoted"},
      {"rename x to `ticks`", "ticks"},
      {"rename x to '\"mixed`'", "mixed"},
      {"rename x to new name", std::nullopt},
      {"rename x into y", std::nullopt},
      {"rename x to \"\"", std::nullopt},
      {"rename x to", std::nullopt},
      {"call x to y", std::nullopt},
      {"rename x to a\tb", std::nullopt},
      {"rename foo to bar.", "bar."},
      {"rename foo to pkg.bar.", "pkg.bar"},
      {"please renamed it to   value  ", "value"},
      // U+023A lower-cases to a three-byte character: positions must index the utterance as spoken.
      {"\xC8\xBA\xC8\xBA\xC8\xBA rename foo to Bar", "Bar"},
      {"rename \xC8\xBA to \xC8\xBA\xC8\xBA", "\xC8\xBA\xC8\xBA"},
      // The " to " of a position counted from the end is no new name.
      {"rename the second to last", std::nullopt},
      {"rename the third to last one", std::nullopt},
      {"rename the second to last one to total", "total"},
      {"rename x to the second to last", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.utterance);
    EXPECT_EQ(ParseSpokenRenameNewName(r.utterance), r.want);
  }
}

// The hit's path is padded and the active file is a different file. Rename still targets the
// trimmed hit path and sends the stored 6,7 as given, the UTF-16 column, not byte offset 9.
TEST_F(DeleteRenameTest, RenameSendsTheStoredPosition) {
  // Non-ASCII text before the hit: the stored column is sent unchanged.
  vs.SearchResults = {session::SearchHit{"  /w/m.go ", 6, 7, "needle", 6}};
  vs.ActiveSearchIndex = 0;
  std::optional<session::DirectiveApplyBatch> pending;
  host.OnApply([&](const protocol::HostApplyParams&) { pending = vs.PendingDirectiveApply; });
  // The utterance is trimmed, and the name "haystack." keeps its trailing period, matching the
  // "bar." parse row.
  FlatReply got = RunTurn(HandleRename, &deps, Params("  /w/other.go"), &vs, "  rename needle to haystack.  ");
  ASSERT_EQ(got.failure, "");
  EXPECT_EQ(got.completion, (protocol::VoiceTranscriptCompletion{
                                .success = true, .summary = "renamed symbol to haystack.", .uiDisposition = "hidden"}));
  // Rename only sends a directive; unlike delete, it never reads the file.
  EXPECT_EQ(host.Methods(), std::vector<std::string>{"host.applyDirectives"});  // no file read
  ASSERT_EQ(host.ApplyRequests().size(), 1u);
  EXPECT_EQ(json::ToString(host.ApplyRequests()[0]),
            R"({"applyBatchId":"core-3","activeFile":"  /w/other.go","directives":[{"kind":"rename",)"
            R"("renameDirective":{"path":"/w/m.go","position":{"line":6,"character":7},"newName":"haystack."}}]})");
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (session::DirectiveApplyBatch{"core-3", 1}));
  EXPECT_FALSE(vs.PendingDirectiveApply);
}

// Each row breaks one check. The host and batch-ID client are checked first, then hits, active
// index, the spoken name and the hit path, and the send last.
TEST_F(DeleteRenameTest, RenameFailuresInOrder) {
  struct Row {
    const char* name;
    std::function<void(DeleteRenameTest&)> setup;
    std::string utterance;
    std::string want;
  };
  // One valid hit at index 0, so rows that use it get past the hit checks.
  auto hits = [](DeleteRenameTest& t) {
    t.vs.SearchResults = {session::SearchHit{kPath, 1, 2, "p", 3}};
    t.vs.ActiveSearchIndex = 0;
  };
  const std::vector<Row> rows = {
      {"no host apply",
       [&](DeleteRenameTest& t) {
         hits(t);
         t.deps.Host = nullptr;
       },
       "rename a to b", "rename: host apply client not configured"},
      {"no batch ids",
       [&](DeleteRenameTest& t) {
         hits(t);
         t.deps.NewBatchID = nullptr;
       },
       "rename a to b", "rename: host apply client not configured"},
      {"no hits", [](DeleteRenameTest&) {}, "rename a to b", "rename: no search results"},
      {"active index past the hits",
       [&](DeleteRenameTest& t) {
         hits(t);
         t.vs.ActiveSearchIndex = 1;
       },
       "rename a to b", "rename: invalid active hit"},
      {"negative active index",
       [&](DeleteRenameTest& t) {
         hits(t);
         // Negative indexes are refused just as ones past the end are.
         t.vs.ActiveSearchIndex = -1;
       },
       "rename a to b", "rename: invalid active hit"},
      {"no new name", hits, "rename a into b",
       "rename: use \"rename \xE2\x80\xA6 to <newName>\" (single identifier)"},
      {"blank hit path",
       [&](DeleteRenameTest& t) {
         hits(t);
         t.vs.SearchResults[0].Path = " ";
       },
       "rename a to b", "rename: empty hit path"},
      {"send fails",
       [&](DeleteRenameTest& t) {
         hits(t);
         t.host.PushApplyError("closed");
       },
       "rename a to b", "host.applyDirectives failed: closed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The session, host and batch IDs are all reset because the setups change them.
    vs = session::VoiceSession{};
    deps.Host = &host;
    deps.NewBatchID = [] { return std::string("core-3"); };
    r.setup(*this);
    FlatReply got = RunTurn(HandleRename, &deps, Params(), &vs, r.utterance);
    EXPECT_EQ(got.failure, r.want);
    EXPECT_EQ(got.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_FALSE(vs.PendingDirectiveApply);
  }
  EXPECT_EQ(RunTurn(HandleRename, nullptr, Params(), &vs, "rename a to b").failure,
            "rename: host apply client not configured");
  // No rename turn, failed or not, read a file.
  EXPECT_TRUE(host.ReadRequests().empty());
}

// ---- Acting on a hit only while it is what was found ----

// The active hit on "needle" with what it covered when found; the file at kPath holds
// "needle" there. Delete and rename act only while it still does, and a hit the daemon deleted
// is gone: both send nothing then.
TEST_F(DeleteRenameTest, ActsOnlyWhileTheHitHoldsWhatWasFound) {
  // Found is the text the hit covered when found. With kKnown it is compared to the file now.
  // kDeleted means a delete already removed it. kUnknown skips the comparison.
  struct Row {
    const char* name;
    session::FoundState state;
    std::string found;
    bool delete_sent;
    std::string delete_failure;  // empty: success
    std::string delete_summary;
    bool rename_sent;
    std::string rename_failure;
  };
  // With kDeleted, delete does not fail: it succeeds with this summary and sends nothing. Rename
  // fails with kRenameHitDeleted instead.
  const std::string deleted(kHitAlreadyDeleted);
  const Row rows[] = {
      {"still holds it", session::FoundState::kKnown, "needle", true, "", "deleted selection", true, ""},
      {"changed since", session::FoundState::kKnown, "needlE", false, std::string(kDeleteHitChanged), "", false,
       std::string(kRenameHitChanged)},
      {"deleted by the daemon", session::FoundState::kDeleted, "", false, "", deleted, false,
       std::string(kRenameHitDeleted)},
      {"never known: acted on unchecked", session::FoundState::kUnknown, "", true, "", "deleted selection", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each state is run through both delete and rename on the same session object.
    for (const bool is_delete : {true, false}) {
      SCOPED_TRACE(is_delete ? "delete" : "rename");
      // A new host for each run, so "sent" means this turn alone sent something.
      testsupport::FakeHost fresh;
      fresh.SetFile(kPath, kFile);
      deps.Host = &fresh;
      // Rebuilds the hits each run, so a kDeleted state set by the delete run does not carry into
      // the rename run.
      HitOnNeedle();
      vs.SearchResults[1].State = row.state;
      // "needlE" differs from the file's "needle" by case only, which is enough to refuse.
      vs.SearchResults[1].Found = row.found;
      FlatReply got = is_delete ? RunTurn(HandleDelete, &deps, Params(), &vs, "delete that")
                                : RunTurn(HandleRename, &deps, Params(), &vs, "rename that to haystack");
      const bool sent = !fresh.ApplyRequests().empty();
      EXPECT_EQ(sent, is_delete ? row.delete_sent : row.rename_sent);
      EXPECT_EQ(got.failure, is_delete ? row.delete_failure : row.rename_failure);
      if (is_delete && row.delete_failure.empty()) {
        EXPECT_EQ(got.completion.summary, row.delete_summary);
      }
      // A delete at the hit leaves it gone; a refused turn leaves it as it was.
      const session::FoundState after = vs.SearchResults[1].State;
      // A delete that was sent marks the hit kDeleted. Refused turns, renames and the
      // daemon-deleted case leave the state unchanged.
      if (is_delete && row.delete_sent) {
        EXPECT_EQ(after, session::FoundState::kDeleted);
      } else {
        EXPECT_EQ(after, row.state);
      }
    }
  }
  // Points deps back at the fixture host, since fresh is destroyed at the end of each inner
  // iteration.
  deps.Host = &host;
}

}  // namespace
}  // namespace workspaceselect
