// Which folder an operation works under, from the request's roots and active file.
#include "services/workspace/roots.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace workspace {
namespace {

// Every case is checked through both the string-argument overloads and the VoiceTranscriptParams
// overloads, so the two entry points must give the same answers.
TEST(RootsTest, EffectiveAndPathSearchRoots) {
  struct Case {
    const char* name;
    const char* workspaceRoot;
    const char* pathSearchRoot;
    const char* activeFile;
    const char* effective;
    const char* pathSearch;
  };
  // The rows expect roots to be trimmed and cleaned, for example "/w//ui/./x/.." becomes "/w/ui".
  // A blank workspace root falls back to the active file's folder, and "a.go" gives ".". A
  // non-blank path-search root changes only PathSearchWorkspaceRoot, and all-blank input gives "".
  const std::vector<Case> cases = {
      {"root trimmed and cleaned", "  /w/proj/  ", "", "/x/y.go", "/w/proj", "/w/proj"},
      {"active file's folder", " ", "", "/w/proj/src/a.go", "/w/proj/src", "/w/proj/src"},
      {"bare file name", "", "", "a.go", ".", "."},
      {"nothing", " ", "\t", "", "", ""},
      {"path-search root wins", "/w/proj", " /w/proj/packages/ui/ ", "/w/proj/a.go", "/w/proj",
       "/w/proj/packages/ui"},
      {"path-search root alone", "", "/w//ui/./x/..", "", "", "/w/ui"},
      {"unclean active file", "", "", "/w/a/../b//c.go", "/w/b", "/w/b"},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the case name, so a broken row is easy to find.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EffectiveWorkspaceRoot(c.workspaceRoot, c.activeFile), c.effective);
    EXPECT_EQ(PathSearchWorkspaceRoot(c.workspaceRoot, c.pathSearchRoot, c.activeFile), c.pathSearch);

    // These fields are filled from the same case values, so the overloads below must reproduce the
    // direct results.
    protocol::VoiceTranscriptParams p;
    p.workspaceRoot = c.workspaceRoot;
    p.pathSearchWorkspaceRoot = c.pathSearchRoot;
    p.activeFile = c.activeFile;
    EXPECT_EQ(EffectiveWorkspaceRoot(p), c.effective);
    EXPECT_EQ(PathSearchWorkspaceRoot(p), c.pathSearch);
  }
}

}  // namespace
}  // namespace workspace
