// The finder's parallel walk against its plain depth-first walk: on generated trees (random
// depth and width, awkward names, skipped folders, links of every kind) and on trees with
// unreadable folders (through the test seam, and really without permissions, walked as an
// unprivileged user), both must collect exactly the same entries in the same order and stop at
// the same one, whatever the number of threads.
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fsys/temp_tree.h"
#include "services/search/path_finder.h"
#include "services/search/internal.h"
#include "support/stop/stop.h"

namespace search {

// Defined with the finder's other tests.
void PrintTo(const PathMatch& m, std::ostream* os);

namespace {

using testing_fs::TempTree;

const std::vector<std::string>& NamePool() {
  static const std::vector<std::string> names = {
      "components", "ui-components", "Button", "button.tsx", "my_button", "src", "lib", "Vendor", "vendor",
      "node_modules", ".git", "dist", ".github", "Über", "über.md", "a b", "x-item", "Item.go", "user service",
      "Lib.so", "components.ts", "card", "B", "a", "_b", "~tmp", "README.md", "0", "item"};
  return names;
}

const std::vector<std::string>& Fragments() {
  static const std::vector<std::string> fragments = {
      "button", "components", "src/button", "item", "b", ".md", "vendor", "über", "lib", "user service", "card.",
      "no such thing"};
  return fragments;
}

// A random tree: folders up to five deep with up to six sub-folders and eight files each, names
// from the pool (often with a numbered suffix so that siblings differ), and links to folders, to
// files, to nowhere and back up the tree. Returns the folders made, relative to the root.
std::vector<std::string> MakeRandomTree(const TempTree& t, uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const auto name = [&] {
    std::string n = NamePool()[pick(NamePool().size())];
    if (pick(3) != 0) n += "-" + std::to_string(pick(40));
    return n;
  };
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, int>> todo = {{"", 0}};
  while (!todo.empty()) {
    const auto [dir, depth] = todo.back();
    todo.pop_back();
    const auto in = [&dir](const std::string& n) { return dir.empty() ? n : dir + "/" + n; };
    std::error_code ec;
    for (size_t i = 0, files = pick(9); i < files; ++i) {
      const std::string rel = in(name());
      if (!std::filesystem::exists(t.Path(rel), ec)) t.File(rel);
    }
    if (depth < 5) {
      for (size_t i = 0, subs = pick(depth == 0 ? 7 : 5); i < subs; ++i) {
        const std::string rel = in(name());
        if (std::filesystem::exists(t.Path(rel), ec)) continue;
        t.Dir(rel);
        folders.push_back(rel);
        todo.push_back({rel, depth + 1});
      }
    }
    if (pick(4) == 0 && !folders.empty()) {
      const std::string rel = in("link-" + std::to_string(pick(1000)));
      if (std::filesystem::exists(t.Path(rel), ec) || std::filesystem::is_symlink(t.Path(rel), ec)) continue;
      switch (pick(4)) {
        case 0: t.Link(t.Path(folders[pick(folders.size())]), rel); break;  // a folder
        case 1: t.Link(".", rel); break;                                      // a loop
        case 2: t.Link("nowhere", rel); break;                                // dangling
        default: t.Link("../", rel); break;                                   // up the tree
      }
    }
  }
  return folders;
}

// Every fragment with caps from one entry to unlimited: the parallel walk, with each thread
// count, gives the plain walk's list, and so the same final answer.
// Returns how many folders threads other than the calling one listed, so a test can tell that
// the comparisons did cover listings made elsewhere.
size_t ExpectSameWalks(const TempTree& t, const std::function<bool(std::string_view)>& unreadable) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<size_t> elsewhere{0};
  // The seam is asked on the thread that opens each folder.
  const auto counting = [&](std::string_view path) {
    if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    return unreadable && unreadable(path);
  };
  for (const std::string& fragment : Fragments()) {
    const std::string trimmed = TrimSttTrailingSentenceDot(fragment);
    PathWalkOptions plain;
    plain.sequential = true;
    plain.unreadable = unreadable;
    const std::vector<PathMatch> all = internal::pathFragmentWalk(t.root(), trimmed, SIZE_MAX, plain);
    for (const size_t cap : {size_t{0}, size_t{1}, size_t{5}, all.size() / 2 + 1, all.size(), SIZE_MAX}) {
      const std::vector<PathMatch> want = internal::pathFragmentWalk(t.root(), trimmed, cap, plain);
      for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << "fragment " << fragment << ", cap " << cap << ", threads " << threads);
        PathWalkOptions parallel;
        parallel.threads = threads;
        parallel.unreadable = counting;
        EXPECT_EQ(internal::pathFragmentWalk(t.root(), trimmed, cap, parallel), want);
        if (::testing::Test::HasFailure()) return elsewhere;
      }
    }
    for (const int max : {0, 1, 3}) {
      PathWalkOptions parallel;
      parallel.unreadable = unreadable;
      EXPECT_EQ(PathFragmentMatches(t.root(), fragment, max, parallel),
                PathFragmentMatches(t.root(), fragment, max, plain))
          << "fragment " << fragment << ", max " << max;
    }
  }
  return elsewhere;
}

