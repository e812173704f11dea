// The spoken file-path finder. The walk is the expensive part (it may cover a whole tree when
// nothing matches), so everything derived from the fragment is computed once per call, the
// folder-dependent half of each file's path test is computed once per folder, and a file costs
// one case-insensitive search of its own name; names are lower-cased through ICU only when they
// are not plain ASCII. Folders are listed on several threads (see ParallelWalk below).
#include "services/search/path_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "services/search/internal.h"
#include "support/cpus/cpus.h"
#include "support/fsys/fsys.h"
#include "support/paths/paths.h"
#include "support/spin/spin.h"
#include "support/text/text.h"

namespace search {

using internal::filePathFragmentMatches;
using internal::isFileSearchQueryStopWord;
using internal::isPathSearchSkipDirName;
using internal::pathFragmentWalkPreRankCapMul;
using internal::pathSearchSkipDirNames;
using internal::prependWorkspaceRootIfBasenameMatches;
using internal::pruneDescendantFilesUnderStrongDirs;
using internal::rankPathFragmentMatches;
using internal::uniqueSortedPathMatchesCap;

namespace {

// Spoken filler words, looked up after lower-casing a word.
constexpr std::array<std::string_view, 26> fileSearchQueryStopWords = {
    "find", "the",  "a",     "an",    "open",        "show",        "please", "goto", "go",
    "to",   "folder", "folders", "directory", "directories", "file", "path",   "need", "want",
    "where", "is",   "my",    "this",  "that",        "me",          "can",    "you"};

// Extensions of files nobody means to open as text, lower-case with their dot.
constexpr std::array<std::string_view, 22> pathSearchBinaryLikeExt = {
    ".exe", ".dll", ".dylib", ".so",  ".bin", ".pdb", ".obj", ".o",  ".class", ".jar", ".wasm",
    ".png", ".jpg", ".jpeg",  ".gif", ".webp", ".ico", ".pdf", ".zip", ".gz",    ".7z",  ".rar"};

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Unicode lower-casing with a shortcut for ASCII, which is what almost every file name is.
std::string Lower(std::string_view s) {
  if (!IsAscii(s)) return text::ToLower(s);
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lower-cases eight ASCII bytes at once (bytes with the high bit set come out as garbage; the
// caller has checked there are none).
uint64_t AsciiLower8(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // A byte's high bit ends up set where it is at least 'A' and not beyond 'Z'; below 0x80 no
  // byte carries into the next.
  const uint64_t from_a = x + kOnes * (0x80 - 'A');
  const uint64_t past_z = x + kOnes * (0x80 - 'Z' - 1);
  const uint64_t upper = from_a & ~past_z & kHigh;
  return x | (upper >> 2);
}

// Whether Lower(text) contains needle, which is non-empty and lower-case. Every file name the
// walk meets goes through here, so an ASCII name (nearly all of them) is lower-cased on the stack
// in the same pass that finds out it is ASCII, eight bytes at a time, and then searched once.
bool ContainsLower(std::string_view text, std::string_view needle) {
  char lowered[256];
  const size_t n = text.size();
  if (n > sizeof lowered) {
    if (!IsAscii(text)) return text::ToLower(text).find(needle) != std::string::npos;
    return Lower(text).find(needle) != std::string::npos;
  }
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    seen |= x;
    x = AsciiLower8(x);
    std::memcpy(lowered + i, &x, 8);
  }
  for (; i < n; ++i) {
    const char c = text[i];
    seen |= static_cast<unsigned char>(c);
    lowered[i] = AsciiLower(c);
  }
  if ((seen & 0x8080808080808080ULL) != 0) return text::ToLower(text).find(needle) != std::string::npos;
  // Lower-casing ASCII gives ASCII, so a needle with other bytes cannot occur.
  return std::string_view(lowered, n).find(needle) != std::string_view::npos;
}

// The lower-cased text contains needle (already lower-case); false for an empty needle.
bool pathContainsFold(std::string_view text, std::string_view needle) {
  return !needle.empty() && ContainsLower(text, needle);
}

// Everything the tests need from one fragment, computed once.
struct Fragment {
  explicit Fragment(std::string_view fragment) : trimmed(text::TrimSpace(fragment)) {
    lower = Lower(trimmed);
    norm = NormalizePathTokenForMatch(trimmed);
    has_dot = trimmed.find('.') != std::string::npos;
    for (const std::string_view w : text::Fields(lower)) {
      if (w.size() < 2 || isFileSearchQueryStopWord(w)) continue;
      words.push_back({std::string(w), NormalizePathTokenForMatch(w)});
    }
  }

  struct Word {
    std::string lower;
    std::string norm;
  };
  std::string trimmed;
  std::string lower;
  std::string norm;
  std::vector<Word> words;  // the words that may refer to a name on their own
  bool has_dot = false;
};

// The forms of one name the name tests compare, each made once: a folder goes through several
// of those tests as the walk enters it.
struct NameForms {
  explicit NameForms(std::string_view name) : trimmed(text::TrimSpace(name)) {
    lower = Lower(trimmed);
    norm.reserve(lower.size());
    for (const char c : lower) {
      if (c != ' ' && c != '_' && c != '-') norm.push_back(c);
    }
  }

  std::string_view trimmed;
  std::string lower;  // Lower(trimmed)
  std::string norm;   // NormalizePathTokenForMatch(name)
};

bool RefersToBasename(const NameForms& name, const Fragment& f) {
  if (name.trimmed.empty() || f.trimmed.empty()) return false;
  if (text::EqualFold(name.trimmed, f.trimmed)) return true;
  if (name.norm == f.norm) return true;
  for (const Fragment::Word& w : f.words) {
    if (w.lower == name.lower || w.norm == name.norm) return true;
  }
  return false;
}

bool RefersToBasename(std::string_view name, const Fragment& f) { return RefersToBasename(NameForms(name), f); }

bool NameEndsWithFragment(const NameForms& name, const Fragment& f) {
  if (name.trimmed.empty() || f.trimmed.empty()) return false;
  return EndsWith(name.lower, f.lower);
}

bool NameEndsWithFragment(std::string_view name, const Fragment& f) {
  return NameEndsWithFragment(NameForms(name), f);
}

bool StrongMatch(const NameForms& segment, const Fragment& f) {
  if (segment.trimmed.empty() || f.trimmed.empty()) return false;
  return text::EqualFold(segment.trimmed, f.trimmed) || RefersToBasename(segment, f);
}

bool StrongMatch(std::string_view segment, const Fragment& f) { return StrongMatch(NameForms(segment), f); }

bool WeakSuffixOnly(const NameForms& segment, const Fragment& f) {
  return NameEndsWithFragment(segment, f) && !StrongMatch(segment, f);
}

bool WeakSuffixOnly(std::string_view segment, const Fragment& f) { return WeakSuffixOnly(NameForms(segment), f); }

// The stem of a base name: without its extension (".env" has an empty stem).
std::string_view StemOf(std::string_view base) {
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? base : base.substr(0, dot);
}

int StemTier(std::string_view base, const Fragment& f) {
  if (f.lower.empty()) return 0;
  const std::string stem = Lower(StemOf(base));
  if (stem == f.lower) return 2;
  if (stem.starts_with(f.lower)) return 1;
  return 0;
}

int Score(const PathMatch& m, const Fragment& f) {
  const std::string base = paths::Base(m.Path);
  const std::string cleaned = paths::Clean(m.Path);
  const int depth = static_cast<int>(std::count(cleaned.begin(), cleaned.end(), '/'));
  int score = 0;
  if (m.IsDir) {
    if (RefersToBasename(base, f) || text::EqualFold(text::TrimSpace(base), f.trimmed)) {
      score = 840;
    } else if (!f.lower.empty() && EndsWith(Lower(base), f.lower)) {
      score = 180;
    } else {
      score = 120;
    }
  } else {
    score = IsBinaryLikeFileName(base) ? -140 : 260;
    const int tier = StemTier(base, f);
    if (tier == 2) score += 560;
    else if (tier == 1) score += 380;
    if (RefersToBasename(base, f)) {
      score += 120;
    } else if (tier == 0 && !f.lower.empty() && ContainsLower(base, f.lower)) {
      score += 80;
    }
  }
  return score - 3 * depth;
}

// Where rest (the part of a path below a candidate folder) would make paths::Rel begin with
// "..", the folder does not count as holding it.
bool RestCountsAsBelow(std::string_view rest) { return !rest.empty() && !rest.starts_with(".."); }

// What the walk keeps per folder for the files directly inside it: the relative path of the
// folder without the segments that match only by a name suffix, lower-cased, and whether that
// text already contains the fragment.
struct FolderState {
  std::string kept_lower;
  bool contains = false;
  // The folder's path is not valid UTF-8, so nothing in it can be named to the host.
  bool unnameable = false;
};

// The tests the walk applies to each entry, shared by both walks so they cannot drift apart.
struct EntryTests {
  explicit EntryTests(const Fragment& fragment)
      : f(fragment), slash_in_fragment(fragment.lower.find('/') != std::string::npos) {}

  // Whether a folder (not a skipped one) named name is collected.
  bool FolderMatches(const NameForms& name) const {
    return !f.has_dot && (NameEndsWithFragment(name, f) || RefersToBasename(name, f));
  }

  // The state of the folder named name inside a folder whose state is up; returns whether the
  // folder is collected, as FolderMatches(name).
  bool EnterFolder(const FolderState& up, std::string_view name, FolderState& self) const {
    const NameForms forms(name);
    self.kept_lower = up.kept_lower;
    self.contains = up.contains;
    self.unnameable = up.unnameable || !text::IsValidUtf8(name);
    if (!WeakSuffixOnly(forms, f)) {
      // The name as it is, not trimmed; nearly always the same text.
      const std::string untrimmed_lower = forms.trimmed.size() == name.size() ? std::string() : Lower(name);
      const std::string& lower = forms.trimmed.size() == name.size() ? forms.lower : untrimmed_lower;
      self.contains = self.contains || lower.find(f.lower) != std::string::npos;
      if (slash_in_fragment) {
        if (!self.kept_lower.empty()) self.kept_lower.push_back('/');
        self.kept_lower.append(lower);
      }
    }
    return FolderMatches(forms);
  }

  // Whether a symbolic link named name that leads to a folder is collected: it is a folder like
  // any other, the skipped names included, only never entered.
  bool LinkedFolderMatches(std::string_view name) const {
    return !isPathSearchSkipDirName(name) && FolderMatches(NameForms(name));
  }

  // Whether a symbolic link named name inside a folder whose state is parent could be collected,
  // so that where it leads must be looked up; most links cannot and cost no lookup.
  bool LinkMayMatch(const FolderState& parent, std::string_view name) const {
    return FileMatches(parent, name) || LinkedFolderMatches(name);
  }

  // Whether a file named name directly inside a folder whose state is parent is collected.
  bool FileMatches(const FolderState& parent, std::string_view name) const {
    if (parent.contains || ContainsLower(name, f.lower)) return true;
    if (!slash_in_fragment) return false;
    std::string joined = parent.kept_lower;
    if (!joined.empty()) joined.push_back('/');
    joined.append(Lower(name));
    return joined.find(f.lower) != std::string::npos;
  }

  const Fragment& f;
  bool slash_in_fragment;
};

using UnreadableTest = std::function<bool(std::string_view)>;

// The walk on the calling thread over fsys::Walk, entry by entry; the reference the parallel walk
// must agree with.
std::vector<PathMatch> SequentialWalk(std::string_view root, const EntryTests& tests, size_t cap,
                                      const UnreadableTest& unreadable, const stop::Token* stop, bool& stopped,
                                      size_t& left_out) {
  std::vector<PathMatch> found;
  // states[d] describes the folder last entered at depth d; a file at depth d reads states[d-1].
  std::vector<FolderState> states(1);
  states[0].unnameable = !text::IsValidUtf8(root);
  fsys::Walk(root, [&](const fsys::WalkEntry& e) -> fsys::WalkAction {
    if (e.error != 0) return fsys::WalkAction::kContinue;
    if (e.is_dir && stop != nullptr && stop->Triggered()) {
      stopped = true;
      return fsys::WalkAction::kStop;
    }
    if (e.depth == 0) {
      return unreadable && unreadable(e.path) ? fsys::WalkAction::kSkipDir : fsys::WalkAction::kContinue;
    }
    const size_t depth = static_cast<size_t>(e.depth);
    if (e.is_dir) {
      if (isPathSearchSkipDirName(e.name)) return fsys::WalkAction::kSkipDir;
      if (states.size() <= depth) states.resize(depth + 1);
      if (tests.EnterFolder(states[depth - 1], e.name, states[depth])) {
        if (states[depth].unnameable) ++left_out;
        else found.push_back({std::string(e.path), true});
      }
      if (found.size() >= cap) return fsys::WalkAction::kStop;
      if (unreadable && unreadable(e.path)) return fsys::WalkAction::kSkipDir;
      return fsys::WalkAction::kContinue;
    }
    // A link to a folder is a folder, though never entered; one that leads nowhere is a file.
    const bool to_folder = e.is_symlink && tests.LinkMayMatch(states[depth - 1], e.name) && fsys::Stat(e.path).is_dir;
    const bool matches =
        to_folder ? tests.LinkedFolderMatches(e.name) : tests.FileMatches(states[depth - 1], e.name);
    if (!matches) return fsys::WalkAction::kContinue;
    if (states[depth - 1].unnameable || !text::IsValidUtf8(e.name)) {
      ++left_out;
      return fsys::WalkAction::kContinue;
    }
    found.push_back({std::string(e.path), to_folder});
    return found.size() >= cap ? fsys::WalkAction::kStop : fsys::WalkAction::kContinue;
  });
  return found;
}

// ---- The parallel walk ----
//
// Reading folders is most of a walk's time, and folders can be read in any order, while which
// entries the walk collects before its cap depends on the exact depth-first order. So folders are
// listed (opened, read, sorted, their entries tested) on several threads, each into its own
// record of what it adds and which sub-folders follow, and the calling thread then goes through
// those records depth first, which gives exactly the plain walk's list and stops at the same
// entry. Listing threads take the most recently found folders first, which keeps them close to
// where the calling thread reads, so a walk that stops early wastes little.

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Past this many folder descriptors held open for their sub-folders' sake, a listed folder's
// descriptor is closed at once and its sub-folders are opened by their whole path.
constexpr int kMaxHeldFolderFds = 256;
// Entries deeper than this are reached by their whole path, as fsys::Walk reaches them, so that a
// path too long for the system fails here exactly as it fails there.
constexpr int kDeepestReachedThroughParent = 128;
constexpr size_t kDirBufferSize = 64 * 1024;
// How long the calling thread waits for a folder another thread is listing before it lists the
// folder itself: many times what a listing takes on an idle machine.
constexpr std::chrono::microseconds kLongestWaitForAListing{50};
// A walk that chooses its own number of threads starts them only after listing this many folders
// on the calling thread: below that, starting threads costs more than it saves.
constexpr int kFoldersBeforeThreads = 24;
// How many folders the listing threads may have listed beyond those the depth-first pass has
// entered. On a busy machine the calling thread loses its processor now and then; with a small
// bound (512 was tried) the listing threads soon reach it and sleep until the pass has caught up,
// and waking them again costs more than the walk gains, so the walk of the Linux tree (5,000
// folders) ran a third slower than without a bound. The bound now serves huge trees only.
constexpr int kMaxFoldersAhead = 4096;
// How many times (of a few microseconds each) an idle listing thread looks for work before it
// sleeps.
constexpr int kIdleSpins = 8;

// An idle listing thread's look for work is a few microseconds apart: this many spin pauses.
constexpr int kPausesBetweenLooks = 64;

struct WalkFolder {
  enum class Phase { kQueued, kClaimed, kListed };

  // One step of the depth-first walk inside this folder: collect a path, enter a sub-folder, or
  // both (a collected folder, then its contents).
  struct Step {
    WalkFolder* child = nullptr;
    std::string path;  // a collected file's or linked folder's path; a collected folder's is child->path
    bool add = false;
    bool left_out = false;  // it matched, but its path is not valid UTF-8
    bool linked_folder = false;  // path is a symbolic link to a folder, collected as a folder
  };

  std::string path;  // as the walk reports it; the root as given
  size_t name_pos = 0;  // where the folder's own name starts in path
  int depth = 0;  // 0 for the root
  FolderState state;  // what the files directly inside need from the folders above
  WalkFolder* parent = nullptr;
  // Open from the listing until every sub-folder has opened itself through it; -1 otherwise.
  int fd = -1;
  std::atomic<int> unopened{0};
  std::atomic<Phase> phase{Phase::kQueued};
  // Set by the one listing whose steps count, when two threads end up listing the folder.
  std::atomic<bool> published{false};
  std::vector<Step> steps;
};

// The root as fsys::Walk takes it: without trailing separators, "/" aside.
std::string_view TrimTrailingSlashes(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

class ParallelWalk {
 public:
  ParallelWalk(std::string_view root, const EntryTests& tests, size_t cap, const PathWalkOptions& options)
      : root_(TrimTrailingSlashes(root)),
        tests_(tests),
        cap_(cap),
        unreadable_(options.unreadable),
        stop_token_(options.stop) {
    int threads = options.threads;
    if (threads <= 0) {
      // The CPUs this process may run on, not the machine's: a walk pinned to five CPUs with eight
      // threads spends its time with listing threads waiting for a CPU while the calling thread
      // waits for their folders.
      threads = std::min(cpus::Usable(), kMaxPathWalkThreads);
      start_after_ = kFoldersBeforeThreads;
    }
    max_threads_ = std::clamp(threads, 1, kMaxPathWalkThreads);
  }

  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  ~ParallelWalk() {
    Finish();
    for (auto& owned : owned_) {
      for (const std::unique_ptr<WalkFolder>& folder : owned) {
        if (folder->fd >= 0) close(folder->fd);
      }
    }
  }

  // Whether the stop token ended the walk early.
  bool Stopped() const { return stopped_; }
  // Matching entries the depth-first pass met and left out: their paths are not valid UTF-8.
  size_t LeftOut() const { return left_out_; }

  std::vector<PathMatch> Run() {
    if (StopTriggered()) return {};
    if (unreadable_ && unreadable_(root_)) return {};
    struct stat st;
    if (stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // The caller named the root, so a link there is followed.
    const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};

    owned_.resize(static_cast<size_t>(max_threads_));
    listers_.reserve(static_cast<size_t>(max_threads_));
    for (int i = 0; i < max_threads_; ++i) listers_.push_back(std::make_unique<Lister>());

    auto root = std::make_unique<WalkFolder>();
    root->path = root_;
    root->state.unnameable = !text::IsValidUtf8(root_);
    root->phase.store(WalkFolder::Phase::kClaimed, std::memory_order_relaxed);
    WalkFolder* top = root.get();
    owned_[0].push_back(std::move(root));
    List(*top, fd, 0);

    std::vector<PathMatch> found = Merge(top);
    Finish();
    return found;
  }

 private:
  // Looked at by the calling thread only.
  bool StopTriggered() {
    stopped_ = stopped_ || (stop_token_ != nullptr && stop_token_->Triggered());
    return stopped_;
  }

  // What one listing thread reuses from folder to folder.
  struct Lister {
    // Not zeroed: getdents64 writes what is read, and most folders fill only its first page.
    std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kDirBufferSize);
    std::string names;
    struct Entry {
      uint32_t off;
      uint32_t len;
      // DT_DIR (entered), DT_LNK (a link to a folder, collected as one, never entered) or
      // DT_REG (any other file)
      unsigned char type;
    };
    std::vector<Entry> entries;
    std::vector<WalkFolder*> children;
    std::vector<WalkFolder::Step> steps;
  };

  // The calling thread's part: the depth-first pass over the listed folders.
  std::vector<PathMatch> Merge(WalkFolder* root) {
    std::vector<PathMatch> found;
    struct Frame {
      WalkFolder* folder;
      size_t next;
    };
    std::vector<Frame> frames{{root, 0}};
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.next == frame.folder->steps.size()) {
        frames.pop_back();
        continue;
      }
      WalkFolder::Step& step = frame.folder->steps[frame.next++];
      if (step.left_out) ++left_out_;
      if (step.add) {
        found.push_back(step.child != nullptr ? PathMatch{step.child->path, true}
                                              : PathMatch{std::move(step.path), step.linked_folder});
      }
      // As in the plain walk: checked after every folder and after every collected file.
      if (found.size() >= cap_) break;
      if (step.child == nullptr) continue;
      // Once per folder, like the plain walk; the listing threads go when the pass ends.
      if (StopTriggered()) break;
      Await(*step.child);
      frames.push_back({step.child, 0});
      // Make room for the listing threads again once they have had to stop.
      const int merged = merged_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (idle_waiting_.load(std::memory_order_relaxed) &&
          listed_.load(std::memory_order_relaxed) - merged < kMaxFoldersAhead / 2) {
        idle_waiting_.store(false, std::memory_order_relaxed);
        std::lock_guard lock(mu_);
        cv_.notify_all();
      }
    }
    return found;
  }

