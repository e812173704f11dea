// The spoken file-path finder: its name tests, its score, and whole searches on small temporary
// workspaces that show the walk rules (skipped folders, links, the cap), the root prepend, the
// prune and the ranking.
#include "services/search/path_finder.h"
#include "services/search/internal.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fsys/fsys.h"
#include "fsys/temp_tree.h"
#include "support/paths/paths.h"
#include "support/text/text.h"

namespace search {

void PrintTo(const PathMatch& m, std::ostream* os) { *os << (m.IsDir ? "dir " : "file ") << m.Path; }

namespace {

using ::testing::ElementsAre;
using testing_fs::TempTree;

TEST(TextOpsTest, NormalizePathTokenForMatch) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"User_Service", "userservice"},
      {"user-service", "userservice"},
      {"Main.go", "main.go"},
      {"  My_Big-File Name.TS  ", "mybigfilename.ts"},
      {"a\tb", "a\tb"},  // only ' ' goes inside; other white space stays
      {"ÄB_c", "äbc"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(NormalizePathTokenForMatch(in), want);
  }
}

TEST(TextOpsTest, TrimSttTrailingSentenceDot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main.go.", "main.go"}, {"main.go..", "main.go"}, {"hello.", "hello."},   {".", "."},
      {"config.yaml.", "config.yaml"}, {"notes.", "notes."}, {"   ", ""},       {" a.b. ", "a.b"},
      {"a..", "a."},          {"v1.2.3", "v1.2.3"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(TrimSttTrailingSentenceDot(in), want);
  }
}

TEST(TextOpsTest, IsBinaryLikeFileName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Logo.PNG", true},     {"lib.so", true},  {"archive.tar", false}, {"Makefile", false},
      {"a/b/x.O", true},      {"x.so.txt", false}, {".gz", true},        {"dir.png/readme", false},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(IsBinaryLikeFileName(in), want);
  }
}

TEST(NameTestsTest, FragmentRefersToBasename) {
  struct Case {
    const char* name;
    const char* fragment;
    bool want;
  };
  const std::vector<Case> cases = {
      {"User Service", "user service", true},   // folded equality
      {"user_service", "user service", true},   // normalised names
      {"Service", "user service", true},        // a word of the fragment
      {"USER", "user service", true},
      {"the", "open the user", false},          // filler word never counts alone
      {"a", "A", true},                         // ...but folded equality still does
      {"b", "x b", false},                      // one-byte word
      {"my-app", "the my app", false},          // words are compared one at a time
      {"myapp", "my app", true},
      {"Button.tsx", "button", false},
      {"  ", "x", false},
      {"x", "  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.fragment);
    EXPECT_EQ(FragmentRefersToBasenameForTesting(c.name, c.fragment), c.want);
  }
}

TEST(NameTestsTest, FolderSuffixTests) {
  struct Case {
    const char* segment;
    const char* fragment;
    bool ends;    // DirBasenameMatchesSelectFileFragmentForTesting
    bool strong;  // DirSegmentStrongBasenameMatchForTesting
    bool weak;    // DirSegmentWeakSuffixOnlyMatchForTesting
  };
  const std::vector<Case> cases = {
      {"ui-components", "components", true, false, true},
      {"Components", "components", true, true, false},
      {"components", "ui components", false, true, false},  // a word of the fragment names it
      {"src", "components", false, false, false},
      {" UI-Components ", " COMPONENTS ", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.segment) + " / " + c.fragment);
    EXPECT_EQ(DirBasenameMatchesSelectFileFragmentForTesting(c.segment, c.fragment), c.ends);
    EXPECT_EQ(DirSegmentStrongBasenameMatchForTesting(c.segment, c.fragment), c.strong);
    EXPECT_EQ(DirSegmentWeakSuffixOnlyMatchForTesting(c.segment, c.fragment), c.weak);
  }
}

