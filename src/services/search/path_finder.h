// The spoken file-path finder: given one spoken name fragment ("button", "user service",
// "package.json"), it walks the workspace, keeps the folders and files whose names or relative
// paths match, drops files that only matched because they sit in a folder of that name, ranks
// the rest by a fixed score and returns the best few. Also the small text operations every
// spoken-name comparison uses (normalised names, the speech-to-text sentence dot) and the fixed
// tables of the file search. The individual match tests and ranking steps are in internal.h.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "support/stop/stop.h"

namespace search {

struct PathMatch {
  // The cleaned path of the folder or file; absolute when the root is.
  std::string Path;
  // True for a folder: also for a symbolic link to one (which the walk never enters) and for the
  // prepended root.
  bool IsDir = false;
  bool operator==(const PathMatch&) const = default;
};

// Requested number of paths when the caller asks for none.
inline constexpr int kDefaultMaxPaths = 20;

// The most threads one walk lists folders on, the calling thread included.
inline constexpr int kMaxPathWalkThreads = 8;

// How the finder walks the tree and ranks what it found. The walk's defaults are what the daemon
// uses; the others let tests and benchmarks hold the parallel walk against the plain one.
struct PathWalkOptions {
  // The plain depth-first walk on the calling thread instead of the parallel one.
  bool sequential = false;
  // Threads that list folders, the calling one included. 0 means min(the CPUs the process may
  // run on (cpus::Usable), 8), started only once the tree proves larger than a few folders; any
  // other number starts them at once.
  int threads = 0;
  // Folders (by the path the walk reports for them) to treat as unreadable: visited like any
  // other folder, never entered. Root cannot take away a folder's permissions, so tests of
  // unreadable folders need this when they run as root. The parallel walk asks it on its
  // listing threads, possibly several at once.
  std::function<bool(std::string_view path)> unreadable;
  // The walk ends early once this is triggered (it looks once per folder), with what it had
  // collected by then. Null: only the cap ends it early. The daemon's search passes its token.
  const stop::Token* stop = nullptr;
  // Every matching file ranks before every matching folder (the user said "file"); each group
  // keeps the ranking among its own. Folders are still listed, after the files.
  bool filesFirst = false;
  // When given, gets the number of matching folders and files the walk left out because their
  // path is not valid UTF-8: the host could not be sent their names (the wire writes the bad
  // bytes as U+FFFD, which may name another file), so they are never offered.
  size_t* unnameable = nullptr;
};

// The ranked matches for fragment under root, at most maxPaths (20 when maxPaths <= 0). Never
// fails: unreadable parts of the tree are passed over, and a walk the stop token ends early gives
// the matches among what it saw.
std::vector<PathMatch> PathFragmentMatches(std::string_view root, std::string_view fragment, int maxPaths,
                                           const PathWalkOptions& options = {});

// PathFragmentMatches, telling a walk that the stop token ended early from a whole one: that
// fails with stop::Stopped() rather than giving the matches of the part of the tree it saw.
errors::Result<std::vector<PathMatch>> PathFragmentMatchesUnlessStopped(std::string_view root,
                                                                        std::string_view fragment, int maxPaths,
                                                                        const PathWalkOptions& options = {});

// Trimmed, lower-cased, with every ' ', '_' and '-' removed: User_Service -> userservice.
std::string NormalizePathTokenForMatch(std::string_view s);

// Trimmed, then trailing dots removed while the text without the last one still has a '.':
// "main.go." -> "main.go", but "hello." keeps its dot.
std::string TrimSttTrailingSentenceDot(std::string_view s);

// Whether the name's extension, lower-cased, is binary-like (Logo.PNG, lib.so).
bool IsBinaryLikeFileName(std::string_view name);

// ---- Only tests call these: the match tests and the score one by one, each over its input
// trimmed first (an empty trimmed input fails a test). ----

// Equal without case, equal normalised names, or a non-filler word of the fragment (>= 2 bytes)
// that equals the lower-cased name or has its normalised name.
bool FragmentRefersToBasenameForTesting(std::string_view name, std::string_view fragment);
// The lower-cased name ends with the lower-cased fragment.
bool DirBasenameMatchesSelectFileFragmentForTesting(std::string_view name, std::string_view fragment);
// Equal without case, or a name the fragment refers to (as FragmentRefersToBasenameForTesting).
bool DirSegmentStrongBasenameMatchForTesting(std::string_view segment, std::string_view fragment);
// Ends with the fragment but is no strong match: "ui-components" for "components".
bool DirSegmentWeakSuffixOnlyMatchForTesting(std::string_view segment, std::string_view fragment);
// 2 when the lower-cased stem equals the fragment, 1 when it starts with it, else 0.
int FileStemFragmentMatchTierForTesting(std::string_view base, std::string_view fragment);
// The fragment has a '.', so it names a file or an extension.
bool FragmentLooksLikeFileOrExtQueryForTesting(std::string_view fragment);
// child lies strictly below parent (lexically, both cleaned).
bool IsStrictDescendantForTesting(std::string_view child, std::string_view parent);
// The match's score for the fragment: what the ranking sorts by.
int PathFragmentMatchScoreForTesting(const PathMatch& match, std::string_view fragment);

}  // namespace search
