// The directory walk's order and link rules, its skip and stop controls, the errors it hands to
// the visitor, the folder listing and path status, and where a path really leads, all on small
// temporary trees.
#include "support/fsys/fsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fsys/temp_tree.h"

namespace {

using testing::ElementsAre;
using testing_fs::TempTree;

// Every entry the walk hands the visitor is copied into owned strings, so that whole walks can be
// compared after they end.
struct Seen {
  std::string path;
  std::string rel;
  std::string name;
  bool is_dir;
  bool is_symlink;
  int depth;
  int error;
};

std::vector<Seen> WalkAll(std::string_view root,
                          const std::function<fsys::WalkAction(const fsys::WalkEntry&)>& decide = nullptr) {
  std::vector<Seen> seen;
  // The entry is recorded before the visitor decides, so the entry a skip or stop is applied to is
  // itself in the record.
  fsys::Walk(root, [&](const fsys::WalkEntry& e) {
    seen.push_back({std::string(e.path), std::string(e.rel), std::string(e.name), e.is_dir, e.is_symlink, e.depth,
                    e.error});
    return decide ? decide(e) : fsys::WalkAction::kContinue;
  });
  return seen;
}

// "rel/" for a folder, "rel" otherwise; the root shows as "<root>".
std::vector<std::string> Rels(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const Seen& s : seen) {
    std::string r = s.depth == 0 ? "<root>" : s.rel;
    if (s.is_dir && s.depth > 0) r += "/";
    // " !" marks an entry the walk reported with an error, so an unreadable folder shows as
    // "locked/" followed by "locked/ !".
    if (s.error != 0) r += " !";
    out.push_back(r);
  }
  return out;
}

TEST(WalkTest, DepthFirstInByteOrderFolderBeforeContents) {
  TempTree t;
  t.File("b");
  t.File("a/z");
  t.File("a/y/inner");
  t.File("B");
  t.File("_x");
  t.File("c.txt");
  t.Dir("a/empty");
  // Bytes from 0x80 up sort after every ASCII name: the order is unsigned, not by signed char.
  t.File("\xc3\xa9t\xc3\xa9");  // "été"
  t.File("~tilde");
  const std::vector<Seen> seen = WalkAll(t.root());
  // The order is by raw byte: "B" (0x42) comes before "_" (0x5F), which comes before lower case,
  // and "~" (0x7E) comes before any byte from 0x80 up. A folder comes before its contents, and its
  // whole subtree comes before the next sibling, so "a/z" comes before "b".
  EXPECT_THAT(Rels(seen), ElementsAre("<root>", "B", "_x", "a/", "a/empty/", "a/y/", "a/y/inner", "a/z", "b",
                                      "c.txt", "~tilde", "\xc3\xa9t\xc3\xa9"));
  // Paths, names and depths agree with the relative paths.
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.path);
    if (s.depth == 0) {
      EXPECT_EQ(s.path, t.root());
      EXPECT_TRUE(s.is_dir);
      continue;
    }
    EXPECT_EQ(s.path, t.Path(s.rel));
    // The name is the part after the last '/', and the depth is one more than the count of '/'.
    // For example "a/y/inner" has two slashes and so depth 3.
    EXPECT_EQ(s.name, s.rel.substr(s.rel.rfind('/') + 1));
    EXPECT_EQ(s.depth, 1 + static_cast<int>(std::count(s.rel.begin(), s.rel.end(), '/')));
  }
}

TEST(WalkTest, SymbolicLinksAreFilesAndNeverEntered) {
  TempTree t;
  t.File("real/inside.txt");
  t.File("target.txt");
  t.Link("real", "dirlink");
  t.Link("target.txt", "filelink");
  t.Link("nowhere", "dangling");
  const std::vector<Seen> seen = WalkAll(t.root());
  // Links are listed in name order among the other entries. "dirlink" is never entered, so
  // "inside.txt" appears only once, under "real/".
  EXPECT_THAT(Rels(seen),
              ElementsAre("<root>", "dangling", "dirlink", "filelink", "real/", "real/inside.txt", "target.txt"));
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.rel);
    const bool link = s.rel == "dangling" || s.rel == "dirlink" || s.rel == "filelink";
    EXPECT_EQ(s.is_symlink, link);
    if (link) {
      // A link is never reported as a folder, even when its target is one.
      EXPECT_FALSE(s.is_dir);
    }
  }
}