TEST(NameTestsTest, FileStemFragmentMatchTier) {
  struct Case {
    const char* base;
    const char* fragment;
    int want;
  };
  const std::vector<Case> cases = {
      {"Button.tsx", "button", 2}, {"ButtonGroup.tsx", "button", 1}, {"my-button.css", "button", 0},
      {".env", "env", 0},          {"a.b.c", "A.B", 2},              {"Makefile", "make", 1},
      {"x.go", "  ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " / " + c.fragment);
    EXPECT_EQ(FileStemFragmentMatchTierForTesting(c.base, c.fragment), c.want);
  }
}

TEST(NameTestsTest, FilePathFragmentMatches) {
  struct Case {
    const char* rel;
    const char* fragment;
    bool want;
  };
  const std::vector<Case> cases = {
      {"src/Button.tsx", "button", true},                     // base name
      {"src/ui-components/card.tsx", "components", false},    // only through a suffix-only folder
      {"src/components/card.tsx", "components", true},        // through a strongly named folder
      {"ui-components/x/my-components/a.ts", "components", false},
      {"x/components-list/a.ts", "components", true},         // not a suffix: kept
      {"lib/util/a.go", "lib/util", true},                    // across segments
      {"lib/my-util/a.go", "util/a", true},                   // no name ends with the whole fragment
      {"src/a.go", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rel) + " / " + c.fragment);
    const std::string rel = c.rel;
    const std::string base = rel.substr(rel.rfind('/') + 1);
    std::string lower = c.fragment;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(internal::filePathFragmentMatches(rel, base, lower, c.fragment), c.want);
  }
}

TEST(NameTestsTest, IsStrictDescendant) {
  struct Case {
    const char* child;
    const char* parent;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/w/a/b", "/w/a", true},   {"/w/a", "/w/a", false},   {"/w/a/", "/w/a", false},
      {"/w/ab", "/w/a", false},   {"/w/a/..x", "/w/a", false},  // Rel would begin with ".."
      {"/w/a/x..", "/w/a", true}, {"/a", "/", true},         {"a/b", ".", true},
      {"/a", ".", false},         {"a", "/", false},         {"../a/b", "../a", true},
      {"/w", "/w/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.child) + " under " + c.parent);
    EXPECT_EQ(IsStrictDescendantForTesting(c.child, c.parent), c.want);
  }
}

TEST(ScoreTest, Examples) {
  struct Case {
    PathMatch match;
    const char* fragment;
    int want;
  };
  const std::vector<Case> cases = {
      {{"/w/app/src/button", true}, "button", 828},
      {{"/w/app/src/Button.tsx", false}, "button", 808},
      {{"/w/app/src/ButtonGroup.tsx", false}, "button", 628},
      {{"/w/app/src/my-button.css", false}, "button", 328},
      {{"/w/app/src/button.png", false}, "button", 408},
      {{"/w/app/src/ui-components", true}, "components", 180 - 12},
      {{"/w/app/src/other", true}, "components", 120 - 12},
      {{"/w/app/user_service", false}, "user service", 260 + 120 - 9},
      {{"/w/app/Service", false}, "user service", 260 + 120 - 9},      // a word of the fragment
      {{"/w/app/user_service.go", false}, "user service", 260 - 9},
      {{"/w/app/src/x.png", false}, "zzz", -140 - 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match.Path);
    EXPECT_EQ(PathFragmentMatchScoreForTesting(c.match, c.fragment), c.want);
  }
}

// Paths of the matches relative to the tree root, folders with a trailing '/'.
std::vector<std::string> Rel(const TempTree& t, const std::vector<PathMatch>& ms) {
  std::vector<std::string> out;
  for (const PathMatch& m : ms) {
    std::string p = m.Path == t.root() ? "<root>" : m.Path.substr(t.root().size() + 1);
    if (m.IsDir) p += "/";
    out.push_back(p);
  }
  return out;
}

TEST(PathFragmentMatchesTest, Searches) {
  TempTree t;
  for (const char* f :
       {"src/button/index.ts", "src/Button.tsx", "src/ButtonGroup.tsx", "src/my-button.css", "src/button.png",
        "src/components/card.tsx", "src/components/components.ts", "src/ui-components/list.tsx",
        "src/ui-components/components-list.tsx", "node_modules/button/index.js", ".git/button", "vendor/button.go",
        "Vendor/button.go", ".github/button.yml", "docs/package.json", "package.json/readme",
        "config.yaml", "docs/ÜBER-Guide.md", "Zeta/note.md", "alpha/note.md", "bin/button.sh"}) {
    t.File(f);
  }

  struct Case {
    const char* name;
    const char* fragment;
    int max;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"ranked by score, then path",
       "button",
       0,
       {"src/button/", ".github/button.yml", "Vendor/button.go", "src/Button.tsx", "src/ButtonGroup.tsx",
        "src/button.png", "src/my-button.css"}},
      {"prune and suffix-only folders",
       "components",
       0,
       {"src/components/", "src/components/components.ts", "src/ui-components/components-list.tsx",
        "src/ui-components/"}},
      {"dot fragment adds no folders", "package.json", 0, {"docs/package.json", "package.json/readme"}},
      {"sentence dot trimmed", " config.yaml. ", 0, {"config.yaml"}},
      {"non-ASCII names fold", "über", 0, {"docs/ÜBER-Guide.md"}},
      {"equal scores by byte order", "note", 0, {"Zeta/note.md", "alpha/note.md"}},
      {"max paths", "button", 2, {"src/button/", ".github/button.yml"}},
      {"skipped folders even when named", "node_modules", 0, {}},
      {"dot folders are entered and can match", "github", 0, {".github/"}},
      {"fragment across folders", "components/card", 0, {"src/components/card.tsx"}},
      {"fragment across a suffix folder", "ui-components/list", 0, {"src/ui-components/list.tsx"}},
      {"nothing", "qqq", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rel(t, PathFragmentMatches(t.root(), c.fragment, c.max)), c.want);
  }
}

