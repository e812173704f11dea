// Finding a create's block again after the host applied it, and the reveal and one-hit result
// that follow: the byte-level search (prediction, fallbacks, line endings), the conversion to
// lines and UTF-16 columns, and the completion, with the host editing a real text.
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/global/fakes.h"
#include "flows/workspaceselect/create.h"
#include "flows/workspaceselect/create_fixture.h"
#include "flows/workspaceselect/internal.h"
#include "flows/workspaceselect/turn_fixture.h"
#include "support/json/json.h"
#include "support/text/text.h"

namespace workspaceselect {
namespace {

using wstest::RunTurn;

std::string PlanReply(std::string placement, int64_t line, std::string new_text,
                      std::vector<std::string> imports = {}) {
  json::Array lines;
  // The import lines are moved into a JSON array, so "importLines" is always present, and is empty
  // when no imports are given.
  for (auto& l : imports) lines.emplace_back(std::move(l));
  json::Object o{{"placement", std::move(placement)},
                 {"line", line},
                 {"newText", std::move(new_text)},
                 {"importLines", std::move(lines)}};
  return json::ToString(json::Value(std::move(o)));
}

// Only activeFile is set; every other request field keeps its default, so the handler sees no
// request symbols unless a test adds them.
protocol::VoiceTranscriptParams Params(std::string active_file) {
  protocol::VoiceTranscriptParams p;
  p.activeFile = std::move(active_file);
  return p;
}

// The one range is passed for both range fields, so these symbols have matching outer and
// selection ranges.
protocol::HostDocumentSymbol Sym(std::string name, std::string kind, protocol::TextRange range) {
  return protocol::HostDocumentSymbol{std::move(name), std::move(kind), range, range};
}

// The select_range target of a reveal batch.
protocol::SelectRangeTarget Selection(const protocol::HostApplyParams& p) {
  // Relies on the reveal batch layout: open_file is directive 0 and select_range is directive 1,
  // as FreshSymbolsGivePreviewAndSelection checks. Any other batch throws from at() or reads an
  // empty optional.
  return p.directives->at(1).navigationDirective->action->selectRange->target;
}

// ---- Text helpers ----

TEST(CreateLocateTest, NormalizeEOL) {
  // Each row pairs an input with its normalised form. CR LF and a lone CR both become one LF.
  struct Row {
    std::string in, want;
  };
  // "a\r\r\nb" is a lone CR followed by a CR LF, so it becomes two LFs. "a\n\rb" is an LF followed
  // by a lone CR, which also becomes two LFs.
  const Row rows[] = {{"", ""},           {"a\r\nb", "a\nb"},   {"a\rb", "a\nb"},     {"a\r\r\nb", "a\n\nb"},
                      {"\r\n\r\n", "\n\n"}, {"a\n\rb", "a\n\nb"}, {"end\r", "end\n"}, {"none", "none"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.in));
    EXPECT_EQ(internal::normalizeEOL(row.in), row.want);
    // Normalising a second time must change nothing, so output that is already normalised is a
    // fixed point.
    EXPECT_EQ(internal::normalizeEOL(internal::normalizeEOL(row.in)), row.want);
  }
}

TEST(CreateLocateTest, ByteOffsetAtLineChar) {
  const std::string t = "ab\n\xf0\x9f\x98\x80x\n\xc3\xa9";  // "ab", "😀x", "é"
  struct Row {
    const char* name;
    int64_t line, col, want;
  };
  // Positions are clamped, not rejected. A line below 0 becomes 0, a column past the line end
  // stops at the line's LF, and a line past the last gives the text end. Column 1 falls between
  // the two surrogate units and maps back to the character's first byte, 3. The extreme int64
  // values check that clamping never overflows.
  const Row rows[] = {
      {"start", 0, 0, 0},
      {"negative line counts as 0", -3, 1, 1},
      {"end of first line", 0, 2, 2},
      {"column cut to the line", 0, 9, 2},
      {"second line start", 1, 0, 3},
      {"after the surrogate pair", 1, 2, 7},
      {"inside the surrogate pair", 1, 1, 3},
      {"end of second line", 1, 3, 8},
      {"last line end", 2, 1, 11},
      {"negative column", 2, -1, 9},
      {"beyond the lines", 3, 0, 11},
      {"largest line", INT64_MAX, INT64_MAX, 11},
      {"smallest line and column", INT64_MIN, INT64_MIN, 0},
      {"largest column", 1, INT64_MAX, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::ByteOffsetAtLineChar(t, row.line, row.col), row.want);
  }
}

// The reverse conversion. Indexes are clamped, so anything below 0 is the origin and anything past
// 11 is the end, (2, 1).
TEST(CreateLocateTest, LineCharFromByteIndex) {
  const std::string t = "ab\n\xf0\x9f\x98\x80x\n\xc3\xa9";
  struct Row {
    int64_t i;
    internal::lineChar want;
  };
  const Row rows[] = {{-5, {0, 0}}, {0, {0, 0}}, {2, {0, 2}},  {3, {1, 0}},  {7, {1, 2}},
                      {8, {1, 3}},  {9, {2, 0}}, {11, {2, 1}}, {99, {2, 1}},
                      {INT64_MIN, {0, 0}}, {INT64_MAX, {2, 1}},
                      // Inside a character: its leading bytes count one each.
                      {5, {1, 2}}};
  // For the inside row, index 5 has two bytes of the four-byte character before it. Each byte
  // counts one unit, so the column is 2.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.i);
    EXPECT_EQ(internal::lineCharUTF16FromByteIndex(t, row.i), row.want);
  }
}