TEST(ParallelPathWalkTest, SameAsPlainWalkOnGeneratedTrees) {
  size_t listed_elsewhere = 0;
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    TempTree t;
    MakeRandomTree(t, seed);
    listed_elsewhere += ExpectSameWalks(t, nullptr);
  }
  EXPECT_GT(listed_elsewhere, 0u) << "no folder was listed by a thread of its own";
}

// Roots written with trailing separators, and the current folder as the root.
TEST(ParallelPathWalkTest, SameAsPlainWalkForRootSpellings) {
  TempTree t;
  MakeRandomTree(t, 7);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(t.root().c_str()), 0);
  for (const std::string& root : {t.root() + "/", t.root() + "//", std::string("."), std::string("./")}) {
    for (const std::string& fragment : Fragments()) {
      SCOPED_TRACE(::testing::Message() << "root " << root << ", fragment " << fragment);
      PathWalkOptions plain;
      plain.sequential = true;
      PathWalkOptions parallel;
      parallel.threads = 3;
      EXPECT_EQ(internal::pathFragmentWalk(root, fragment, SIZE_MAX, parallel),
                internal::pathFragmentWalk(root, fragment, SIZE_MAX, plain));
    }
  }
  ASSERT_EQ(chdir(old), 0);
}

TEST(ParallelPathWalkTest, SameAsPlainWalkWithUnreadableFolders) {
  for (const uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    TempTree t;
    const std::vector<std::string> folders = MakeRandomTree(t, seed);
    std::set<std::string> locked;
    for (size_t i = 0; i < folders.size(); i += 4) locked.insert(t.Path(folders[i]));
    ExpectSameWalks(t, [&locked](std::string_view path) { return locked.count(std::string(path)) != 0; });
  }
  // An unreadable folder is still found; what it holds is not.
  TempTree t;
  t.File("locked-button/button.ts");
  t.File("open/button.ts");
  const auto locked = [&t](std::string_view path) { return path == t.Path("locked-button"); };
  for (const bool sequential : {true, false}) {
    PathWalkOptions options;
    options.sequential = sequential;
    options.unreadable = locked;
    EXPECT_EQ(internal::pathFragmentWalk(t.root(), "button", SIZE_MAX, options),
              (std::vector<PathMatch>{{t.Path("locked-button"), true}, {t.Path("open/button.ts"), false}}));
    options.unreadable = [&t](std::string_view path) { return path == t.root(); };
    EXPECT_TRUE(internal::pathFragmentWalk(t.root(), "button", SIZE_MAX, options).empty());
  }
}

// Gives root up (root reads every folder whatever its mode) and exits 0 when check ran without a
// failure, 1 when it failed, 2 when root could not be given up.
[[noreturn]] void RunUnprivilegedAndExit(const std::function<void()>& check) {
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
  check();
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Whether a child can give root up here: a container whose user namespace maps no other user
// cannot, and that is no failure of the walks.
bool CanRunUnprivileged() {
  if (geteuid() != 0) return true;
  const pid_t pid = fork();
  if (pid == 0) std::_Exit(setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 2);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets every user read and enter the tree (links left alone), whatever the umask it was made
// under, so that only the modes a test sets later keep the unprivileged walk out.
void OpenToAll(const std::string& root) {
  namespace fs = std::filesystem;
  const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms enter = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(root, read | enter, fs::perm_options::add);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink()) continue;
    fs::permissions(e.path(), e.is_directory() ? read | enter : read, fs::perm_options::add);
  }
}