TEST(WalkTest, RootLinkIsFollowed) {
  TempTree t;
  t.File("real/a.txt");
  t.Link(t.Path("real"), "rootlink");
  // A link given as the root is followed, and the entries below it are named relative to the link.
  EXPECT_THAT(Rels(WalkAll(t.Path("rootlink"))), ElementsAre("<root>", "a.txt"));
}

TEST(WalkTest, SkipAndStop) {
  TempTree t;
  t.File("a/1");
  t.File("a/2");
  t.File("b/1");
  t.File("c");

  struct Case {
    const char* name;
    const char* at;  // the rel the visitor acts on
    fsys::WalkAction action;
    std::vector<std::string> want;
  };
  // The root has rel "", so an action at "" applies to the root. A skip on a folder drops its
  // contents but not the folder itself. A stop ends the walk at once, siblings included.
  const std::vector<Case> cases = {
      {"skip a folder", "a", fsys::WalkAction::kSkipDir, {"<root>", "a/", "b/", "b/1", "c"}},
      {"skip on a file is continue", "a/1", fsys::WalkAction::kSkipDir, {"<root>", "a/", "a/1", "a/2", "b/", "b/1", "c"}},
      {"stop inside a folder", "a/1", fsys::WalkAction::kStop, {"<root>", "a/", "a/1"}},
      {"stop on a folder", "b", fsys::WalkAction::kStop, {"<root>", "a/", "a/1", "a/2", "b/"}},
      {"skip the root", "", fsys::WalkAction::kSkipDir, {"<root>"}},
      {"stop at the root", "", fsys::WalkAction::kStop, {"<root>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seen = WalkAll(t.root(), [&](const fsys::WalkEntry& e) {
      return e.rel == c.at ? c.action : fsys::WalkAction::kContinue;
    });
    EXPECT_EQ(Rels(seen), c.want);
  }
}

TEST(WalkTest, RootForms) {
  TempTree t;
  t.File("x/y");

  // A trailing separator is not part of the paths handed out.
  const auto trailing = WalkAll(t.root() + "//");
  ASSERT_EQ(trailing.size(), 3u);
  EXPECT_EQ(trailing[0].path, t.root());
  EXPECT_EQ(trailing[2].path, t.root() + "/x/y");

  // Root "." hands out relative paths without "./".
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(t.root().c_str()), 0);
  const auto dot = WalkAll(".");
  // The old folder is restored before any assertion on the result, so a failed assertion cannot
  // leave the process inside the temporary tree.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(dot.size(), 3u);
  // With root "." the root keeps "." as its path, and every entry below it has a path equal to its
  // rel.
  EXPECT_EQ(dot[0].path, ".");
  EXPECT_EQ(dot[1].path, "x");
  EXPECT_EQ(dot[2].path, "x/y");
  EXPECT_EQ(dot[2].rel, "x/y");
}

TEST(WalkTest, RootThatIsMissingOrAFile) {
  TempTree t;
  t.File("f.txt");

  const auto missing = WalkAll(t.Path("nope"));
  ASSERT_EQ(missing.size(), 1u);
  // A root that is missing, or an empty path, gives one entry carrying the error and nothing else.
  // A root that is a file gives one entry with no error.
  EXPECT_EQ(missing[0].error, ENOENT);
  EXPECT_FALSE(missing[0].is_dir);

  const auto empty = WalkAll("");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_NE(empty[0].error, 0);

  const auto file = WalkAll(t.Path("f.txt"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].error, 0);
  EXPECT_FALSE(file[0].is_dir);
}

