// Inserts guarded by the text around them: which text each covers, that applying a guarded insert
// as a hash-checking editor does gives exactly the plain insert, that it is refused once the text
// it covers changed, and that two inserts of one batch never cover the same text.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/workspaceselect/internal.h"
#include "support/digest/digest.h"

namespace workspaceselect {
namespace {

using internal::guardInsertAt;
using internal::insertGuard;

// The byte offset of (line, UTF-16 column) as an editor finds it; npos past the text.
size_t Offset(const std::string& text, int64_t line, int64_t col) {
  size_t at = 0;
  for (int64_t l = 0; l < line; ++l) {
    at = text.find('\n', at);
    if (at == std::string::npos) return std::string::npos;
    ++at;
  }
  for (int64_t c = 0; c < col; ++c) {
    if (at >= text.size() || text[at] == '\n') return std::string::npos;
    const unsigned char b = static_cast<unsigned char>(text[at]);
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 4) ++c;
    at += n;
  }
  return at;
}

// What a hash-checking editor leaves: the text with the guard applied, or nothing when refused.
std::optional<std::string> Apply(const std::string& text, const insertGuard& g) {
  const size_t s = Offset(text, g.range.startLine, g.range.startChar);
  const size_t e = Offset(text, g.range.endLine, g.range.endChar);
  if (s == std::string::npos || e == std::string::npos || e < s) return std::nullopt;
  if (digest::Sha256Hex(text.substr(s, e - s)).value_or("") != g.expectedSha256) return std::nullopt;
  std::string out = text;
  out.replace(s, e - s, g.newText);
  // An insert at the very end goes in by the append that follows the check.
  if (g.appendAfter) out.append(g.appended);
  return out;
}

TEST(GuardInsertAt, CoversTheLineBeforeAndTheRestOfItsLine) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
    size_t at;
    std::string covered;
  };
  const std::vector<Case> cases = {
      {"start of a line: the line before and the line itself", "a = 1\nb = 2\nc = 3\n", 6, "a = 1\nb = 2\n"},
      {"start of the file: its first line", "a = 1\nb = 2\n", 0, "a = 1\n"},
      {"inside a line: its head and its rest", "a = 1\n", 3, "a = 1\n"},
      {"after an empty line, which is its line feed", "a = 1\n\nc = 3\n", 7, "\nc = 3\n"},
      {"before an empty line", "a = 1\n\nc = 3\n", 6, "a = 1\n\n"},
      {"end of a file without a final line feed: its last line", "a = 1\nb = 2", 11, "b = 2"},
      {"end of a file after its final line feed: the last line", "a = 1\nb = 2\n", 12, "b = 2\n"},
      {"CR LF: the carriage returns are text of their lines", "a\r\nb\r\n", 3, "a\r\nb\r\n"},
      {"after a byte order mark", bom + "x = 1\n", 3, bom + "x = 1\n"},
      {"a one-line file of only a line feed", "\n", 1, "\n"},
      // A run of one line repeated reads the same a line up: the guard reaches the run's ends.
      // (and the line above it, since the run's lines from its first also occur a line further down)
      {"inside a run of blank lines: from the line above the run", "a\n\n\n\nb\n", 4, "a\n\n\n\n"},
      {"inside a run of blank lines that starts the file: to its last line", "\n\n\nb\n", 1, "\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const insertGuard g = guardInsertAt(c.text, c.at, "NEW\n", 0, c.text.size());
    ASSERT_TRUE(g.anchored());
    EXPECT_EQ(c.text.substr(g.from, g.to - g.from), c.covered);
    EXPECT_EQ(g.expectedSha256, digest::Sha256Hex(c.covered).value_or(""));
    std::string plain = c.text;
    plain.insert(c.at, "NEW\n");
    EXPECT_EQ(Apply(c.text, g), plain) << "the guarded insert leaves exactly the plain insert";
  }
}