  // Returns once folder is listed, listing it here when no other thread has begun to.
  void Await(WalkFolder& folder) {
    MaybeAddThread();
    WalkFolder::Phase phase = folder.phase.load(std::memory_order_acquire);
    if (phase == WalkFolder::Phase::kQueued &&
        folder.phase.compare_exchange_strong(phase, WalkFolder::Phase::kClaimed, std::memory_order_acquire)) {
      OpenAndList(folder, 0);
      return;
    }
    // Another thread is listing it. One that takes much longer than a listing takes has most
    // likely lost its processor (the machine is busy) and the whole walk would wait for it, so
    // then the folder is listed here as well and the first listing to finish counts. Waiting
    // spins: giving up the processor on a busy machine can cost far more than a listing.
    const auto give_up = std::chrono::steady_clock::now() + kLongestWaitForAListing;
    while (phase != WalkFolder::Phase::kListed) {
      if (std::chrono::steady_clock::now() >= give_up) {
        ListAgain(folder);
        while ((phase = folder.phase.load(std::memory_order_acquire)) != WalkFolder::Phase::kListed) {
          folder.phase.wait(phase, std::memory_order_acquire);
        }
        return;
      }
      // Meanwhile list what waits, most likely what the pass needs soon after.
      if (queued_.load(std::memory_order_relaxed) == 0 || !ListOneQueued()) spin::Pause(kPausesBetweenLooks);
      phase = folder.phase.load(std::memory_order_acquire);
    }
  }