// Folders really made unreadable: without any permission (cannot be opened) and readable but not
// searchable (listed, but nothing inside can be opened). The walks run in a child process that
// gives root up.
TEST(ParallelPathWalkTest, SameAsPlainWalkWithFoldersWithoutPermissions) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "root cannot be given up here";
  for (const uint32_t seed : {21u, 22u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    TempTree t;
    const std::vector<std::string> folders = MakeRandomTree(t, seed);
    OpenToAll(t.root());
    std::vector<std::pair<std::string, mode_t>> changed;
    for (size_t i = 0; i < folders.size(); i += 3) changed.push_back({t.Path(folders[i]), i % 2 == 0 ? 0 : 0444});
    // A folder inside another is changed first, while it can still be reached.
    std::sort(changed.rbegin(), changed.rend());
    for (const auto& [path, mode] : changed) ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    EXPECT_EXIT(RunUnprivilegedAndExit([&t] { ExpectSameWalks(t, nullptr); }), ::testing::ExitedWithCode(0), "");
    // And given back its permissions last, so that the tree can be removed.
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) chmod(it->first.c_str(), 0755);
  }
}

// The finder passes over what it cannot read: a folder of mode 000 is still found by its name,
// what it holds is not, and the rest of the tree is searched as if it were not there.
TEST(PathFinderPermissionsTest, UnreadableFolderIsPassedOver) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "root cannot be given up here";
  TempTree t;
  t.File("locked-button/button.ts");
  t.File("locked-button/inner/button.go");
  t.File("open/button.ts");
  t.File("zz/Button.tsx");
  OpenToAll(t.root());
  ASSERT_EQ(chmod(t.Path("locked-button").c_str(), 0), 0);
  const std::vector<PathMatch> want = {
      {t.Path("open/button.ts"), false}, {t.Path("zz/Button.tsx"), false}, {t.Path("locked-button"), true}};
  const auto check = [&t, &want] {
    for (const bool sequential : {true, false}) {
      SCOPED_TRACE(sequential ? "plain walk" : "parallel walk");
      PathWalkOptions options;
      options.sequential = sequential;
      EXPECT_EQ(PathFragmentMatches(t.root(), "button", 20, options), want);
    }
  };
  EXPECT_EXIT(RunUnprivilegedAndExit(check), ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(chmod(t.Path("locked-button").c_str(), 0755), 0);
}

// Removes everything inside the open folder fd (which it closes) through descriptors, since
// std::filesystem cannot reach paths longer than the system allows.
void RemoveContents(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (sub >= 0) {
      RemoveContents(sub);
      unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(dir), name.c_str(), 0);
    }
  }
  closedir(dir);
}