// ---- Locating the block where the batch put it ----

TEST(CreateLocateTest, BlockIsLookedForWhereItWasPlanned) {
  // Each row is one call to locatePlannedCore. The result is an offset in the normalised re-read
  // text, or nullopt when no place can be trusted to hold the new block.
  struct Row {
    const char* name;
    std::string read;     // the file as read
    std::string planned;  // as the batch leaves it
    size_t core_at;       // the block's offset in planned
    std::string reread;   // the file after the batch
    std::string core;
    bool appended;
    std::optional<int64_t> want;  // an offset in the normalised re-read text
  };
  // A copy that already stood in the file as read is never accepted. In "rewritten around it", the
  // normalised re-read "f();\na\nf();\nb\n" holds f(); at 0 and at 7, and 7 wins. In "appended and
  // reformatted", "class A:\n" (9 bytes) plus "\tx = 1\n" (7 bytes) puts the tab at 16, so the
  // answer 17 is where "def" starts.
  const Row rows[] = {
      {"applied as planned", "a\nb\n", "a\nX\nb\n", 2, "a\nX\nb\n", "X", false, 2},
      {"line endings rewritten", "a\r\nb\r\n", "a\r\nX\nb\r\n", 3, "a\r\nX\r\nb\r\n", "X", false, 2},
      {"rewritten around it, an identical block earlier in the file", "f();\r\na\r\nb  \r\n",
       "f();\r\na\r\nf();\nb  \r\n", 9, "f();\r\na\r\nf();\r\nb\r\n", "f();", false, 7},
      {"imports organised above it: found from the end", "import b\nimport a\nX\nz\n",
       "import b\nimport a\nimport c\nX\nX\nz\n", 27, "import a\nimport b\nimport c\nX\nX\nz\n", "X", false, 27},
      {"the user typed below it: found from the start", "a\nX\nb\n", "a\nX\nX\nb\n", 4, "a\nX\nX\nb\ntyped\n", "X",
       false, 4},
      {"an import block above it and an older copy above that", "X\na\n", "import os\nX\na\nX\n", 14,
       "import os\nX\na\nX\n", "X", false, 14},
      {"not where it was planned and the file held a copy: none", "X\na\nb\n", "X\na\nY\nb\n", 4, "X\na\nb\n", "Y",
       false, std::nullopt},
      {"an older copy right after the planned place is not it", "a\nf()\n", "a\nf()\nf()\n", 2, "zz\na\nf()\nyy\n",
       "f()", false, std::nullopt},
      {"moved on both sides, the file held no copy: the copy found", "a\nb\n", "a\nX\nb\n", 2, "# top\na\nX\nb\n# end\n",
       "X", false, 8},
      {"appended: the last copy", "X\na\n", "X\na\nX\n", 4, "X\na\n\nX\n", "X", true, 5},
      {"appended and reformatted: the last line holding its first line", "class A:\n    x = 1\n",
       "class A:\n    x = 1\n    def f(self):\n        pass\n", 19, "class A:\n\tx = 1\n\tdef f(self):\n\t\tpass\n",
       "    def f(self):\n        pass", true, 17},
      {"appended, not found", "a\n", "a\nX\n", 2, "a\n", "X", true, std::nullopt},
      // The file as read, again (a host that said "ok" without the change): what it holds is the
      // user's, never the new block, wherever it stands.
      {"appended, not made: the older copy above is not it", "X\na\n", "X\na\nX\n", 4, "X\na\n", "X", true,
       std::nullopt},
      {"appended, not made: an older line holding its first line is not it", "def f():\n    pass\na\n",
       "def f():\n    pass\na\ndef f():\n    return 1\n", 20, "def f():\n    pass\na\n",
       "def f():\n    return 1", true, std::nullopt},
      {"inserted, not made: the older copy at the planned place is not it", "a\nf()\n", "a\nf()\nf()\n", 2,
       "a\nf()\n", "f()", false, std::nullopt},
      {"inserted, not made: the older copy below the planned place is not it", "a\nb\nf()\n", "a\nb\nf()\nf()\n",
       4, "a\nb\nf()\n", "f()", false, std::nullopt},
      {"empty block", "a\n", "a\n\n", 2, "a\n\n", "", false, std::nullopt},
      {"planned offset beyond the planned text", "a", "a", 99, "a", "a", false, std::nullopt},
      {"re-read text shorter than what follows the block", "abcdef\n", "abcdefX\n", 6, "X\n", "X", false, 0},
  };
  // In the last row the re-read text is shorter than what followed the block in the plan. The
  // answer is still a bounded offset, 0, with no out-of-range read.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::locatePlannedCore(row.read, row.planned, row.core_at, row.reread, row.core, row.appended),
              row.want);
  }
}