  // Takes the folder found last, if any, and lists it on the calling thread.
  bool ListOneQueued() {
    WalkFolder* next = nullptr;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return false;
      next = queue_.back();
      queue_.pop_back();
      queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    WalkFolder::Phase phase = WalkFolder::Phase::kQueued;
    if (next->phase.compare_exchange_strong(phase, WalkFolder::Phase::kClaimed, std::memory_order_acquire)) {
      OpenAndList(*next, 0);
    }
    return true;
  }

  // Lists a folder another thread has claimed. Its path is opened whole, and the parent's
  // descriptor is left to the claiming thread, which accounts for it. When that fails (the path
  // may be too long to open whole) the claiming thread's listing is the one to wait for.
  void ListAgain(WalkFolder& folder) {
    if (unreadable_ && unreadable_(folder.path)) return;
    const int fd = open(folder.path.c_str(), kOpenDirFlags);
    if (fd >= 0) List(folder, fd, 0);
  }

  // Threads start only once the calling thread has listed a few folders itself and while folders
  // wait to be listed, so a small workspace costs no thread at all.
  void MaybeAddThread() {
    if (static_cast<int>(threads_.size()) + 1 >= max_threads_) return;
    if (listed_here_ < start_after_ || queued_.load(std::memory_order_relaxed) < 2) return;
    const size_t id = threads_.size() + 1;
    try {
      threads_.emplace_back([this, id] { Work(id); });
    } catch (const std::system_error&) {
      max_threads_ = static_cast<int>(threads_.size()) + 1;  // go on with the threads there are
    }
  }

