// Tests for the lexical path operations: cleaning at the edges (leading "..", roots, empty
// paths), name parts of dot files and dotted folders, and relative paths between two places.
#include "support/paths/paths.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace paths {
namespace {

// One row of the Clean table: the path given and the exact text Clean must return for it.
struct Pair {
  const char* in;
  const char* out;
};

TEST(CleanTest, Lexical) {
  // The rows show the rules: empty becomes "."; repeated and trailing slashes go, but "/" stays;
  // "." segments drop; each ".." removes the segment before it, is kept when a relative path has
  // nothing left to remove, and is dropped at the root; names that merely contain dots, like
  // "...", are ordinary segments.
  const Pair cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"/", "/"},
      {"//", "/"},
      {"/abc", "/abc"},
      {"abc/", "abc"},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"///abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"./abc", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"a/../../b", "../b"},
      {"/../x", "/x"},
      {"/..", "/"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"../a/..", ".."},
      {"...", "..."},
      {".a/..b/c..", ".a/..b/c.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.out);
    // Cleaning the result a second time catches output that is not itself in clean form, such as a
    // leftover "./" or trailing slash.
    EXPECT_EQ(Clean(Clean(c.in)), c.out);  // cleaning is idempotent
  }
}

TEST(BaseDirTest, NameAndParent) {
  struct Case {
    const char* in;
    const char* base;
    const char* dir;
  };
  // Dir cleans everything before the last slash, so "x/" gives "x" and "abc/def/" gives "abc/def";
  // Base ignores trailing slashes, so "/." gives "." while "////" gives "/".
  const Case cases[] = {
      {"", ".", "."},
      {".", ".", "."},
      {"/", "/", "/"},
      {"////", "/", "/"},
      {"/.", ".", "/"},
      {"/a", "a", "/"},
      {"a", "a", "."},
      {"x/", "x", "x"},
      {"abc/def", "def", "abc"},
      {"abc/def/", "def", "abc/def"},
      {"a/b/.x", ".x", "a/b"},
      {"a/b/c.x", "c.x", "a/b"},
      {"a//b", "b", "a"},
      {"../x", "x", ".."},
      {"a/../b/c", "c", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base(c.in), c.base);
    EXPECT_EQ(Dir(c.in), c.dir);
  }
}

TEST(ExtStemTest, LastSegmentOnly) {
  struct Case {
    const char* in;
    const char* ext;
    const char* stem;
  };
  // Ext runs from the final dot of the last segment and Stem is that segment without it: ".bashrc"
  // is all extension with an empty stem, a dot in a folder name is never looked at, and "file."
  // gives ".".
  const Case cases[] = {
      {"path.go", ".go", "path"},
      {"a/b/path.pb.go", ".go", "path.pb"},
      {"a.tar.gz", ".gz", "a.tar"},
      {".bashrc", ".bashrc", ""},
      {"home/.bashrc", ".bashrc", ""},
      {"dir.d/file", "", "file"},
      {"file.", ".", "file"},
      {"Makefile", "", "Makefile"},
      {"a.dir/b.go", ".go", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Ext(c.in), c.ext);
    EXPECT_EQ(Stem(c.in), c.stem);
  }
}

TEST(JoinTest, SkipsEmptyPartsAndCleans) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    const char* out;
  };
  // Join drops empty parts, joins the rest with "/" and cleans; a later absolute part is appended
  // rather than starting over, and ".." can climb out of a part or stop at the root.
  const Case cases[] = {
      {"none", {}, ""},
      {"all empty", {"", ""}, ""},
      {"plain", {"a", "b", "c"}, "a/b/c"},
      {"empty middle", {"a", "", "c"}, "a/c"},
      {"empty first", {"", "b"}, "b"},
      {"empty first absolute", {"", "/b"}, "/b"},
      {"root", {"/", "a"}, "/a"},
      {"absolute second is not a reset", {"a", "/b"}, "a/b"},
      {"dot dot", {"a/", "../b"}, "b"},
      {"climb past root", {"/a", "../../x"}, "/x"},
      {"dot only", {".", ""}, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Join(c.parts), c.out);
  }
  EXPECT_EQ(Join({"/ws", "src", "", "main.go"}), "/ws/src/main.go");
  // Unlike Clean(""), which gives ".", a list of nothing but empty parts joins to ""; only a real
  // "." part gives ".".
  EXPECT_EQ(Join({"", ""}), "");
}