TEST(GuardInsertAt, RefusedOnceTheTextMovedOrChanged) {
  // The example of a create planned before the empty line 3: a line added at the top moves the
  // text under the planned position, and the plain insert would glue onto "b = 2".
  const std::string read = "a = 1\nb = 2\n\nc = 3\n";
  const insertGuard g = guardInsertAt(read, 12, "x = 9", 0, read.size());
  EXPECT_EQ(Apply(read, g), "a = 1\nb = 2\nx = 9\nc = 3\n");
  const std::vector<std::string> changed = {
      "# edited elsewhere\n" + read,   // a line added above
      "a = 1\nb = 2\nq\nc = 3\n",     // the empty line it takes the place of
      "a = 1\nb = 22\n\nc = 3\n",      // the line before it
  };
  for (const std::string& now : changed) {
    SCOPED_TRACE(now);
    EXPECT_EQ(Apply(now, g), std::nullopt);
  }
}

// A change of a range is guarded by its text alone when that occurs once, else by whole lines
// widened until they do: after a line added or deleted above, the host finds other text there and
// refuses, where the range's own text (a word and its twin a line away) would have passed.
TEST(GuardReplaceAt, CoversWhatTellsThePlace) {
  const std::string rs =
      "fn t() {\n    assert_eq!(Flags::from_bits(0), None);\n    assert_eq!(Flags::from_bits(1), Some(Flags::A));\n}\n";
  struct Case {
    const char* name;
    std::string text;
    std::string target;  // its first occurrence from `from_hint` on is replaced
    size_t from_hint;
    std::string covered;
  };
  const std::vector<Case> cases = {
      {"a text that occurs once: the range alone", "a = 1\nb = 2\n", "b = 2", 0, "b = 2"},
      {"a word with its twin a line up: its whole line", rs, "from_bits", rs.find("(1)") - 9,
       "    assert_eq!(Flags::from_bits(1), Some(Flags::A));\n"},
      {"a line with twins: neighbours until unique", "x = 1\nx = 1\ny = 2\nx = 1\n", "x = 1", 6, "x = 1\nx = 1\n"},
      {"`}` at the end without a final line feed and the `}\\n` above it", "a\n}\n}", "}", 4, "}\n}"},
      {"a line inside a run of it: the whole run", "a\nq\nq\nq\n", "q", 4, "q\nq\nq\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = c.text.find(c.target, c.from_hint);
    ASSERT_NE(from, std::string::npos);
    const size_t to = from + c.target.size();
    const insertGuard g = internal::guardReplaceAt(c.text, from, to, "NEW", 0, c.text.size());
    EXPECT_EQ(c.text.substr(g.from, g.to - g.from), c.covered);
    EXPECT_EQ(g.expectedSha256, digest::Sha256Hex(c.covered).value_or(""));
    std::string plain = c.text;
    plain.replace(from, to - from, "NEW");
    EXPECT_EQ(Apply(c.text, g), plain) << "the guarded change leaves exactly the plain one";
    // The user adds a line at the top, or deletes the first line: never applied.
    EXPECT_EQ(Apply("// typed\n" + c.text, g), std::nullopt);
    EXPECT_EQ(Apply(c.text.substr(c.text.find('\n') + 1), g), std::nullopt);
  }
}

// In a run of like lines the covered text tells its place once it reaches the line that ends the
// run: k lines up, taken in turn with as many lines down less one. Every depth of the widening is
// found, not only the first few.
TEST(GuardReplaceAt, WidensThroughARunOfLikeLinesToTheLineThatEndsIt) {
  const std::string head = "def f():\n";
  const std::string like = "    x = 1\n";
  std::string text = head;
  for (int i = 0; i < 1000; ++i) text += like;
  for (const size_t k : {1, 2, 3, 4, 7, 8, 33, 100, 257, 300}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const size_t from = head.size() + (k - 1) * like.size();
    const insertGuard g = internal::guardReplaceAt(text, from, from + like.size() - 1, "    x = 2", 0, text.size());
    std::string want = head;
    for (size_t i = 0; i < 2 * k - 1; ++i) want += like;
    EXPECT_EQ(g.from, 0u);
    EXPECT_EQ(text.substr(g.from, g.to - g.from), want);
  }
}

// An insert at the very end checks the text before it and goes in by an append, so what the user
// types at the end meanwhile stays whole: the block goes after it.
TEST(GuardInsertAt, AtTheVeryEndTheBlockGoesAfterWhatWasTyped) {
  struct Case {
    const char* name;
    std::string text;
    std::string inserted;
    bool append;
  };
  const std::vector<Case> cases = {
      {"no final line feed", "a = 1\nb = 2", "\nz = 9\n", true},
      {"final line feed, a block without one", "a = 1\nb = 2\n", "z = 9", true},
      {"final line feed, a block ending its line: in front of what is typed, never glued", "a = 1\nb = 2\n",
       "z = 9\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const insertGuard g = guardInsertAt(c.text, c.text.size(), c.inserted, 0, c.text.size());
    ASSERT_TRUE(g.anchored());
    EXPECT_EQ(g.appendAfter, c.append);
    EXPECT_EQ(Apply(c.text, g), c.text + c.inserted);
    if (c.append) {
      EXPECT_EQ(g.newText, c.text.substr(g.from, g.to - g.from)) << "the range is only checked";
      EXPECT_EQ(g.appended, c.inserted);
    }
  }
}

TEST(GuardInsertAt, NothingToCoverKeepsTheEmptyTextHash) {
  struct Case {
    const char* name;
    std::string text;
    size_t at, lo, hi;
  };
  const std::vector<Case> cases = {
      {"the empty file", "", 0, 0, 0},
      {"the window holds nothing next to the insert", "a\nb\n", 2, 2, 2},
      {"the insert outside its window", "a\nb\n", 0, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const insertGuard g = guardInsertAt(c.text, c.at, "x\n", c.lo, c.hi);
    EXPECT_FALSE(g.anchored());
    EXPECT_EQ(g.expectedSha256, internal::kEmptyTextSha256);
    EXPECT_EQ(g.newText, "x\n");
    EXPECT_EQ(g.range.startLine, g.range.endLine);
    EXPECT_EQ(g.range.startChar, g.range.endChar);
  }
}

TEST(GuardInsertAt, ColumnsCountUtf16) {
  // An astral character counts two columns; the range still starts and ends at line bounds.
  const std::string text = "s = \"\xF0\x9F\x98\x80\"; x = 1\ny = 2\n";
  const size_t at = text.find("x = 1");
  const insertGuard g = guardInsertAt(text, at, "z = 0; ", 0, text.size());
  EXPECT_EQ(g.range.startLine, 0);
  EXPECT_EQ(g.range.startChar, 0);
  EXPECT_EQ(g.range.endLine, 1);
  EXPECT_EQ(g.range.endChar, 0);
  std::string plain = text;
  plain.insert(at, "z = 0; ");
  EXPECT_EQ(Apply(text, g), plain);
}

// Two inserts of one batch, applied in order (the second in the text the first leaves): each
// covers text that was read, none covers what the other covers, and the batch leaves exactly the
// two plain inserts.
TEST(GuardInsertAt, TwoInsertsOfABatchCoverDisjointReadText) {
  struct Case {
    const char* name;
    std::string text;
    size_t p1, p2;     // in the text as read; at the same point the second goes after the first
    bool second_guarded;
  };
  const std::string f = "a = 1\nb = 2\n\nc = 3\n";
  const std::vector<Case> cases = {
      {"first at the top, second lines below", f, 0, 12, true},
      {"first at the top, second on the next line", f, 0, 6, true},
      {"both at one line start", f, 6, 6, true},
      {"second above the first", f, 12, 0, true},
      {"second just above the first", f, 6, 0, true},
      {"second at the end", f, 0, f.size(), true},
      {"second at the end keeps the line it ends", f, 13, f.size(), true},
      {"one line, first at its start and second at its end: the first guards it", "x = 1", 0, 5, false},
      {"both at the start of the file: the first guards the line after both", f, 0, 0, false},
      {"both at the end of the file: the first guards the line before both", f, f.size(), f.size(), false},
  };
  const std::string first = "import os\n";
  const std::string second = "x = 9\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const internal::insertWindow w1 = internal::firstInsertWindow(c.text, c.p1, c.p2);
    const insertGuard g1 = guardInsertAt(c.text, c.p1, first, w1.lo, w1.hi);
    ASSERT_TRUE(g1.anchored());
    const auto mid = Apply(c.text, g1);
    ASSERT_TRUE(mid.has_value());
    const size_t q = c.p2 >= c.p1 ? c.p2 + first.size() : c.p2;
    const internal::insertWindow w2 =
        internal::secondInsertWindow(mid->size(), c.p1, c.p2, first.size(), g1);
    const insertGuard g2 = guardInsertAt(*mid, q, second, w2.lo, w2.hi);
    EXPECT_EQ(g2.anchored(), c.second_guarded);
    // In the text as read, the second's covered bytes are outside the first's.
    if (g2.anchored()) {
      const size_t from = c.p2 >= c.p1 ? g2.from - first.size() : g2.from;
      const size_t to = c.p2 >= c.p1 ? g2.to - first.size() : g2.to;
      EXPECT_TRUE(to <= g1.from || from >= g1.to) << "[" << from << "," << to << ") and [" << g1.from << ","
                                                  << g1.to << ")";
    }
    std::string plain = c.text;
    if (c.p2 >= c.p1) {
      plain.insert(c.p2, second);
      plain.insert(c.p1, first);
    } else {
      plain.insert(c.p1, first);
      plain.insert(c.p2, second);
    }
    EXPECT_EQ(Apply(*mid, g2), plain);
  }
}

// Over real Python files (the standard library as installed, a deterministic sample of
// ZV_REAL_FILES_PER_LANG files, 20 unless set; skipped when absent): an insert planned before a
// line of the file as read, then a user adding a line at the top or changing the line the insert
// goes before. The insert guarded only by the empty text lands a line off after the added line;
// the guarded one is refused, or lands where it was meant to when the lines around it repeat.
TEST(GuardInsertAt, RealFilesRefuseWhatTheUserMoved) {
  namespace fs = std::filesystem;
  const fs::path root = "/usr/lib/python3.11";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << root << " is absent";
  size_t per_lang = 20;
  if (const char* n = getenv("ZV_REAL_FILES_PER_LANG")) per_lang = static_cast<size_t>(std::max(1, atoi(n)));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".py") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  if (files.size() > per_lang) files.resize(per_lang);

  const std::string ins = "x = 9\n";
  const std::string top = "# edited elsewhere\n";
  size_t inserts = 0, exact = 0, old_off = 0, new_off = 0, new_refused_top = 0, new_refused_line = 0, lines_changed = 0;
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<size_t> starts = {0};
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
    }
    // At most 50 line starts per file, spread over it.
    const size_t step = std::max<size_t>(1, starts.size() / 50);
    for (size_t k = 0; k < starts.size(); k += step) {
      const size_t at = starts[k];
      ++inserts;
      const insertGuard g = guardInsertAt(text, at, ins, 0, text.size());
      insertGuard old;
      const int64_t line = static_cast<int64_t>(k);
      old.range = protocol::TextRange{line, 0, line, 0};
      old.newText = ins;
      old.expectedSha256 = internal::kEmptyTextSha256;

      std::string plain = text;
      plain.insert(at, ins);
      if (Apply(text, g) == plain) ++exact;

      const std::string moved = top + text;
      std::string meant = moved;
      meant.insert(top.size() + at, ins);
      if (auto r = Apply(moved, old); r && *r != meant) ++old_off;
      if (auto r = Apply(moved, g); !r) {
        ++new_refused_top;
      } else if (*r != meant) {
        ++new_off;
        ADD_FAILURE() << path << ": the insert before line " << line << " landed off";
      }

      const size_t end = text.find('\n', at);
      const std::string typed =
          text.substr(0, at) + "typed = 0" + (end == std::string::npos ? "" : text.substr(end));
      if (typed == text) continue;
      ++lines_changed;
      if (!Apply(typed, g)) ++new_refused_line;
    }
  }
  std::cout << "[ guarded inserts ] " << inserts << " inserts in " << files.size() << " files: " << exact
            << " applied as planned on the unchanged file; after a line added at the top, " << old_off
            << " unguarded inserts landed off, guarded: " << new_refused_top << " refused, " << new_off
            << " landed off; after the insert's line changed: " << new_refused_line << " of " << lines_changed
            << " refused\n";
  EXPECT_EQ(exact, inserts);
  EXPECT_EQ(new_off, 0u);
  EXPECT_EQ(new_refused_line, lines_changed);
  EXPECT_GT(old_off, 0u) << "the sample shows nothing the guard guards against";
}