// A chain of folders deeper than 128 levels whose paths grow past what the system accepts: the
// plain walk reaches the deepest ones by their whole path and fails there, and so must the
// parallel one.
TEST(ParallelPathWalkTest, SameAsPlainWalkPastTheLongestPath) {
  TempTree t;
  const std::string name(40, 'd');
  int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < 150; ++level) {
    close(openat(fd, "deep-item.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);

  PathWalkOptions plain;
  plain.sequential = true;
  const std::vector<PathMatch> want = internal::pathFragmentWalk(t.root(), "deep-item", SIZE_MAX, plain);
  // Some files are out of reach, so the case shows what it should.
  EXPECT_GT(want.size(), 90u);
  EXPECT_LT(want.size(), 150u);
  for (const int threads : {1, 2, 8}) {
    PathWalkOptions parallel;
    parallel.threads = threads;
    // Compared as a whole: the paths are too long to print usefully.
    const std::vector<PathMatch> got = internal::pathFragmentWalk(t.root(), "deep-item", SIZE_MAX, parallel);
    EXPECT_TRUE(got == want) << threads << " threads: " << got.size() << " entries, not " << want.size();
  }
  RemoveContents(open(t.root().c_str(), O_RDONLY | O_DIRECTORY));
}

size_t EntriesOf(const char* dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

size_t ThreadsOfThisProcess() { return EntriesOf("/proc/self/task"); }
// The threads of this process once a first thread has come and gone: some runtimes (the
// ThreadSanitizer's) start a helper thread of their own then, which is not the walk's.
// The first thread is waited for until the kernel has taken it off the list too (a join returns a
// moment before), so that it is not counted.
size_t ThreadsOfThisProcessSettled() {
  pid_t tid = 0;
  std::thread([&tid] { tid = gettid(); }).join();
  const std::string entry = "/proc/self/task/" + std::to_string(tid);
  for (int i = 0; i < 2000 && std::filesystem::exists(entry); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ThreadsOfThisProcess();
}
// The threads of this process once those that have been joined are gone from /proc: a join
// returns when the thread has ended, a moment before the kernel takes it off the list, so the
// count is read again (for up to 2 s) until it is down to want. A thread still running stays
// counted, and fails the comparison.
size_t ThreadsOfThisProcessAfterJoins(size_t want) {
  size_t now = ThreadsOfThisProcess();
  for (int i = 0; i < 2000 && now > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = ThreadsOfThisProcess();
  }
  return now;
}
size_t OpenDescriptors() { return EntriesOf("/proc/self/fd"); }

// A listing thread that stalls (as one does when it loses its processor) makes the calling
// thread list the same folder too; whichever listing finishes first counts, and the answer is
// still the plain walk's, with no descriptor left open.
TEST(ParallelPathWalkTest, SameAsPlainWalkWhenListingThreadsStall) {
  TempTree t;
  MakeRandomTree(t, 31);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> calls{0};
  const auto stall = [&](std::string_view) {
    if (std::this_thread::get_id() != caller && calls.fetch_add(1) % 3 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  const size_t fds = OpenDescriptors();
  for (const std::string& fragment : Fragments()) {
    PathWalkOptions plain;
    plain.sequential = true;
    for (const size_t cap : {size_t{3}, SIZE_MAX}) {
      SCOPED_TRACE(::testing::Message() << "fragment " << fragment << ", cap " << cap);
      PathWalkOptions parallel;
      parallel.threads = kMaxPathWalkThreads;
      parallel.unreadable = stall;
      EXPECT_EQ(internal::pathFragmentWalk(t.root(), fragment, cap, parallel),
                internal::pathFragmentWalk(t.root(), fragment, cap, plain));
    }
  }
  EXPECT_EQ(OpenDescriptors(), fds);
}

TEST(ParallelPathWalkTest, ThreadsStayBoundedAndEndWithTheWalk) {
  TempTree t;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 5; ++j) t.File("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f.txt");
  }
  const size_t before = ThreadsOfThisProcessSettled();
  const size_t fds = OpenDescriptors();
  for (const int threads : {0, 3, 64}) {
    SCOPED_TRACE(::testing::Message() << "threads " << threads);
    // The seam is asked on the thread that opens each folder, which shows which threads list.
    std::mutex mu;
    std::set<std::thread::id> listers;
    PathWalkOptions options;
    options.threads = threads;
    options.unreadable = [&](std::string_view) {
      std::lock_guard lock(mu);
      listers.insert(std::this_thread::get_id());
      return false;
    };
    EXPECT_EQ(internal::pathFragmentWalk(t.root(), "f.txt", SIZE_MAX, options).size(), 200u);
    const size_t bound = threads == 3 ? 3 : static_cast<size_t>(kMaxPathWalkThreads);
    EXPECT_LE(listers.size(), bound);
    EXPECT_GE(listers.size(), 1u);
    EXPECT_EQ(ThreadsOfThisProcessAfterJoins(before), before);
  }
  // A walk stopped by its cap also ends its threads.
  EXPECT_EQ(internal::pathFragmentWalk(t.root(), "f.txt", 3, {}).size(), 3u);
  EXPECT_EQ(ThreadsOfThisProcessAfterJoins(before), before);
  EXPECT_EQ(OpenDescriptors(), fds);
}

// Left to choose, a walk lists on no more threads than the CPUs its thread may run on (listing
// threads inherit that mask), however many the machine has.
TEST(ParallelPathWalkTest, ThreadsOfItsOwnChoosingFollowTheCpusAllowed) {
  TempTree t;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 5; ++j) t.File("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f.txt");
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  }
  for (const size_t n : {size_t{1}, size_t{2}}) {
    if (n > cpus.size()) continue;
    SCOPED_TRACE(::testing::Message() << n << " CPUs");
    std::mutex mu;
    std::set<std::thread::id> listers;
    size_t found = 0;
    bool pinned = false;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) return;
      pinned = true;
      PathWalkOptions options;
      options.unreadable = [&](std::string_view) {
        std::lock_guard lock(mu);
        listers.insert(std::this_thread::get_id());
        return false;
      };
      found = internal::pathFragmentWalk(t.root(), "f.txt", SIZE_MAX, options).size();
    }).join();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(found, 200u);
    EXPECT_GE(listers.size(), 1u);
    EXPECT_LE(listers.size(), n);
  }
}