TEST(IsAbsTest, LeadingSlash) {
  EXPECT_TRUE(IsAbs("/"));
  EXPECT_TRUE(IsAbs("/a"));
  // Only a leading slash counts, so the empty path and "./a" are both relative.
  EXPECT_FALSE(IsAbs(""));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs("./a"));
}

TEST(RelTest, Lexical) {
  struct Case {
    const char* base;
    const char* target;
    const char* out;  // nullptr: no relative path can be made
  };
  // Both paths are cleaned, shared leading segments are dropped, each remaining base segment turns
  // into "..", and the rest of the target is appended: "a/b/c" to "a/c/d" gives "../../c/d". There
  // is no answer when only one path is absolute, or when what is left of the base starts with
  // "..".
  const Case cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d/", "a/b", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"/a/b", "/a/b", "."},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/a/b/c/d", "/a/b/", "../.."},
      {"/", "/a/b", "a/b"},
      {"/a", "/", ".."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {"..", ".", nullptr},
      {"..", "a", nullptr},
      {"../..", "..", nullptr},
      {"a", "/a", nullptr},
      {"/a", "a", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.target);
    const auto rel = Rel(c.base, c.target);
    if (c.out == nullptr) {
      ASSERT_FALSE(rel.has_value());
    } else {
      ASSERT_TRUE(rel.has_value()) << rel.error().message();
      EXPECT_EQ(*rel, c.out);
    }
  }
}

TEST(RelTest, ErrorNamesOriginalPaths) {
  const auto rel = Rel("ws/", "/abs/./x");
  ASSERT_FALSE(rel.has_value());
  // The message quotes both arguments as given, uncleaned, the target first.
  EXPECT_EQ(rel.error().message(), "Rel: can't make /abs/./x relative to ws/");
}

TEST(IsWithinTest, Lexical) {
  struct Case {
    const char* root;
    const char* p;
    bool within;
  };
  // The root must match whole leading segments of the cleaned path, so "/ab" is outside "/a" and
  // "/a/b/../.." climbs back out; absolute and relative paths never contain each other.
  const Case cases[] = {
      {"/a", "/a/b", true},
      {"/a", "/a", true},
      {"/a", "/ab", false},
      {"/a", "/", false},
      {"/a/b", "/a", false},
      {"/a/", "/a/b/../c", true},
      {"/a", "/a/../b", false},
      {"/a", "/a/b/../..", false},
      {"/", "/x", true},
      {"/", "/", true},
      {"/a", "a/b", false},
      {"a", "a/b", true},
      {"a", "/a/b", false},
      {".", "a", true},
      {".", ".", true},
      {".", "../a", false},
      {".", "..", false},
      {".", "/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " ? " + c.p);
    EXPECT_EQ(IsWithin(c.root, c.p), c.within);
  }
}

TEST(SameFileFoldTest, Table) {
  struct Row {
    const char* a;
    const char* b;
    bool want;
  };
  // Expected: surrounding spaces are ignored, both paths are cleaned and letters compare without
  // case, beyond ASCII too; an empty or blank path matches nothing, not even another empty one.
  const Row rows[] = {
      {"/w/src/./App.tsx", "  /W/src/app.tsx ", true},
      {"a//b/../c", "A/C", true},
      {"/w/a.go", "/w/b.go", false},
      {"", "", false},
      {" ", ".", false},
      {"ǅ/x", "ǆ/X", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " | " + row.b);
    EXPECT_EQ(SameFileFold(row.a, row.b), row.want);
  }
}

}  // namespace
}  // namespace paths