  // Listing threads stay at most this many folders ahead of the depth-first pass, so that a
  // walk stopped by its cap has not spent much on folders it never uses, and its threads are
  // waiting, not half way through a listing, when it ends.
  bool TooFarAhead() const {
    return listed_.load(std::memory_order_relaxed) - merged_.load(std::memory_order_relaxed) >= kMaxFoldersAhead;
  }

  void Work(size_t id) {
    for (;;) {
      // Folders usually come in a few microseconds apart: looking again for a moment is much
      // cheaper than going to sleep and being woken.
      for (int spin = 0; spin < kIdleSpins && !stop_flag_.load(std::memory_order_relaxed); ++spin) {
        if (queued_.load(std::memory_order_relaxed) > 0 && !TooFarAhead()) break;
        spin::Pause(kPausesBetweenLooks);
      }
      WalkFolder* folder = nullptr;
      bool more = false;
      {
        std::unique_lock lock(mu_);
        while (!stop_ && (queue_.empty() || TooFarAhead())) {
          if (!queue_.empty()) idle_waiting_.store(true, std::memory_order_relaxed);
          ++idle_;
          cv_.wait(lock);
          --idle_;
        }
        if (stop_) return;
        folder = queue_.back();
        queue_.pop_back();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        // One woken thread wakes the next while work remains, rather than all at once.
        more = !queue_.empty() && idle_ > 0;
      }
      if (more) cv_.notify_one();
      WalkFolder::Phase phase = WalkFolder::Phase::kQueued;
      if (folder->phase.compare_exchange_strong(phase, WalkFolder::Phase::kClaimed, std::memory_order_acquire)) {
        OpenAndList(*folder, id);
      }
    }
  }