TEST(PathFragmentMatchesTest, SkipFoldersByExactName) {
  TempTree t;
  // Each of these holds a file the fragment names; only the folders whose own name is exactly in
  // the skip set are never entered. A link to a file is a file and can match.
  const std::vector<std::pair<std::string, bool>> folders = {
      {".git", false},         {"node_modules", false}, {".pnpm-store", false}, {"vendor", false},
      {"dist", false},         {"bin", false},          {".turbo", false},      {"__pycache__", false},
      {".venv", false},        {"target", false},       {".idea", false},       {"Vendor", true},
      {"NODE_MODULES", true},  {".Git", true},          {"Dist", true},         {"bins", true},
      {"deep/vendor", false},  {"deep/Target", true},
  };
  std::vector<std::string> want;
  for (const auto& [dir, entered] : folders) {
    t.File(dir + "/needle.txt");
    if (entered) want.push_back(dir + "/needle.txt");
  }
  t.File("real/x.txt");
  t.Link("real/x.txt", "needle-vendor");
  want.push_back("needle-vendor");
  std::sort(want.begin(), want.end());

  std::vector<std::string> got = Rel(t, PathFragmentMatches(t.root(), "needle", 100));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(internal::pathSearchSkipDirNames.size(), 11u);
}

TEST(PathFragmentMatchesTest, RootPrependedWhenItsNameMatches) {
  TempTree t;
  t.File("myapp/src/main.go");
  t.File("myapp/src/my app.txt");
  t.Dir("myapp/lib/my_app");
  const std::string root = t.Path("myapp");
  // The file would match on its own name, but everything under the prepended root is pruned;
  // folders stay.
  EXPECT_THAT(PathFragmentMatches(root + "/", "my app", 0),
              ElementsAre(PathMatch{root, true}, PathMatch{t.Path("myapp/lib/my_app"), true}));

  // With a dot in the fragment the root is never prepended.
  t.File("app.json/app.json");
  EXPECT_THAT(PathFragmentMatches(t.Path("app.json"), "app.json", 0),
              ElementsAre(PathMatch{t.Path("app.json/app.json"), false}));

  // A missing root still yields itself.
  EXPECT_THAT(PathFragmentMatches(t.Path("nowhere/myapp"), "myapp", 0),
              ElementsAre(PathMatch{t.Path("nowhere/myapp"), true}));
}