// ---- Whether the file holds a batch's change ----

TEST(CreateLocateTest, PlanOfEditActions) {
  // A zero-width replace_range at (l, c), which is an insert.
  auto insert = [](int64_t l, int64_t c, std::string text) {
    protocol::EditAction a;
    a.kind = protocol::kEditReplaceRange;
    a.range = protocol::TextRange{l, c, l, c};
    a.newText = std::move(text);
    return a;
  };
  protocol::EditAction append;
  append.kind = protocol::kEditAppendToFile;
  append.text = "z\n";
  protocol::EditAction replace = insert(1, 0, "B");
  replace.range = protocol::TextRange{2, 1, 2, 0};  // end before start: taken in order
  // from and to mark the span the last action wrote in plan.text, which here is "B".
  auto plan = internal::planEditActions("a\nb\n", {insert(0, 0, "i\n"), replace});
  EXPECT_EQ(plan.text, "i\na\nB\n");
  EXPECT_EQ(plan.text.substr(plan.from, plan.to - plan.from), "B");
  // "i\na" is 3 bytes when the append arrives, so the planned change starts at 3, where "z\n"
  // goes.
  plan = internal::planEditActions("a", {insert(0, 0, "i\n"), append});
  EXPECT_EQ(plan.text, "i\naz\n");
  EXPECT_EQ(plan.from, 3u);
  plan = internal::planEditActions("a\n", {insert(9, 9, "end")});  // clamped to the end
  EXPECT_EQ(plan.text, "a\nend");
}

TEST(CreateLocateTest, HoldsPlannedChange) {
  struct Row {
    const char* name;
    std::string read;
    std::string planned;
    size_t from, to;
    std::string reread;
    bool want;
  };
  // When the same text already stood where the change goes, a re-read that matches only the old
  // copy does not count as made. With the lines both above and below the change edited, it counts
  // as made only if the change and its neighbouring lines appear together.
  const Row rows[] = {
      {"as planned", "a\nb\n", "a\nX\nb\n", 2, 4, "a\nX\nb\n", true},
      {"as planned, line endings rewritten", "a\r\nb\r\n", "a\r\nX\nb\r\n", 3, 5, "a\r\nX\r\nb\r\n", true},
      {"as read: nothing made", "a\nb\n", "a\nX\nb\n", 2, 4, "a\nb\n", false},
      {"the user typed above it", "a\nb\n", "a\nX\nb\n", 2, 4, "# typed\na\nX\nb\n", true},
      {"the user typed below it", "a\nb\n", "a\nX\nb\n", 2, 4, "a\nX\nb\n# typed\n", true},
      {"the user typed, the change not made", "a\nb\n", "a\nX\nb\n", 2, 4, "# typed\na\nb\n", false},
      {"the same text already stood right there", "a\nX\nb\n", "a\nX\nX\nb\n", 2, 4, "a\nX\nb\n# typed\n", false},
      {"the same text already there, and the change made too", "a\nX\nb\n", "a\nX\nX\nb\n", 2, 4,
       "a\nX\nX\nb\n# typed\n", true},
      // Changed on both sides (imports organised above it, the user typing at the end): the change
      // with the lines around it tells it.
      {"the user typed above and below it", "a\nb\n", "a\nX\nb\n", 2, 4, "# top\na\nX\nb\n# end\n", true},
      {"imports reordered above it, the user typed below it", "import b\nimport a\nx = 1\n",
       "import b\nimport a\nx = 1\ny = 2\n", 24, 30, "import a\nimport b\nx = 1\ny = 2\n# typed\n", true},
      {"typed above and below, the change not made", "a\nb\n", "a\nX\nb\n", 2, 4, "# top\na\nb\n# end\n", false},
      {"typed above and below, the same text already elsewhere", "X\na\nb\n", "X\na\nX\nb\n", 4, 6,
       "# top\nX\na\nb\n# end\n", false},
      {"a deletion as planned", "a\nb\n", "a\n", 2, 2, "a\n", true},
      {"a deletion, then more typed", "a\nb\n", "a\n", 2, 2, "a\nc\n", false},
      {"bounds past the text", "a", "ab", 9, 99, "abc", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::holdsPlannedChange(row.read, internal::plannedText{row.planned, row.from, row.to}, row.reread),
              row.want);
  }
}

// ---- Through the whole handler ----

struct CreateCase {
  std::string file;
  std::string reply;
};