  void Finish() {
    stop_flag_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  void OpenAndList(WalkFolder& folder, size_t id) {
    WalkFolder& parent = *folder.parent;
    // A parent keeps no descriptor for sub-folders deeper than kDeepestReachedThroughParent.
    const int parent_fd = parent.fd;
    int fd = -1;
    if (!(unreadable_ && unreadable_(folder.path))) {
      fd = parent_fd >= 0 ? openat(parent_fd, folder.path.c_str() + folder.name_pos, kOpenDirFlags)
                          : open(folder.path.c_str(), kOpenDirFlags);
    }
    // The last sub-folder to open through the parent's descriptor closes it.
    if (parent_fd >= 0 && parent.unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      close(parent_fd);
      parent.fd = -1;
      held_fds_.fetch_sub(1, std::memory_order_relaxed);
    }
    List(folder, fd, id);
  }

  // Reads and tests the entries of folder (open as fd, or -1 when it could not be opened), sorts
  // what the walk takes from it, then hands its sub-folders to the listing threads and marks it
  // listed.
  void List(WalkFolder& folder, int fd, size_t id) {
    Lister& l = *listers_[id];
    if (id == 0) ++listed_here_;
    l.names.clear();
    l.entries.clear();
    l.children.clear();
    l.steps.clear();

    const bool is_root = folder.parent == nullptr;
    // The paths the walk reports: "a" under ".", "/a" under "/", "root/a" otherwise.
    std::string prefix = folder.path;
    if (is_root && root_ == ".") prefix.clear();
    else if (!(is_root && root_ == "/")) prefix.push_back('/');

    if (fd >= 0 && !stop_flag_.load(std::memory_order_relaxed)) {
      // An error part way keeps the entries read before it, as the plain walk does.
      for (;;) {
        const long got = syscall(SYS_getdents64, fd, l.buf.get(), kDirBufferSize);
        if (got <= 0) break;
        for (long off = 0; off < got;) {
          const auto* d = reinterpret_cast<const dirent64*>(l.buf.get() + off);
          off += d->d_reclen;
          const char* n = d->d_name;
          if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
          const std::string_view name(n, strlen(n));
          bool is_dir = d->d_type == DT_DIR;
          bool is_link = d->d_type == DT_LNK;
          const bool whole = folder.depth + 1 > kDeepestReachedThroughParent;
          const auto stat_at = [&](struct stat& st, int flags) {
            const std::string at = whole ? prefix + std::string(name) : std::string(name);
            return fstatat(whole ? AT_FDCWD : fd, at.c_str(), &st, flags) == 0;
          };
          if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (!stat_at(st, AT_SYMLINK_NOFOLLOW)) continue;  // vanished
            is_dir = S_ISDIR(st.st_mode);
            is_link = S_ISLNK(st.st_mode);
          }
          unsigned char type = is_dir ? DT_DIR : DT_REG;
          // Only what the walk takes needs its place in byte order: the sub-folders and the
          // files that match. Most files match nothing and are neither kept nor sorted, and
          // sorting was the largest part of a listing's own work.
          if (is_link) {
            // A link to a folder is a folder, though never entered; one that leads nowhere is a
            // file. Where it leads is looked up only when that can decide anything.
            if (!tests_.LinkMayMatch(folder.state, name)) continue;
            struct stat st;
            const bool to_folder = stat_at(st, 0) && S_ISDIR(st.st_mode);
            if (to_folder ? !tests_.LinkedFolderMatches(name) : !tests_.FileMatches(folder.state, name)) continue;
            if (to_folder) type = DT_LNK;
          } else if (is_dir ? isPathSearchSkipDirName(name) : !tests_.FileMatches(folder.state, name)) {
            continue;
          }
          l.entries.push_back({static_cast<uint32_t>(l.names.size()), static_cast<uint32_t>(name.size()), type});
          l.names.append(name);
        }
      }
      const std::string_view names = l.names;
      std::sort(l.entries.begin(), l.entries.end(), [names](const Lister::Entry& a, const Lister::Entry& b) {
        // string_view comparison is char_traits<char>::compare, which compares as unsigned char.
        return names.substr(a.off, a.len) < names.substr(b.off, b.len);
      });
    }

    // The steps go with the folder, so each listing starts a new list: sized once, not grown.
    l.steps.reserve(l.entries.size());
    for (const Lister::Entry& e : l.entries) {
      const std::string_view name = std::string_view(l.names).substr(e.off, e.len);
      if (e.type != DT_DIR) {
        if (folder.state.unnameable || !text::IsValidUtf8(name)) {
          l.steps.push_back({nullptr, {}, false, true});
        } else {
          l.steps.push_back({nullptr, prefix + std::string(name), true, false, e.type == DT_LNK});
        }
        continue;
      }
      auto child = std::make_unique<WalkFolder>();
      child->path = prefix;
      child->name_pos = prefix.size();
      child->path.append(name);
      child->parent = &folder;
      child->depth = folder.depth + 1;
      const bool matches = tests_.EnterFolder(folder.state, name, child->state);
      l.steps.push_back({child.get(), {}, matches && !child->state.unnameable, matches && child->state.unnameable});
      l.children.push_back(child.get());
      owned_[id].push_back(std::move(child));
    }

    if (folder.published.exchange(true, std::memory_order_acq_rel)) {
      // Another thread's listing of this folder came first and counts.
      if (fd >= 0) close(fd);
      return;
    }
    folder.steps = std::move(l.steps);
    l.steps = {};

    // Keep the descriptor for the sub-folders to open through, within bounds.
    if (fd >= 0) {
      // Past the bound a descriptor is still kept when the sub-folders' paths may be too long to
      // open whole.
      if (!l.children.empty() && folder.depth < kDeepestReachedThroughParent &&
          (held_fds_.fetch_add(1, std::memory_order_relaxed) < kMaxHeldFolderFds ||
           prefix.size() + NAME_MAX >= PATH_MAX)) {
        folder.fd = fd;
        folder.unopened.store(static_cast<int>(l.children.size()), std::memory_order_relaxed);
      } else {
        if (!l.children.empty() && folder.depth < kDeepestReachedThroughParent) {
          held_fds_.fetch_sub(1, std::memory_order_relaxed);
        }
        close(fd);
      }
    }

    if (!l.children.empty()) {
      bool wake = false;
      {
        std::lock_guard lock(mu_);
        // The first sub-folder goes on top: it is the one the depth-first pass needs first.
        queue_.insert(queue_.end(), l.children.rbegin(), l.children.rend());
        queued_.fetch_add(static_cast<int>(l.children.size()), std::memory_order_relaxed);
        wake = idle_ > 0;
      }
      if (wake) cv_.notify_one();
    }
    listed_.fetch_add(1, std::memory_order_relaxed);
    folder.phase.store(WalkFolder::Phase::kListed, std::memory_order_release);
    folder.phase.notify_all();
  }