// Every pair of points of small texts (each character boundary, line endings of every kind, a
// byte order mark, an astral character, blank lines): the two inserts of one batch applied in
// order leave exactly the two plain inserts, never cover the same read text, and a non-empty
// text always has one of them guarded.
TEST(GuardInsertAt, EveryPairOfPointsInSmallTexts) {
  const std::vector<std::string> texts = {"",          "\n",        "a",          "a\n",
                                          "a\nb",      "a\nb\n",    "\n\n",       "a\r\nb\r\n",
                                          "x\n\ny\n",  "a\n\n\nb",   "ab\ncd\nef", "\xF0\x9F\x98\x80x\n",
                                          "\xEF\xBB\xBFq\n", "a\rb",      "a\r"};
  const std::string first = "import os\n";
  const std::string second = "x = 9\n";
  for (const std::string& text : texts) {
    std::vector<size_t> points;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) points.push_back(i);
    }
    for (size_t p1 : points) {
      for (size_t p2 : points) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(text) << " p1=" << p1 << " p2=" << p2);
        const internal::insertWindow w1 = internal::firstInsertWindow(text, p1, p2);
        const insertGuard g1 = guardInsertAt(text, p1, first, w1.lo, w1.hi);
        const auto mid = Apply(text, g1);
        ASSERT_TRUE(mid.has_value());
        const size_t q = p2 >= p1 ? p2 + first.size() : p2;
        const internal::insertWindow w2 = internal::secondInsertWindow(mid->size(), p1, p2, first.size(), g1);
        const insertGuard g2 = guardInsertAt(*mid, q, second, w2.lo, w2.hi);
        if (g2.anchored()) {
          const size_t shift = p2 >= p1 ? first.size() : 0;
          EXPECT_TRUE(g2.to - shift <= g1.from || g2.from - shift >= g1.to);
          EXPECT_TRUE(g2.to <= p1 || g2.from >= p1 + shift) << "the second covers the first's text";
        }
        std::string plain = text;
        plain.insert(std::max(p1, p2), p2 >= p1 ? second : first);
        plain.insert(std::min(p1, p2), p2 >= p1 ? first : second);
        EXPECT_EQ(Apply(*mid, g2), plain);
        if (!text.empty()) {
          EXPECT_TRUE(g1.anchored() || g2.anchored()) << "nothing guards the batch";
        }
      }
    }
  }
}