// A link to a folder is a folder (scored and pruned as one, its name matched as a folder's) but
// is never entered; a link to a file, a dangling link and a link loop are files. Both walks agree.
TEST(PathFragmentMatchesTest, LinkToFolderIsAFolderNeverEntered) {
  TempTree t;
  t.File("real/lib/inner.go");
  t.File("real/notes.txt");
  t.Link("../real/lib", "links/lib");
  t.Link(t.Path("real/lib"), "links/inner-lib");
  t.Link("../real/lib", "links/node_modules");
  t.Link("../real/lib", "links/libxyz");
  t.Link("../real/notes.txt", "links/lib.txt");
  t.Link("../nowhere", "links/lib-gone");
  t.Link("loop", "links/loop");
  t.Link("lib", "links/lib-again");  // a link to a link to a folder

  const auto dir = [&](const char* rel) { return PathMatch{t.Path(rel), true}; };
  const auto file = [&](const char* rel) { return PathMatch{t.Path(rel), false}; };
  struct Case {
    const char* fragment;
    std::vector<PathMatch> want;
  };
  const std::vector<Case> cases = {
      {"lib",
       {dir("links/lib"), dir("real/lib"), file("links/lib.txt"), file("links/lib-gone"), dir("links/inner-lib")}},
      // Never entered: the file is found once, through the real folder.
      {"inner", {file("real/lib/inner.go")}},
      // A folder's name is matched as a folder's: "libx" names no folder, and a fragment with a dot
      // adds none.
      {"libx", {}},
      {"lib.txt", {file("links/lib.txt")}},
      {"again", {dir("links/lib-again")}},
      {"node_modules", {}},
      {"loop", {file("links/loop")}},
      {"notes", {file("real/notes.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    EXPECT_EQ(PathFragmentMatches(t.root(), c.fragment, 0), c.want);
    PathWalkOptions plain;
    plain.sequential = true;
    EXPECT_EQ(PathFragmentMatches(t.root(), c.fragment, 0, plain), c.want);
  }
}

TEST(PathFragmentMatchesTest, BlankInputs) {
  TempTree t;
  t.File("a.go");
  EXPECT_TRUE(PathFragmentMatches("  ", "a", 0).empty());
  EXPECT_TRUE(PathFragmentMatches(t.root(), " \t", 0).empty());
}

TEST(PathFragmentMatchesTest, WalkStopsAtFiftyTimesMaxPaths) {
  // Folder "a" holds weak matches that come first in the walk; "b/item.go" is the best match but
  // is only reached when the walk has not collected its cap before it.
  struct Case {
    int weak_files;
    int max;
    const char* folder;  // holds the best match
    bool best_found;
    size_t size;
  };
  const std::vector<Case> cases = {
      {49, 1, "b", true, 1},
      {50, 1, "b", false, 1},
      {49, 1, "b-item", false, 1},  // the folder itself is the 50th entry: its contents are never seen
      {48, 1, "b-item", true, 1},
      {999, 0, "b", true, 20},
      {1000, 0, "b", false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.weak_files << " weak files, max " << c.max << ", " << c.folder);
    TempTree t;
    for (int i = 0; i < c.weak_files; ++i) t.File("a/x-item-" + std::to_string(1000 + i) + ".txt");
    const std::string best = std::string(c.folder) + "/item.go";
    t.File(best);
    const auto got = PathFragmentMatches(t.root(), "item", c.max);
    EXPECT_EQ(got.size(), c.size);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].Path == t.Path(best), c.best_found);
  }
}

TEST(StepsTest, RankThenCap) {
  struct Case {
    const char* name;
    std::vector<PathMatch> in;
    int max;
    std::vector<PathMatch> want;
    bool rank = true;
  };
  const std::vector<Case> cases = {
      {"equal scores by byte order",
       {{"/w/b/x.go", false}, {"/w/B/x.go", false}, {"/w/a/x.go", false}},
       20,
       {{"/w/B/x.go", false}, {"/w/a/x.go", false}, {"/w/b/x.go", false}}},
      {"score before path",
       {{"/w/a/b/c/x.go", false}, {"/w/z/x.go", false}, {"/w/x", true}},
       20,
       {{"/w/x", true}, {"/w/z/x.go", false}, {"/w/a/b/c/x.go", false}}},
      {"empty and repeated paths go, the first stays",
       {{"", false}, {"/w/x.go/", false}, {"/w//x.go", true}, {"/w/./x.go", false}, {"/w/y.go", false}},
       20,
       {{"/w/x.go/", false}, {"/w/y.go", false}},
       false},
      {"cap after dropping",
       {{"/w/a/x.go", false}, {"/w/a/x.go", false}, {"/w/b/x.go", false}, {"/w/c/x.go", false}},
       2,
       {{"/w/a/x.go", false}, {"/w/b/x.go", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PathMatch> ms = c.in;
    if (c.rank) internal::rankPathFragmentMatches(ms, "x");
    EXPECT_EQ(internal::uniqueSortedPathMatchesCap(ms, c.max), c.want);
  }
}

// The finder's walk, written plainly with the public name tests; the finder computes the same
// tests incrementally per folder, which this checks on generated trees.
// Every file name goes through the case-insensitive containment test, which lower-cases ASCII
// eight bytes at a time: letters on both sides of an eight-byte boundary and in the tail, the
// characters next to 'A' and 'Z' (which must stay as they are), names that are not ASCII before
// or after the boundary (lower-cased per character, where U+212A KELVIN SIGN becomes 'k'), and
// relative paths longer than any name.
TEST(NameTestsTest, FilePathFragmentMatchesFoldsCaseAcrossEveryPosition) {
  const std::string long_folder(300, 'x');
  struct Case {
    std::string rel;
    std::string fragment;
    bool want;
  };
  const std::vector<Case> cases = {
      {"a/aaaaaaaKALLSYMS.c", "kallsyms", true},   // across the boundary
      {"a/KALLSYM", "kallsym", true},              // tail only
      {"a/KALLSYMSKALLSYMS", "mskal", true},       // whole chunks
      {"a/xxxxxxxxxxxxxxxZ", "xz", true},          // last byte of the second chunk
      {"a/xxxxxxxxxxxxxxxxA", "xa", true},         // tail after two chunks
      {"a/xxxxxxx@b.c", "x`b", false},             // '@' is not a letter
      {"a/xxxxxxx[b.c", "x{b", false},             // nor '['
      {"a/xxxxxxx`b.c", "x`b", true},
      {"a/xxxxxxxxxxx^b", "x~b", false},
      {"a/\u212Aallsyms.c", "kallsyms", true},    // Kelvin sign, first chunk
      {"a/abcdefgh\u212Aallsyms.c", "kallsyms", true},
      {"a/abcdefghÜBER.md", "über", true},         // not ASCII after the boundary
      {"a/ÜBERabcdefgh.md", "überabc", true},
      {"a/ÜBER.md", "uber", false},
      {long_folder + "/MyDir/File.c", "mydir/file", true},  // longer than a name
      {long_folder + "/ÜberDir/File.c", "überdir/file", true},
      {long_folder + "/MyDir/File.c", "mydir/files", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel.substr(c.rel.size() > 40 ? c.rel.size() - 40 : 0) + " / " + c.fragment);
    const std::string base = c.rel.substr(c.rel.rfind('/') + 1);
    EXPECT_EQ(internal::filePathFragmentMatches(c.rel, base, text::ToLower(c.fragment), c.fragment), c.want);
  }
}

std::vector<PathMatch> PlainFinder(const std::string& root_in, std::string_view fragment_in, int maxPaths) {
  const std::string root = paths::Clean(text::TrimSpace(root_in));
  const std::string fragment = TrimSttTrailingSentenceDot(fragment_in);
  if (fragment.empty()) return {};
  const std::string lower = text::ToLower(fragment);
  if (maxPaths <= 0) maxPaths = 20;
  const size_t cap = static_cast<size_t>(maxPaths) * internal::pathFragmentWalkPreRankCapMul;
  std::vector<PathMatch> found;
  fsys::Walk(root, [&](const fsys::WalkEntry& e) {
    if (e.error != 0 || e.depth == 0) return fsys::WalkAction::kContinue;
    if (e.is_dir) {
      if (internal::isPathSearchSkipDirName(e.name)) return fsys::WalkAction::kSkipDir;
      if (!FragmentLooksLikeFileOrExtQueryForTesting(fragment) &&
          (DirBasenameMatchesSelectFileFragmentForTesting(e.name, fragment) ||
           FragmentRefersToBasenameForTesting(e.name, fragment))) {
        found.push_back({paths::Clean(e.path), true});
      }
      return found.size() >= cap ? fsys::WalkAction::kStop : fsys::WalkAction::kContinue;
    }
    const auto rel = paths::Rel(root, e.path);
    if (!rel || !internal::filePathFragmentMatches(*rel, paths::Base(e.path), lower, fragment)) {
      return fsys::WalkAction::kContinue;
    }
    found.push_back({paths::Clean(e.path), false});
    return found.size() >= cap ? fsys::WalkAction::kStop : fsys::WalkAction::kContinue;
  });
  internal::prependWorkspaceRootIfBasenameMatches(found, root, fragment);
  internal::pruneDescendantFilesUnderStrongDirs(found, root, fragment);
  internal::rankPathFragmentMatches(found, fragment);
  return internal::uniqueSortedPathMatchesCap(found, maxPaths);
}

TEST(PathFragmentMatchesTest, AgreesWithPlainWalkOnGeneratedTrees) {
  const std::vector<std::string> names = {
      "components", "ui-components", "Button",  "button.tsx", "my_button", "src",       "lib",
      "Vendor",     "vendor",        ".github", "Über", "über.md", "a b", "x-item",
      "Item.go",    "user service",  "bin",     "Lib.so",     "components.ts", "card"};
  const std::vector<std::string> fragments = {
      "button", "components", "ui components", "my button", "src/button", "lib/card", "über",
      "tsx",    ".md",        "item",          "b",         "user service", "card.", "so", "Components/Card"};
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int tree = 0; tree < 12; ++tree) {
    TempTree t;
    for (int i = 0; i < 60; ++i) {
      std::string rel;
      const uint32_t depth = 1 + next(4);
      for (uint32_t d = 0; d < depth; ++d) rel += (d ? "/" : "") + names[next(names.size())];
      std::error_code ec;
      if (next(3) == 0) std::filesystem::create_directories(t.Path(rel), ec);
      else if (!std::filesystem::exists(t.Path(rel), ec)) {
        std::filesystem::create_directories(std::filesystem::path(t.Path(rel)).parent_path(), ec);
        if (!ec) std::ofstream(t.Path(rel)) << "";
      }
    }
    for (const std::string& fragment : fragments) {
      for (const int max : {0, 1, 3}) {
        SCOPED_TRACE(::testing::Message() << "tree " << tree << ", fragment " << fragment << ", max " << max);
        EXPECT_EQ(PathFragmentMatches(t.root(), fragment, max), PlainFinder(t.root(), fragment, max));
      }
    }
  }
}

// A folder that holds a file of its own name outscores that file. Asked for files first, every
// file comes before every folder, each group in its own order; folders are still listed, and a
// search without the ask keeps the scores' order. The cap applies after that order: files past
// the twentieth folder make the list.
TEST(PathFragmentMatchesTest, FilesFirstPutsEveryFileBeforeEveryFolder) {
  TempTree t;
  for (const std::string f : {"lib/adapters/adapters.js", "lib/adapters/http.js", "test/adapters.test.js",
                              "hooks/syslog/syslog.go", "Command/Command.php", "src/Helper/Helper.php"}) {
    t.File(f);
  }
  for (int i = 10; i < 35; ++i) std::filesystem::create_directories(t.Path("many/a" + std::to_string(i) + "/adapters"));
  struct Case {
    std::string fragment;
    int max;
    std::vector<std::string> wantFilesFirst;  // relative, a folder with '/' after it
    std::vector<std::string> want;
  };
  const auto rel = [&t](const std::vector<PathMatch>& ms) {
    std::vector<std::string> out;
    for (const PathMatch& m : ms) out.push_back(m.Path.substr(t.root().size() + 1) + (m.IsDir ? "/" : ""));
    return out;
  };
  const std::vector<Case> cases = {
      {"adapters", 3, {"lib/adapters/adapters.js", "test/adapters.test.js", "lib/adapters/"},
       {"lib/adapters/", "many/a10/adapters/", "many/a11/adapters/"}},
      {"syslog", 20, {"hooks/syslog/syslog.go", "hooks/syslog/"}, {"hooks/syslog/", "hooks/syslog/syslog.go"}},
      {"command", 20, {"Command/Command.php", "Command/"}, {"Command/", "Command/Command.php"}},
      {"helper", 20, {"src/Helper/Helper.php", "src/Helper/"}, {"src/Helper/", "src/Helper/Helper.php"}},
  };
  for (const Case& c : cases) {
    for (const bool sequential : {true, false}) {
      SCOPED_TRACE(c.fragment + (sequential ? ", plain walk" : ", parallel walk"));
      PathWalkOptions options;
      options.sequential = sequential;
      EXPECT_EQ(rel(PathFragmentMatches(t.root(), c.fragment, c.max, options)), c.want);
      options.filesFirst = true;
      EXPECT_EQ(rel(PathFragmentMatches(t.root(), c.fragment, c.max, options)), c.wantFilesFirst);
    }
  }
}

TEST(PathFragmentMatchesTest, RootDotGivesRelativePaths) {
  TempTree t;
  t.File("src/widget.ts");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(t.root().c_str()), 0);
  const auto got = PathFragmentMatches(".", "widget", 0);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_THAT(got, ElementsAre(PathMatch{"src/widget.ts", false}));
}

}  // namespace
// A name that is not UTF-8 cannot be sent to the host (it would arrive as the look-alike with
// U+FFFD), so such files and folders, and everything under such a folder, are left out and
// counted; both walks agree.
TEST(PathFragmentMatchesTest, NamesThatAreNotUtf8AreLeftOutAndCounted) {
  TempTree t;
  for (const std::string& f : {std::string("bad\xff.go"), std::string("bad\xef\xbf\xbd.go"),
                              std::string("x\xfe/bad.go"), std::string("ok/bad.go"), std::string("bad\xc3/readme")}) {
    t.File(f);
  }
  for (const bool sequential : {true, false}) {
    SCOPED_TRACE(sequential ? "plain walk" : "parallel walk");
    size_t left_out = 99;
    search::PathWalkOptions options;
    options.sequential = sequential;
    options.threads = sequential ? 0 : 3;
    options.unnameable = &left_out;
    const std::vector<PathMatch> found = search::PathFragmentMatches(t.root(), "bad", 20, options);
    EXPECT_THAT(Rel(t, found), ::testing::UnorderedElementsAre("bad\xef\xbf\xbd.go", "ok/bad.go"));
    // bad\xff.go, x\xfe/bad.go and the folder bad\xc3 (its readme does not match).
    EXPECT_EQ(left_out, 3u);
  }
}

}  // namespace search