// Exits 0 when the walk of root reports the locked folder as expected.
[[noreturn]] void WalkUnprivilegedAndExit(const std::string& root) {
  // The group is given up before the user, because once the user is changed the group can no
  // longer be. Exit code 2 tells a failed drop apart from exit code 1 for a wrong walk.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
  const std::vector<std::string> want = {"<root>", "locked/", "locked/ !", "open/", "open/a"};
  const std::vector<std::string> got = Rels(WalkAll(root));
  // The entries seen are printed so that a failing child shows what it actually walked.
  for (const std::string& g : got) std::fprintf(stderr, "%s\n", g.c_str());
  std::_Exit(got == want ? 0 : 1);
}

TEST(WalkTest, UnreadableFolderIsVisitedThenReported) {
  TempTree t;
  t.File("locked/secret");
  t.File("open/a");
  // The root is made readable so the unprivileged child can list it. Mode 0 on "locked" lets the
  // child see the folder but not open it.
  ASSERT_EQ(chmod(t.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(t.Path("locked").c_str(), 0), 0);
  // Permissions do not stop root, so the walk runs in a child that gives its privileges up.
  EXPECT_EXIT(WalkUnprivilegedAndExit(t.root()), testing::ExitedWithCode(0), "");
  // This is an EXPECT, not an ASSERT, so the mode is restored even when the child fails, and the
  // tree can then be removed.
  ASSERT_EQ(chmod(t.Path("locked").c_str(), 0755), 0);
}

TEST(WalkTest, DeepTreeBeyondHeldDescriptors) {
  TempTree t;
  std::string rel = "d";
  for (int i = 1; i < 150; ++i) rel += "/d";
  t.File(rel + "/leaf");
  t.File("z");
  const auto seen = WalkAll(t.root());
  // The count is the root, 150 nested folders, the leaf and "z". Index 150 is the deepest folder,
  // and the leaf at depth 151 is still read without an error.
  ASSERT_EQ(seen.size(), 1u + 150u + 1u + 1u);
  EXPECT_EQ(seen[150].rel, rel);
  EXPECT_EQ(seen[151].rel, rel + "/leaf");
  EXPECT_EQ(seen[151].depth, 151);
  EXPECT_EQ(seen[151].error, 0);
  EXPECT_EQ(seen[152].rel, "z");
}

// The descriptors open in this process, without the one used to list them.
std::vector<int> OpenDescriptors() {
  std::vector<int> out;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return out;
  const int own = dirfd(d);
  while (const dirent* de = readdir(d)) {
    // Skips "." and "..".
    if (de->d_name[0] == '.') continue;
    const int fd = std::atoi(de->d_name);
    if (fd != own) out.push_back(fd);
  }
  closedir(d);
  // The list is sorted so it can be searched with binary_search and compared whole against a later
  // snapshot.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WalkTest, DescriptorsAreCloseOnExecAndNeverLeak) {
  TempTree t;
  std::string deep = "d";
  for (int i = 1; i < 140; ++i) deep += "/d";  // beyond the held descriptors too
  t.File(deep + "/leaf");
  t.File("a/b/c/leaf");
  t.File("z/leaf");
  const std::vector<int> before = OpenDescriptors();

  // Every descriptor the walk holds while it calls the visitor is marked close-on-exec, so a
  // child process started from a visitor (or from another thread) inherits none of them.
  size_t checked = 0;
  fsys::Walk(t.root(), [&](const fsys::WalkEntry& e) {
    // Descriptors are checked at each leaf, where the walk is deepest and holds the most.
    if (e.name != "leaf") return fsys::WalkAction::kContinue;
    for (const int fd : OpenDescriptors()) {
      // Descriptors that were open before the walk are not the walk's, so they are not checked.
      if (std::binary_search(before.begin(), before.end(), fd)) continue;
      ++checked;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd << " at " << e.rel;
    }
    return fsys::WalkAction::kContinue;
  });
  // This fails if no descriptor was seen, which would make the close-on-exec check empty.
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(OpenDescriptors(), before);

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // Each way a walk or listing can end early or fail must still close every descriptor it opened.
  const std::vector<Case> cases = {
      {"stop deep inside", [&] { WalkAll(t.root(), [](const fsys::WalkEntry& e) {
                                   return e.name == "leaf" ? fsys::WalkAction::kStop : fsys::WalkAction::kContinue;
                                 }); }},
      {"stop on a folder", [&] { WalkAll(t.root(), [](const fsys::WalkEntry& e) {
                                   return e.rel == "a/b" ? fsys::WalkAction::kStop : fsys::WalkAction::kContinue;
                                 }); }},
      {"skip every folder", [&] { WalkAll(t.root(), [](const fsys::WalkEntry& e) {
                                    return e.depth > 0 ? fsys::WalkAction::kSkipDir : fsys::WalkAction::kContinue;
                                  }); }},
      {"missing root", [&] { WalkAll(t.Path("missing")); }},
      {"file root", [&] { WalkAll(t.Path("z/leaf")); }},
      {"listing", [&] { EXPECT_TRUE(fsys::ListDir(t.root()).has_value()); }},
      {"failed listing", [&] { EXPECT_FALSE(fsys::ListDir(t.Path("z/leaf")).has_value()); }},
      {"status", [&] { EXPECT_TRUE(fsys::Stat(t.Path("a")).is_dir); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST(ListDirTest, SortedWithFolderFlags) {
  TempTree t;
  t.File("b.txt");
  t.Dir("A");
  t.Dir("c");
  t.Link("c", "link");
  auto entries = fsys::ListDir(t.root());
  ASSERT_TRUE(entries.has_value());
  // Entries are sorted by byte order, so "A" comes before "b.txt". A link to a folder is reported
  // as not a folder.
  EXPECT_THAT(*entries, ElementsAre(fsys::DirEntry{"A", true}, fsys::DirEntry{"b.txt", false},
                                    fsys::DirEntry{"c", true}, fsys::DirEntry{"link", false}));
}

TEST(ListDirTest, FailsOnMissingOrFile) {
  TempTree t;
  t.File("f");
  // A path that is missing or is a file gives no value, rather than an empty list.
  EXPECT_FALSE(fsys::ListDir(t.Path("missing")).has_value());
  EXPECT_FALSE(fsys::ListDir(t.Path("f")).has_value());
}

TEST(StatTest, ExistsAndFolder) {
  TempTree t;
  t.File("f");
  t.Dir("d");
  t.Link("d", "dl");
  t.Link("none", "broken");
  struct Case {
    std::string path;
    bool exists;
    bool is_dir;
  };
  const std::vector<Case> cases = {
      {t.Path("f"), true, false},      {t.Path("d"), true, true},  {t.Path("dl"), true, true},
      {t.Path("broken"), false, false}, {t.Path("x"), false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fsys::PathStatus s = fsys::Stat(c.path);
    EXPECT_EQ(s.exists, c.exists);
    EXPECT_EQ(s.is_dir, c.is_dir);
  }
}

TEST(OccupiedTest, AnythingAtThePathItselfCounts) {
  TempTree t;
  t.File("f");
  t.Dir("d");
  t.Link("none", "broken");
  // Occupied does not follow links, so a broken link counts as something at its path.
  for (const std::string& p : {t.Path("f"), t.Path("d"), t.Path("broken")}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(fsys::Occupied(p));
  }
  // A path below a file and an empty path are not occupied.
  for (const std::string& p : {t.Path("x"), t.Path("f/x"), std::string()}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(fsys::Occupied(p));
  }
}

// A workspace "ws" beside a folder "outside", with links out of it in every form.
class ResolvePathTest : public ::testing::Test {
 protected:
  TempTree t;
  void SetUp() override {
    t.Dir("ws/src");
    t.Dir("outside/sub");
    // A top-level "src" beside "ws/src" tells apart ".." applied after a link is followed from
    // ".." applied to the text as written.
    t.Dir("src");
    t.File("ws/f");
    t.Link("../outside", "ws/linkout");
    t.Link(t.Path("outside"), "ws/abs");
    t.Link("../outside/missing", "ws/dangle");
    t.Link("src", "ws/inner");
    // The two links point at each other, so following either one never ends.
    t.Link("loop2", "ws/loop1");
    t.Link("loop1", "ws/loop2");
  }
};

TEST_F(ResolvePathTest, Table) {
  struct Case {
    std::string name;
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no links, missing tail kept", t.Path("ws/src/new.ts"), t.Path("ws/src/new.ts")},
      {"relative link out", t.Path("ws/linkout"), t.Path("outside")},
      {"through a link, existing then missing", t.Path("ws/linkout/sub/new.ts"), t.Path("outside/sub/new.ts")},
      {"dot-dot after a link is taken from its target", t.Path("ws/linkout/../src"), t.Path("src")},
      {"dot-dot after a missing part", t.Path("ws/missing/../linkout"), t.Path("outside")},
      {"absolute link", t.Path("ws/abs/x"), t.Path("outside/x")},
      {"link that leads nowhere", t.Path("ws/dangle/x"), t.Path("outside/missing/x")},
      {"link inside", t.Path("ws/inner/a.ts"), t.Path("ws/src/a.ts")},
      {"below a file kept as written", t.Path("ws/f/x"), t.Path("ws/f/x")},
      {"repeated and trailing separators", t.Path("ws//src/./"), t.Path("ws/src")},
      {"the root", "/", "/"},
      {"above the root", "/../..", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fsys::ResolvePath(c.path);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(ResolvePathTest, LoopFails) {
  auto got = fsys::ResolvePath(t.Path("ws/loop1/x"));
  ASSERT_FALSE(got.has_value());
  // The loop is reported with the system's message for too many levels of symbolic links.
  EXPECT_THAT(got.error().message(), testing::HasSubstr("too many levels of symbolic links"));
}

TEST_F(ResolvePathTest, RelativeIsReadFromTheCurrentFolder) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(t.Path("ws").c_str()), 0);
  auto rel = fsys::ResolvePath("linkout/new.ts");
  auto empty = fsys::ResolvePath("");
  auto dot = fsys::ResolvePath(".");
  // The old folder is restored before the results are checked. Both the empty path and "." resolve
  // to the current folder.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(*rel, t.Path("outside/new.ts"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, t.Path("ws"));
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(*dot, t.Path("ws"));
}

// The second opening is a description of its own: non-blocking for its holder, while the
// descriptor it came from (shared with whoever started the daemon) stays blocking. Anything
// that is not a pipe gives none.
TEST(ReopenPipeNonBlockingTest, OwnNonBlockingDescriptionForPipesOnly) {
  int p[2];
  // The pipe is opened close-on-exec. The test then checks that the reopened descriptor is
  // close-on-exec as well, and that the original stays blocking.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const int again = fsys::ReopenPipeNonBlocking(p[1]);
  ASSERT_GE(again, 0);
  EXPECT_NE(::fcntl(again, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(again, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(p[1], F_GETFL) & O_NONBLOCK, 0);
  // It writes into the same pipe.
  ASSERT_EQ(::write(again, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  // A full pipe refuses at once instead of waiting.
  std::string block(1 << 16, 'y');
  ssize_t put = 0;
  // Full 64 KiB blocks are written until one is refused. On a blocking descriptor this loop would
  // hang once the pipe filled.
  while ((put = ::write(again, block.data(), block.size())) > 0) {
  }
  EXPECT_EQ(put, -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(again);
  ::close(p[0]);
  ::close(p[1]);

  TempTree t;
  t.File("f.txt", "text");
  const int file = ::open(t.Path("f.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // A regular file gets -1, and so does an invalid descriptor.
  EXPECT_EQ(fsys::ReopenPipeNonBlocking(file), -1);
  ::close(file);
  EXPECT_EQ(fsys::ReopenPipeNonBlocking(-1), -1);
}

}  // namespace