// A long line next to the insert is covered only near it, cut between whole characters and never
// inside a CR LF: the guard still applies as the plain insert and still refuses a moved text,
// while the batch's request stays about as long as its inserts.
TEST(GuardInsertAt, LongLinesAreCoveredNearTheInsertOnly) {
  const size_t cap = internal::kInsertGuardMaxSideBytes;
  const std::string lt(100 * 1024, '<');
  std::string emoji;
  for (size_t i = 0; emoji.size() < 100 * 1024; ++i) emoji += i % 3 == 0 ? "\xF0\x9F\x98\x80" : "e\xCC\x81";
  struct Case {
    const char* name;
    std::string text;
    size_t at;
    // A run of one line longer than the guard may cover reads the same a line up near the insert.
    bool refuses_moved = true;
  };
  const std::vector<Case> cases = {
      {"after a 100 KB line", "x = '" + lt + "'\ny = 2\n", lt.size() + 8},
      {"before a 100 KB line", "y = 2\nx = '" + lt + "'\n", 6},
      {"inside a 100 KB line of emoji and combining marks", "s = '" + emoji + "'\n", 5 + emoji.size() / 2 + 1},
      {"after a 100 KB last line without a line feed", "y = 2\nx = '" + lt + "'", lt.size() + 12},
      {"the cut falls inside a CR LF", "y = 2\r\n" + std::string(cap - 1, 'b') + "\r\nz\r\n", 7},
      {"after a long run of blank lines", "a\n" + std::string(3 * cap, '\n') + "b\n", 2 + 2 * cap, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const insertGuard g = guardInsertAt(c.text, c.at, "NEW\n", 0, c.text.size());
    ASSERT_TRUE(g.anchored());
    EXPECT_LE(g.to - g.from, 2 * cap);
    std::string plain = c.text;
    plain.insert(c.at, "NEW\n");
    EXPECT_EQ(Apply(c.text, g), plain);
    const std::string covered = c.text.substr(g.from, g.to - g.from);
    EXPECT_FALSE(covered.starts_with("\n") && g.from > 0 && c.text[g.from - 1] == '\r');
    EXPECT_FALSE(covered.ends_with("\r") && g.to < c.text.size() && c.text[g.to] == '\n');
    if (c.refuses_moved) {
      EXPECT_EQ(Apply("# edited elsewhere\n" + c.text, g), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace workspaceselect