  const std::string root_;
  const EntryTests& tests_;
  const size_t cap_;
  const UnreadableTest& unreadable_;
  const stop::Token* const stop_token_;
  bool stopped_ = false;  // calling thread only
  size_t left_out_ = 0;   // calling thread only
  int max_threads_ = 1;
  int start_after_ = 0;  // folders the calling thread lists before it starts any thread
  int listed_here_ = 0;  // folders the calling thread has listed

  // Per listing thread (0 is the calling one): its buffers and the folders it created.
  std::vector<std::unique_ptr<Lister>> listers_;
  std::vector<std::vector<std::unique_ptr<WalkFolder>>> owned_;
  std::vector<std::thread> threads_;
  std::atomic<int> held_fds_{0};
  std::atomic<int> queued_{0};
  std::atomic<int> listed_{0};  // folders listed, the root included
  std::atomic<int> merged_{0};  // sub-folders the depth-first pass has entered
  std::atomic<bool> idle_waiting_{false};  // a listing thread waits because it is too far ahead
  std::atomic<bool> stop_flag_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<WalkFolder*> queue_;  // folders found and not yet taken, the next to take last
  int idle_ = 0;
  bool stop_ = false;
};

}  // namespace

bool internal::isPathSearchSkipDirName(std::string_view name) {
  return std::find(pathSearchSkipDirNames.begin(), pathSearchSkipDirNames.end(), name) !=
         pathSearchSkipDirNames.end();
}