// The daemon's end must not wait for a walk over a large tree: a walk watches the stop token,
// ends early once it fires, and says so rather than offering the matches of what it happened to
// see. Its listing threads and folder descriptors end with it.
TEST(PathWalkStopTest, AWalkEndsEarlyOnceTheStopTokenFires) {
  TempTree t;
  constexpr int kWide = 40;
  for (int i = 0; i < kWide; ++i) {
    for (int j = 0; j < kWide; ++j) t.File("d" + std::to_string(i) + "/e" + std::to_string(j) + "/x.txt");
  }
  constexpr size_t kFolders = 1 + kWide + kWide * kWide;
  const size_t threads_before = ThreadsOfThisProcessSettled();

  struct Case {
    const char* name;
    bool sequential;
    int threads;
    // The folders a walk may still open once the token has fired: the plain walk none, the
    // parallel one what its listing threads had taken ahead of the depth-first pass.
    size_t most_opened_after;
  };
  const Case cases[] = {
      {"plain", true, 0, 0},
      {"parallel, threads of its own choosing", false, 0, kFolders / 2},
      {"parallel, every thread at once", false, kMaxPathWalkThreads, kFolders / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool before_the_walk : {true, false}) {
      SCOPED_TRACE(before_the_walk ? "fired before the walk" : "fired while walking");
      // Compared with the descriptors the token itself holds.
      stop::Token token;
      const size_t fds = OpenDescriptors();
      if (before_the_walk) token.Trigger();
      // The seam is asked for every folder before it is opened; the first sub-folder fires it.
      std::atomic<size_t> opened_after{0};
      PathWalkOptions options;
      options.sequential = c.sequential;
      options.threads = c.threads;
      options.stop = &token;
      options.unreadable = [&](std::string_view path) {
        if (token.Triggered()) {
          opened_after.fetch_add(1);
        } else if (path == t.Path("d0")) {
          token.Trigger();
        }
        return false;
      };
      auto found = PathFragmentMatchesUnlessStopped(t.root(), "x.txt", 1000, options);
      ASSERT_FALSE(found.has_value()) << "a stopped walk gave " << found->size() << " matches";
      EXPECT_TRUE(found.error().Is(stop::Stopped()));
      EXPECT_EQ(found.error().message(), stop::kStoppedText);
      EXPECT_LE(opened_after.load(), c.most_opened_after);
      EXPECT_EQ(ThreadsOfThisProcessAfterJoins(threads_before), threads_before);
      EXPECT_EQ(OpenDescriptors(), fds);
    }
    // A token that never fires leaves the walk whole: every file is found.
    stop::Token idle;
    PathWalkOptions options;
    options.sequential = c.sequential;
    options.threads = c.threads;
    options.stop = &idle;
    auto found = PathFragmentMatchesUnlessStopped(t.root(), "x.txt", 2000, options);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->size(), static_cast<size_t>(kWide * kWide));
  }
}

}  // namespace
}  // namespace search