// Installs the scripted model on the editor's deps and runs HandleCreate with a fixed transcript.
// vs may be null, and several tests pass nullptr when the session is irrelevant.
wstest::FlatReply RunCreate(createtest::Editor& ed, flowtest::ScriptedModel& model, session::VoiceSession* vs,
                                const std::string& path) {
  ed.deps.Model = &model;
  return RunTurn(HandleCreate, &ed.deps, Params(path), vs, "add it");
}

// The reveal and completion for a block at (line, column) of path, on a fresh session.
wstest::FlatReply Finish(const wstest::Deps* deps, const std::string& path, int64_t line, int64_t column,
                       std::string_view core, std::string_view summary) {
  // Goes straight to the completion step with no edit batch. A new session is made on every call,
  // so two calls in one test share only the deps and host.
  const protocol::VoiceTranscriptParams p = Params(path);
  session::VoiceSession vs;
  turn::Context t = wstest::Turn(deps, p, vs, "");
  return wstest::Flatten(internal::finishCreateWithWorkspaceSelection(t, path, line, column, core, summary));
}

// Random files (CR LF, lone CR, invalid UTF-8, characters outside the BMP) and random plans,
// applied by the editor and sometimes rewritten: nothing crashes, every success is one hit inside
// the re-read file, and where the host applied the batch as sent the hit is on the new block.
TEST(CreateRevealTest, RandomFilesAndPlans) {
  // File pieces include lone CR, CR LF, bytes that are invalid UTF-8 on their own, and a four-byte
  // character, so line splitting and UTF-16 counting meet every case.
  const std::vector<std::string> pieces = {"a", "b",    "\n",  "\r",   "\r\n",        " ",     "\xc3\xa9",
                                           "\xff", "X()", "\t", "\n\n", "\xf0\x9f\x98\x80", "\xc3", "import q"};
  // The model's reply is JSON, so its newText is always valid UTF-8.
  const std::vector<std::string> block_pieces = {"f()", "\n", "  ", "X()", "\xf0\x9f\x98\x80", "\xc3\xa9", "a"};
  const std::vector<std::string> placements = {"beginning", "end", "before_line", "after_line", "line", " EOF "};
  // A fixed seed makes every iteration repeatable, so a failing SCOPED_TRACE can be rerun.
  std::mt19937 rng(20240611);
  auto pick = [&](const std::vector<std::string>& from, int max_len) {
    std::string out;
    // n ranges from 0 to max_len inclusive, so empty files and empty blocks occur.
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_len + 1));
    for (int i = 0; i < n; ++i) out += from[rng() % from.size()];
    return out;
  };
  int on_block = 0;  // successes checked to land on the block
  for (int iter = 0; iter < 400; ++iter) {
    const std::string file = pick(pieces, 10);
    std::string block = pick(block_pieces, 5);
    // A blank block with no line feed is replaced by g(). Only-whitespace blocks that contain LFs
    // are kept, and they reach the "(added)" path.
    if (text::IsBlank(block) && block.find('\n') == std::string::npos) block = "g()";
    const std::string path = iter % 3 == 0 ? "/w/a.ts" : (iter % 3 == 1 ? "/w/a.py" : "/w/a.txt");
    // nlines counts the file's lines as the handler splits them. line then ranges from 0 to
    // nlines, plus 1 on odd iterations, so some plans point one line past the file.
    const int64_t nlines = static_cast<int64_t>(internal::SplitFileLines(file).size());
    const int64_t line = static_cast<int64_t>(rng() % static_cast<unsigned>(nlines + 1)) + (iter % 2);
    std::vector<std::string> imports;
    // Each import is written in the syntax of the path's language, .py or otherwise.
    if (rng() % 3 == 0) imports.push_back(path == "/w/a.py" ? "import zz" : "import { z } from \"z\";");
    const std::string placement = placements[rng() % placements.size()];
    // About one run in four has the host turn every line ending into CR LF after the edit.
    const bool rewrite = rng() % 4 == 0;
    SCOPED_TRACE(::testing::PrintToString(file) + " " + placement + " " + std::to_string(line) + " " +
                 ::testing::PrintToString(block) + (rewrite ? " rewritten" : ""));

    createtest::Editor ed(path, file);
    if (rewrite) {
      // The text is normalised first so that an existing CR LF becomes CR LF again, not CR CR LF.
      ed.rewrite = [](const std::string& t) { return text::ReplaceAll(internal::normalizeEOL(t), "\n", "\r\n"); };
    }
    flowtest::ScriptedModel model(PlanReply(placement, line, block, imports));
    session::VoiceSession vs;
    auto r = RunCreate(ed, model, &vs, path);
    // Whether the turn succeeds or fails, the session must not be left waiting for an apply.
    EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
    if (!r.failure.empty()) {
      // The only failures the random plans may cause are the handler's line errors.
      EXPECT_TRUE(r.failure.starts_with("create: line ")) << r.failure;
      continue;
    }
    ASSERT_TRUE(r.completion.search.has_value());
    // Every success must give exactly one hit, inside the re-read file's line count and at least
    // one unit long.
    ASSERT_EQ(r.completion.search->results.size(), 1u);
    const auto& hit = r.completion.search->results[0];
    // The hit is checked against the normalised text, because the block search works on normalised
    // text.
    const std::string after = internal::normalizeEOL(ed.text());
    EXPECT_GE(hit.line, 0);
    EXPECT_GE(hit.character, 0);
    EXPECT_LT(hit.line, static_cast<int64_t>(internal::SplitFileLines(after).size()));
    EXPECT_GE(hit.matchLength, 1);
    const std::string_view core = internal::createCoreBlock(block);
    // The exact landing is checked only when the host applied the batch as sent: no rewrite, no
    // refused action and a non-empty core. Otherwise only the bounds above hold.
    if (!rewrite && ed.refused.empty() && !core.empty()) {
      auto at = createtest::OffsetOf(after, hit.line, hit.character);
      ASSERT_TRUE(at.has_value());
      // The hit starts where the block's text does, after its first line's indentation.
      const std::string_view created = core.substr(internal::createFirstLineIndent(core).size());
      // at is a byte offset in after, so the check compares bytes from the hit onward with the
      // block's text minus its first-line indentation.
      EXPECT_TRUE(std::string_view(after).substr(*at).starts_with(created))
          << ::testing::PrintToString(after);
      ++on_block;
    }
  }
  // The generator must keep reaching the interesting path.
  EXPECT_GT(on_block, 100);
}