bool internal::isFileSearchQueryStopWord(std::string_view word) {
  return std::find(fileSearchQueryStopWords.begin(), fileSearchQueryStopWords.end(), word) !=
         fileSearchQueryStopWords.end();
}

std::string NormalizePathTokenForMatch(std::string_view s) {
  const std::string lower = Lower(text::TrimSpace(s));
  std::string out;
  out.reserve(lower.size());
  for (const char c : lower) {
    if (c != ' ' && c != '_' && c != '-') out.push_back(c);
  }
  return out;
}

std::string TrimSttTrailingSentenceDot(std::string_view s) {
  s = text::TrimSpace(s);
  while (!s.empty() && s.back() == '.') {
    const std::string_view without = s.substr(0, s.size() - 1);
    if (without.find('.') == std::string_view::npos) break;
    s = without;
  }
  return std::string(s);
}

bool IsBinaryLikeFileName(std::string_view name) {
  const std::string ext = Lower(paths::Ext(name));
  if (ext.empty()) return false;
  return std::find(pathSearchBinaryLikeExt.begin(), pathSearchBinaryLikeExt.end(), ext) !=
         pathSearchBinaryLikeExt.end();
}

bool FragmentRefersToBasenameForTesting(std::string_view name, std::string_view fragment) {
  return RefersToBasename(name, Fragment(fragment));
}

bool DirBasenameMatchesSelectFileFragmentForTesting(std::string_view name, std::string_view fragment) {
  return NameEndsWithFragment(name, Fragment(fragment));
}

bool DirSegmentStrongBasenameMatchForTesting(std::string_view segment, std::string_view fragment) {
  return StrongMatch(segment, Fragment(fragment));
}

bool DirSegmentWeakSuffixOnlyMatchForTesting(std::string_view segment, std::string_view fragment) {
  return WeakSuffixOnly(segment, Fragment(fragment));
}

int FileStemFragmentMatchTierForTesting(std::string_view base, std::string_view fragment) {
  return StemTier(base, Fragment(fragment));
}

bool FragmentLooksLikeFileOrExtQueryForTesting(std::string_view fragment) {
  return text::TrimSpace(fragment).find('.') != std::string_view::npos;
}

bool internal::filePathFragmentMatches(std::string_view rel, std::string_view base, std::string_view lowerFragment,
                             std::string_view fragment) {
  if (pathContainsFold(base, lowerFragment)) return true;
  const Fragment f(fragment);
  const std::vector<std::string_view> segments = text::Split(rel, "/");
  std::string kept;
  bool first = true;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i + 1 < segments.size() && WeakSuffixOnly(segments[i], f)) continue;
    if (!first) kept.push_back('/');
    kept.append(segments[i]);
    first = false;
  }
  return pathContainsFold(kept, lowerFragment);
}

bool IsStrictDescendantForTesting(std::string_view child_in, std::string_view parent_in) {
  const std::string child = paths::Clean(child_in);
  const std::string parent = paths::Clean(parent_in);
  if (child == parent) return false;
  // For cleaned paths, Rel succeeds without a leading ".." exactly when parent is a whole-segment
  // prefix of child; what remains is the relative path.
  std::string_view rest;
  if (parent == ".") {
    if (paths::IsAbs(child)) return false;
    rest = child;
  } else if (parent == "/") {
    if (!paths::IsAbs(child)) return false;
    rest = std::string_view(child).substr(1);
  } else {
    if (child.size() <= parent.size() + 1 || !child.starts_with(parent) || child[parent.size()] != '/') {
      return false;
    }
    rest = std::string_view(child).substr(parent.size() + 1);
  }
  return RestCountsAsBelow(rest);
}

void internal::prependWorkspaceRootIfBasenameMatches(std::vector<PathMatch>& matches, std::string_view root_in,
                                           std::string_view fragment) {
  const Fragment f(fragment);
  if (f.has_dot) return;
  const std::string root = paths::Clean(root_in);
  const std::string base = paths::Base(root);
  if (base == "." || base == "/" || !RefersToBasename(base, f)) return;
  for (const PathMatch& m : matches) {
    if (text::EqualFold(paths::Clean(m.Path), root)) return;
  }
  matches.insert(matches.begin(), PathMatch{root, true});
}

