// Spoken relative paths resolved against real folders: the order of the picking steps, their
// tie-breaks, and the paths that fail.
#include "services/search/relative_path.h"
#include "services/search/internal.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsys/temp_tree.h"

namespace search {
namespace {

using testing_fs::TempTree;

TEST(ResolveWorkspaceRelativePathTest, Resolutions) {
  TempTree t;
  t.Dir("src/components");
  t.Dir("src/lib");
  t.Dir("Src/components");
  t.Dir("my-components");
  t.Dir("pair/my-components");
  t.Dir("pair/my_components");
  t.Dir("other/My_Components/x");
  t.File("docs/README.md");
  t.File("readme.md");
  t.Dir("notes");
  t.File("Notes");
  t.Dir("real/inner");
  t.Link("real", "linked");
  t.Dir("case/ABC");
  t.Dir("case/abc");
  t.Dir("case/Abc");

  struct Case {
    const char* rel;
    std::optional<std::string> want;  // relative to the root; nullopt: fails
  };
  const std::vector<Case> cases = {
      {"src/components", "src/components"},      // exact beats the folded Src
      {"SRC/components", "Src/components"},      // two folded matches, same norm: byte-wise first
      {"my components", "my-components"},        // normalised name
      {"other/my components/X", "other/My_Components/x"},
      {"pair/my components", std::nullopt},      // two normalised matches
      {"docs/readme.md", "docs/README.md"},      // a file for the last part
      {"readme.md/x", std::nullopt},             // but never on the way
      {"./src//lib/", "src/lib"},
      {" src / lib ", "src/lib"},                // parts are trimmed
      {"src/../lib", std::nullopt},
      {"..", std::nullopt},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"Notes", "Notes"},                        // an exact file beats a folder equal without case
      {"NOTES", "notes"},                        // folded: folders first
      {"linked", "linked"},                      // a link is a file: only last
      {"linked/inner", std::nullopt},
      {"case/aBC", "case/ABC"},                  // three folded matches, all the same norm
      {"src/nothing", std::nullopt},
      {"src\\lib", std::nullopt},                // a backslash is part of a name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::optional<std::string> got = ResolveWorkspaceRelativePath(t.root() + "/", c.rel);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << *got;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, t.Path(*c.want));
  }
}

TEST(ResolveWorkspaceRelativePathTest, Roots) {
  TempTree t;
  t.Dir("a");
  const std::string missing = t.Path("missing");
  EXPECT_EQ(ResolveWorkspaceRelativePath(missing + "//", ""), missing);  // not looked at
  EXPECT_EQ(ResolveWorkspaceRelativePath(missing, "."), missing);
  EXPECT_EQ(ResolveWorkspaceRelativePath(missing, "./."), missing);
  EXPECT_FALSE(ResolveWorkspaceRelativePath(missing, "a").has_value());
  EXPECT_FALSE(ResolveWorkspaceRelativePath("  ", "").has_value());
  EXPECT_FALSE(ResolveWorkspaceRelativePath("", "a").has_value());
  EXPECT_EQ(ResolveWorkspaceRelativePath(" " + t.root() + " ", "A"), t.Path("a"));
}

TEST(PickPathSegmentTest, StepOrder) {
  using E = fsys::DirEntry;
  struct Case {
    const char* name;
    std::vector<E> entries;
    const char* part;
    bool last;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"exact folder", {{"Lib", true}, {"lib", true}}, "lib", false, "lib"},
      {"exact file, last only", {{"LIB", true}, {"lib", false}}, "lib", true, "lib"},
      {"file not on the way", {{"LIB", true}, {"lib", false}}, "lib", false, "LIB"},
      {"folded folder before folded file", {{"Lib", false}, {"LIB", true}}, "lib", true, "LIB"},
      // "ſ" folds to "s" but lower-cases to itself, so only one folded match has the part's norm.
      {"folded tie-break by norm", {{"SRſ", true}, {"sRs", true}}, "srs", false, "sRs"},
      {"folded tie-break by byte order", {{"My-Lib", true}, {"MY-LIB", true}}, "my-LIB", false, "MY-LIB"},
      {"folded files tie-break", {{"A.md", false}, {"a.MD", false}}, "a.md", true, "A.md"},
      {"norm folder before norm file", {{"my_lib", false}, {"my-lib", true}}, "my lib", true, "my-lib"},
      {"norm file", {{"my_lib.go", false}}, "My Lib.go", true, "my_lib.go"},
      {"norm must be unique", {{"my_lib", true}, {"my-lib", true}}, "my lib", false, std::nullopt},
      {"empty norms match", {{"-", true}}, "_", false, "-"},
      {"nothing", {{"x", true}}, "y", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::pickPathSegment(c.entries, c.part, c.last), c.want);
  }
}

TEST(PickPathSegmentTest, DisambiguateNamesByNorm) {
  EXPECT_EQ(internal::disambiguateNamesByNorm({"My-Lib", "MY LIB x"}, "my lib"), "My-Lib");
  EXPECT_EQ(internal::disambiguateNamesByNorm({"a_b", "a-b"}, "ab"), std::nullopt);
  EXPECT_EQ(internal::disambiguateNamesByNorm({"x"}, "y"), std::nullopt);
}

}  // namespace
}  // namespace search