TEST(CreateRevealTest, BlockIndentationAndMatchLength) {
  struct Row {
    const char* name;
    std::string file;
    std::string reply;
    std::function<std::string(const std::string&)> rewrite;
    internal::lineChar want;
  };
  // Replaces each run of four spaces with one tab, from the front, so eight spaces become two
  // tabs.
  const auto tabs = [](const std::string& t) {
    std::string out = t;
    size_t at;
    while ((at = out.find("    ")) != std::string::npos) out.replace(at, 4, "\t");
    return out;
  };
  const Row rows[] = {
      {"insert found by offset: after the indentation", "class A:\n    x = 1\n",
       PlanReply("after_line", 2, "    def f(self):\n        pass\n"), nullptr, {2, 4}},
      {"append found by offset: after the indentation", "class A:\n    x = 1\n",
       PlanReply("end", 0, "    def f(self):\n        pass\n"), nullptr, {2, 4}},
      {"insert reformatted: found again, after the indentation", "class A:\n    x = 1\n",
       PlanReply("after_line", 2, "    def f(self):\n        pass\n"),
       [](const std::string& t) { return text::ReplaceAll(t, "\n", "\r\n"); }, {2, 4}},
      {"append reformatted: last resort at the first non-blank character", "class A:\n    x = 1\n",
       PlanReply("end", 0, "    def f(self):\n        pass\n"), tabs, {2, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    createtest::Editor ed("/w/a.py", row.file);
    ed.rewrite = row.rewrite;
    flowtest::ScriptedModel model(row.reply);
    auto r = RunCreate(ed, model, nullptr, "/w/a.py");
    ASSERT_EQ(r.failure, "");
    const auto& hit = r.completion.search->results.at(0);
    EXPECT_EQ((internal::lineChar{hit.line, hit.character}), row.want);
    EXPECT_EQ(hit.matchLength, 12);  // "def f(self):"
    EXPECT_EQ(hit.preview, "    def f(self):");
    EXPECT_EQ(hit.path, "/w/a.py");
  }
}

TEST(CreateRevealTest, RewrittenLineEndingsKeepTheAnchorOnTheNewBlock) {
  // The host turned every line ending into CR LF and dropped trailing blanks, so the prediction
  // fails; an identical block earlier in the file is not the one shown.
  createtest::Editor ed("/w/a.go", "x()\na\nb  \n");
  ed.rewrite = [](const std::string& t) {
    std::string out;
    // Each LF becomes CR LF. The file starts with no CR, so nothing is doubled.
    for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Drops the two trailing spaces of "b  ", so the text after the block no longer matches the
    // plan byte for byte.
    return text::ReplaceAll(out, "  \r\n", "\r\n");
  };
  flowtest::ScriptedModel model(PlanReply("after_line", 2, "x()"));
  auto r = RunCreate(ed, model, nullptr, "/w/a.go");
  ASSERT_EQ(r.failure, "");
  const auto& hit = r.completion.search->results.at(0);
  EXPECT_EQ(hit.line, 2);
  EXPECT_EQ(hit.character, 0);
}

TEST(CreateRevealTest, ImportBlockRevealsTheNewBlockNotAnEarlierCopy) {
  createtest::Editor ed("/w/a.py", "import os\n\nprint(1)\n");
  flowtest::ScriptedModel model(PlanReply("end", 0, "print(1)", {"import sys"}));
  auto r = RunCreate(ed, model, nullptr, "/w/a.py");
  ASSERT_EQ(r.failure, "");
  const std::string& t = ed.text();
  // The import went in and print(1) now appears twice, so the test really has an older copy to
  // avoid.
  ASSERT_NE(t.find("import sys"), std::string::npos);
  ASSERT_NE(t.find("print(1)"), t.rfind("print(1)"));
  const auto& hit = r.completion.search->results.at(0);
  // The user's print(1) above is older; the new one is the last.
  EXPECT_EQ(internal::lineCharUTF16FromByteIndex(t, static_cast<int64_t>(t.rfind("print(1)"))),
            (internal::lineChar{hit.line, hit.character}));
}

TEST(CreateRevealTest, AppendWhoseRereadFailsStaysWhereItWasPlanned) {
  createtest::Editor ed("/w/a.go", "a\n");
  // The re-read after the edit fails, so the planned position is all the handler has.
  ed.fail_reads_after_edit = true;
  flowtest::ScriptedModel model(PlanReply("end", 0, "  go f()"));
  auto r = RunCreate(ed, model, nullptr, "/w/a.go");
  ASSERT_EQ(r.failure, "");
  const auto& hit = r.completion.search->results.at(0);
  EXPECT_EQ((internal::lineChar{hit.line, hit.character}), (internal::lineChar{1, 2}));
  EXPECT_EQ(ed.host.ReadRequests().size(), 2u);  // before and after
}

TEST(CreateRevealTest, InsertWhoseRereadFailsStaysAtTheInsertionPoint) {
  createtest::Editor ed("/w/a.go", "a\nb\n");
  ed.fail_reads_after_edit = true;
  flowtest::ScriptedModel model(PlanReply("before_line", 2, "x"));
  auto r = RunCreate(ed, model, nullptr, "/w/a.go");
  ASSERT_EQ(r.failure, "");
  const auto& hit = r.completion.search->results.at(0);
  EXPECT_EQ((internal::lineChar{hit.line, hit.character}), (internal::lineChar{1, 0}));
}

TEST(CreateRevealTest, OnlyLineFeedsGiveAnAddedHitWithoutReveal) {
  struct Row {
    const char* name;
    std::string placement;
    int64_t line;
    std::string summary;
    internal::lineChar want;
    size_t want_reads;
  };
  const Row rows[] = {
      {"zero-width: no re-read, insertion point", "before_line", 2, "added before line 2", {1, 0}, 1},
      {"after the last line", "after_line", 2, "added after line 2", {1, 1}, 1},
      {"end: no re-read, origin", "end", 0, "appended to file", {0, 0}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    createtest::Editor ed("/w/a.go", "a\nb");
    flowtest::ScriptedModel model(PlanReply(row.placement, row.line, "\n\n"));
    auto r = RunCreate(ed, model, nullptr, "/w/a.go");
    ASSERT_EQ(r.failure, "");
    EXPECT_TRUE(r.completion.success);
    EXPECT_EQ(r.completion.summary, row.summary);
    const auto& hit = r.completion.search->results.at(0);
    EXPECT_EQ((internal::lineChar{hit.line, hit.character}), row.want);
    // A block of only line feeds has no text to show, so the hit uses the fixed preview "(added)".
    // Its match length, 7, is the length of that preview.
    EXPECT_EQ(hit.preview, "(added)");
    EXPECT_EQ(hit.matchLength, 7);
    EXPECT_EQ(ed.host.ReadRequests().size(), row.want_reads);
    // The single apply is the edit, so no reveal batch is sent for such a block.
    EXPECT_EQ(ed.host.ApplyRequests().size(), 1u);  // the edit only
    EXPECT_EQ(ed.host.SymbolRequests().size(), 1u);  // asked even for an empty block
    if (row.placement != "end") {
      const auto applies = ed.host.ApplyRequests();
      const auto& action = applies[0].directives->at(0).editDirective->actions->at(0);
      // For the two inserts, the serialised first action must have no "newText" key at all.
      EXPECT_EQ(json::ToString(action).find("newText"), std::string::npos);
    }
  }
}

TEST(CreateRevealTest, LongFirstLinePreviewCutsBytes) {
  testsupport::FakeHost host;
  wstest::Deps deps;
  deps.Host = &host;
  // A fixed batch id, because Finish makes no edit batch whose numbering would matter.
  deps.NewBatchID = [] { return "core-9"; };

  const std::string ascii(300, 'x');
  // The preview keeps the indentation and is cut to 200 bytes (2 spaces and 198 x) plus an
  // ellipsis. matchLength still counts the whole first line after the indent: 300.
  auto r = Finish(&deps, "/w/a", 4, 0, "  " + ascii + "\nmore", "s");
  ASSERT_EQ(r.failure, "");
  const auto& hit = r.completion.search->results.at(0);
  EXPECT_EQ(hit.preview, "  " + std::string(198, 'x') + "…");
  EXPECT_EQ(hit.matchLength, 300);

  // The 200th byte falls inside "é": its leading byte stays, written as U+FFFD.
  std::string accented = "a";
  for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";
  r = Finish(&deps, "/w/a", 0, 0, accented, "s");
  const auto& hit2 = r.completion.search->results.at(0);
  EXPECT_EQ(hit2.preview.size(), 200u + std::string("…").size());
  // matchLength counts the whole line in UTF-16 units: 1 plus 150.
  EXPECT_EQ(hit2.matchLength, 151);
  const std::string wire = json::ToString(hit2);
  EXPECT_NE(wire.find("\\ufffd…\""), std::string::npos) << wire;
}

TEST(CreateRevealTest, FreshSymbolsGivePreviewAndSelection) {
  struct Row {
    const char* name;
    std::vector<protocol::HostDocumentSymbol> symbols;
    std::string want_preview;
    protocol::SelectRangeTarget want_select;
  };
  // The new function lands on lines 2-4 of "a.ts".
  const Row rows[] = {
      {"function starting at the block", {Sym("make", "Function", {2, 0, 4, 1})}, "function make()",
       {"/w/a.ts", 2, 0, 4, 1}},
      {"method after the indentation: the method itself",
       {Sym("C", "Class", {0, 0, 9, 1}), Sym("make", "Method", {2, 2, 4, 3})}, "method make()",
       {"/w/a.ts", 2, 2, 4, 3}},
      {"no symbol around: fallback and exactly the created text", {Sym("z", "Function", {7, 0, 8, 1})},
       "  make() {", {"/w/a.ts", 2, 2, 2, 10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    createtest::Editor ed("/w/a.ts", "class C {\n  x = 1;\n}\n");
    ed.host.SetDocumentSymbols("/w/a.ts", protocol::HostGetDocumentSymbolsResult{row.symbols});
    flowtest::ScriptedModel model(PlanReply("after_line", 2, "  make() {\n    return 1;\n  }"));
    auto p = Params("/w/a.ts");
    // The request's symbols describe the file before the insert and are never used.
    p.activeFileSymbols = {Sym("old", "Function", {0, 0, 99, 0})};
    ed.deps.Model = &model;
    auto r = RunTurn(HandleCreate, &ed.deps, p, nullptr, "add make");
    ASSERT_EQ(r.failure, "");
    const auto& hit = r.completion.search->results.at(0);
    // The hit is where "make() {" starts, after the two-space indent. Its length of 8 is that
    // text.
    EXPECT_EQ((internal::lineChar{hit.line, hit.character}), (internal::lineChar{2, 2}));  // where "make() {" starts
    EXPECT_EQ(hit.preview, row.want_preview);
    EXPECT_EQ(hit.matchLength, 8);
    const auto applies = ed.host.ApplyRequests();
    ASSERT_EQ(applies.size(), 2u);
    // The editor counts batches from 1, so the reveal is the second batch, "core-2".
    EXPECT_EQ(applies[1].applyBatchId, "core-2");
    ASSERT_EQ(applies[1].directives->size(), 2u);
    EXPECT_EQ(applies[1].directives->at(0).navigationDirective->action->openFile->path, "/w/a.ts");
    EXPECT_EQ(Selection(applies[1]), row.want_select);
    // Symbols are fetched once, after the edit, and only for the active file.
    ASSERT_EQ(ed.host.SymbolRequests().size(), 1u);
    EXPECT_EQ(ed.host.SymbolRequests()[0].path, "/w/a.ts");
  }
}

TEST(CreateRevealTest, NavigationWithoutFreshSymbols) {
  createtest::Editor ed("/w/a.ts", "a\n");
  // The symbol request fails, so the reveal must work without symbols.
  ed.host.SetDocumentSymbols("/w/a.ts", errors::Fail("no language server"));
  struct Call {
    std::string path;
    int64_t line, character, length;
  };
  std::vector<Call> calls;
  ed.deps.HitNavigate = [&](const protocol::VoiceTranscriptParams&, const std::string& path, int64_t line,
                                      int64_t character, int64_t length) {
    calls.push_back({path, line, character, length});
    // The returned zero range would be visible in the selection if this builder were ever used.
    return hostdirectives::HitNavigateDirectivesRange(path, 0, 0, 0, 0);
  };
  flowtest::ScriptedModel model(PlanReply("end", 0, "b"));
  auto r = RunCreate(ed, model, nullptr, "/w/a.ts");
  ASSERT_EQ(r.failure, "");
  // The deps' hit navigation would expand with the request's symbols, which describe the file
  // before the insert: the created text itself is selected instead.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Selection(ed.host.ApplyRequests().at(1)), (protocol::SelectRangeTarget{"/w/a.ts", 1, 0, 1, 1}));

  // Without the deps' builder: the block's first line is selected too.
  createtest::Editor plain("/w/a.ts", "a\n");
  // With no HitNavigate set, the four-byte character counts two UTF-16 units, so the selected
  // first line is 2 + 1 + 1 = 4 units long.
  flowtest::ScriptedModel model2(PlanReply("end", 0, "\xf0\x9f\x98\x80 b"));
  r = RunCreate(plain, model2, nullptr, "/w/a.ts");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(Selection(plain.host.ApplyRequests().at(1)), (protocol::SelectRangeTarget{"/w/a.ts", 1, 0, 1, 4}));
}

TEST(CreateRevealTest, FailedRevealFailsTheRequestButKeepsTheCode) {
  struct Row {
    const char* name;
    std::function<void(testsupport::FakeHost&)> script;
    std::string want;  // exact, or a prefix when it ends in ": "
  };
  // In both rows the first apply, the edit, succeeds. Only the second apply, the reveal, goes
  // wrong, either by a send error or by a reported status that fails the check.
  const Row rows[] = {
      {"send error",
       [](testsupport::FakeHost& h) {
         h.PushApplyStatuses({"ok"});
         h.PushApplyError("editor closed");
       },
       "create: reveal navigation failed: editor closed"},
      {"report fails the check",
       [](testsupport::FakeHost& h) {
         h.PushApplyStatuses({"ok"});
         h.PushApplyStatuses({"ok", "failed"});
       },
       "create: reveal navigation failed: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    createtest::Editor ed("/w/a.go", "a\n");
    row.script(ed.host);
    flowtest::ScriptedModel model(PlanReply("end", 0, "b()"));
    session::VoiceSession vs;
    auto r = RunCreate(ed, model, &vs, "/w/a.go");
    createtest::ExpectFailureText(r.failure, row.want);
    // A failed reveal clears the whole completion, yet the file keeps the new code.
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(ed.text(), "a\nb()\n");
    EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
  }
}

TEST(CreateRevealTest, CompletionIsOneActiveHitWhateverTheSessionHeld) {
  createtest::Editor ed("/w/a.go", "a\n");
  flowtest::ScriptedModel model(PlanReply("beginning", 0, "b"));
  session::VoiceSession vs;
  // The session's list and active index must not leak into the completion.
  vs.SearchResults = {{"/w/x", 1, 1, "p", 1}, {"/w/y", 2, 2, "q", 1}, {"/w/z", 3, 3, "r", 1}};
  vs.ActiveSearchIndex = 2;
  const std::vector<session::SearchHit> held = vs.SearchResults;
  auto r = RunCreate(ed, model, &vs, "/w/a.go");
  ASSERT_EQ(r.failure, "");
  protocol::VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = "added at beginning of file";
  want.uiDisposition = "browse";
  want.search.emplace();
  // The completion holds one hit on the new "b" at the origin, made active with index 0.
  want.search->results = {{"/w/a.go", 0, 0, "b", 1}};
  want.search->activeIndex = 0;
  EXPECT_EQ(r.completion, want);
  EXPECT_TRUE(r.completion.Validate().has_value());
  // activeIndex 0 must still be written to the wire JSON.
  EXPECT_NE(json::ToString(r.completion).find("\"activeIndex\":0"), std::string::npos);
  // The handler itself leaves the session's list alone: the completion replaces it later.
  EXPECT_EQ(vs.SearchResults, held);
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
}

TEST(CreateRevealTest, NoApplyClientAtRevealTimeIsNoFailure) {
  testsupport::FakeHost host;
  wstest::Deps deps;
  // No NewBatchID is set, so Finish succeeds and sends nothing.
  deps.Host = &host;
  auto r = Finish(&deps, "/w/a", 1, 2, "x", "done");
  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
  EXPECT_TRUE(host.ApplyRequests().empty());
  const protocol::VoiceTranscriptParams p = Params("/w/a");
  session::VoiceSession vs;
  // With no deps at all, the reveal call still returns a value.
  turn::Context bare = wstest::Turn(nullptr, p, vs, "");
  EXPECT_TRUE(internal::applyHostRevealAfterCreate(bare, "/w/a", 0, 0, 1, {}).has_value());
}

TEST(CreateRevealTest, FreshSymbolsFailuresGiveNone) {
  testsupport::FakeHost host;
  host.SetDocumentSymbols("/w/err", errors::Fail("boom"));
  // A result with no symbol list gives none, the same as an error.
  host.SetDocumentSymbols("/w/null", protocol::HostGetDocumentSymbolsResult{});
  host.SetDocumentSymbols("/w/one", protocol::HostGetDocumentSymbolsResult{
                                        std::vector<protocol::HostDocumentSymbol>{Sym("f", "Function", {0, 0, 1, 0})}});
  EXPECT_TRUE(internal::documentSymbolsForCreateReveal(&host, "/w/err").empty());
  EXPECT_TRUE(internal::documentSymbolsForCreateReveal(&host, "/w/null").empty());
  // An empty path and a null host both give an empty list.
  EXPECT_TRUE(internal::documentSymbolsForCreateReveal(&host, "").empty());
  EXPECT_TRUE(internal::documentSymbolsForCreateReveal(nullptr, "/w/one").empty());
  EXPECT_EQ(internal::documentSymbolsForCreateReveal(&host, "/w/one").size(), 1u);
  // The last symbol request recorded is for the path that returned symbols.
  EXPECT_EQ(host.SymbolRequests().back().path, "/w/one");
}

}  // namespace
}  // namespace workspaceselect