void internal::pruneDescendantFilesUnderStrongDirs(std::vector<PathMatch>& matches, std::string_view root_in,
                                         std::string_view fragment) {
  const Fragment f(fragment);
  const std::string root = paths::Clean(root_in);
  // Strong folders by cleaned path, each with its first place in the list: the folder that
  // decides for a file is the first listed one that holds it.
  std::unordered_map<std::string, size_t> strong;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (matches[i].IsDir && StrongMatch(paths::Base(matches[i].Path), f)) {
      strong.try_emplace(paths::Clean(matches[i].Path), i);
    }
  }
  if (strong.empty()) return;

  std::vector<PathMatch> kept;
  kept.reserve(matches.size());
  for (PathMatch& m : matches) {
    if (m.IsDir) {
      kept.push_back(std::move(m));
      continue;
    }
    const std::string path = paths::Clean(m.Path);
    const std::string* holder = nullptr;
    size_t holder_index = SIZE_MAX;
    const auto consider = [&](std::string_view ancestor, std::string_view rest) {
      if (!RestCountsAsBelow(rest)) return;
      const auto it = strong.find(std::string(ancestor));
      if (it != strong.end() && it->second < holder_index) {
        holder_index = it->second;
        holder = &it->first;
      }
    };
    if (!paths::IsAbs(path)) consider(".", path);
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (slash == 0) consider("/", std::string_view(path).substr(1));
      else consider(std::string_view(path).substr(0, slash), std::string_view(path).substr(slash + 1));
    }
    if (holder != nullptr) {
      if (*holder == root) continue;
      const std::string base = paths::Base(path);
      if (!RefersToBasename(base, f) && StemTier(base, f) == 0) continue;
    }
    kept.push_back(std::move(m));
  }
  matches = std::move(kept);
}

int PathFragmentMatchScoreForTesting(const PathMatch& match, std::string_view fragment) {
  return Score(match, Fragment(fragment));
}

void internal::rankPathFragmentMatches(std::vector<PathMatch>& matches, std::string_view fragment, bool filesFirst) {
  const Fragment f(fragment);
  std::vector<std::pair<int, PathMatch>> scored;
  scored.reserve(matches.size());
  for (PathMatch& m : matches) {
    const int s = Score(m, f);
    scored.emplace_back(s, std::move(m));
  }
  std::stable_sort(scored.begin(), scored.end(), [filesFirst](const auto& a, const auto& b) {
    // A folder that holds a file of its own name (lib/adapters/adapters.js, common in Go and PHP)
    // outscores that file, which is what "the adapters file" means.
    if (filesFirst && a.second.IsDir != b.second.IsDir) return !a.second.IsDir;
    if (a.first != b.first) return a.first > b.first;
    return a.second.Path < b.second.Path;
  });
  matches.clear();
  for (auto& [s, m] : scored) matches.push_back(std::move(m));
}

std::vector<PathMatch> internal::uniqueSortedPathMatchesCap(const std::vector<PathMatch>& matches, int maxPaths) {
  std::vector<PathMatch> out;
  std::unordered_set<std::string> seen;
  for (const PathMatch& m : matches) {
    if (static_cast<int64_t>(out.size()) >= maxPaths) break;
    if (m.Path.empty()) continue;
    if (!seen.insert(paths::Clean(m.Path)).second) continue;
    out.push_back(m);
  }
  return out;
}

namespace {

std::vector<PathMatch> Walk(std::string_view root, std::string_view fragment, size_t cap,
                            const PathWalkOptions& options, bool& stopped) {
  const Fragment f(fragment);
  const EntryTests tests(f);
  size_t left_out = 0;
  std::vector<PathMatch> found;
  if (options.sequential) {
    found = SequentialWalk(root, tests, cap, options.unreadable, options.stop, stopped, left_out);
  } else {
    ParallelWalk walk(root, tests, cap, options);
    found = walk.Run();
    stopped = walk.Stopped();
    left_out = walk.LeftOut();
  }
  if (options.unnameable != nullptr) *options.unnameable = left_out;
  return found;
}

std::vector<PathMatch> FindMatches(std::string_view root_in, std::string_view fragment_in, int maxPaths,
                                   const PathWalkOptions& options, bool& stopped) {
  const std::string_view root_trimmed = text::TrimSpace(root_in);
  if (root_trimmed.empty()) return {};
  const std::string root = paths::Clean(root_trimmed);
  const std::string fragment = TrimSttTrailingSentenceDot(fragment_in);
  if (fragment.empty()) return {};
  if (maxPaths <= 0) maxPaths = kDefaultMaxPaths;
  const size_t cap = static_cast<size_t>(maxPaths) * static_cast<size_t>(pathFragmentWalkPreRankCapMul);

  std::vector<PathMatch> found = Walk(root, fragment, cap, options, stopped);
  prependWorkspaceRootIfBasenameMatches(found, root, fragment);
  pruneDescendantFilesUnderStrongDirs(found, root, fragment);
  rankPathFragmentMatches(found, fragment, options.filesFirst);
  return uniqueSortedPathMatchesCap(found, maxPaths);
}

}  // namespace

std::vector<PathMatch> internal::pathFragmentWalk(std::string_view root, std::string_view fragment, size_t cap,
                                        const PathWalkOptions& options) {
  bool stopped = false;
  return Walk(root, fragment, cap, options, stopped);
}

std::vector<PathMatch> PathFragmentMatches(std::string_view root, std::string_view fragment, int maxPaths,
                                           const PathWalkOptions& options) {
  bool stopped = false;
  return FindMatches(root, fragment, maxPaths, options, stopped);
}

errors::Result<std::vector<PathMatch>> PathFragmentMatchesUnlessStopped(std::string_view root,
                                                                        std::string_view fragment, int maxPaths,
                                                                        const PathWalkOptions& options) {
  bool stopped = false;
  std::vector<PathMatch> found = FindMatches(root, fragment, maxPaths, options, stopped);
  if (stopped) return std::unexpected(stop::Stopped());
  return found;
}

}  // namespace search
