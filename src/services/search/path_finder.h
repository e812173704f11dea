// The spoken file-path finder: given one spoken name fragment ("button", "user service",
// "package.json"), it walks the workspace, keeps the folders and files whose names or relative
// paths match, drops files that only matched because they sit in a folder of that name, ranks
// the rest by a fixed score and returns the best few. Also the small text operations every
// spoken-name comparison uses (normalised names, the speech-to-text sentence dot) and the fixed
// tables of the file search.
//
// The lower-camel functions are the finder's individual tests and steps; they are public so the
// other file-search code and the tests can use each one on its own.
#pragma once

#include <array>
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
  // True for a folder (also for the prepended root).
  bool IsDir = false;
  bool operator==(const PathMatch&) const = default;
};

// Folder names the walk never enters, compared exactly with an entry's own name.
inline constexpr std::array<std::string_view, 11> pathSearchSkipDirNames = {
    ".git", "node_modules", ".pnpm-store", "vendor", "dist", "bin", ".turbo", "__pycache__", ".venv", "target",
    ".idea"};

// Spoken filler words, looked up after lower-casing a word.
inline constexpr std::array<std::string_view, 26> fileSearchQueryStopWords = {
    "find", "the",  "a",     "an",    "open",        "show",        "please", "goto", "go",
    "to",   "folder", "folders", "directory", "directories", "file", "path",   "need", "want",
    "where", "is",   "my",    "this",  "that",        "me",          "can",    "you"};

// Extensions of files nobody means to open as text, lower-case with their dot.
inline constexpr std::array<std::string_view, 22> pathSearchBinaryLikeExt = {
    ".exe", ".dll", ".dylib", ".so",  ".bin", ".pdb", ".obj", ".o",  ".class", ".jar", ".wasm",
    ".png", ".jpg", ".jpeg",  ".gif", ".webp", ".ico", ".pdf", ".zip", ".gz",    ".7z",  ".rar"};

// The walk stops once it has collected this many times the requested number of paths.
inline constexpr int pathFragmentWalkPreRankCapMul = 50;

// Requested number of paths when the caller asks for none.
inline constexpr int kDefaultMaxPaths = 20;

// The most threads one walk lists folders on, the calling thread included.
inline constexpr int kMaxPathWalkThreads = 8;

// How the finder walks the tree. The defaults are what the daemon uses; the others let tests and
// benchmarks hold the parallel walk against the plain one.
struct PathWalkOptions {
  // The plain depth-first walk on the calling thread instead of the parallel one.
  bool sequential = false;
  // Threads that list folders, the calling one included. 0 means min(hardware threads, 8), started
  // only once the tree proves larger than a few folders; any other number starts them at once.
  int threads = 0;
  // Folders (by the path the walk reports for them) to treat as unreadable: visited like any
  // other folder, never entered. Root cannot take away a folder's permissions, so tests of
  // unreadable folders need this when they run as root. The parallel walk asks it on its
  // listing threads, possibly several at once.
  std::function<bool(std::string_view path)> unreadable;
  // The walk ends early once this is triggered (it looks once per folder), with what it had
  // collected by then. Null: only the cap ends it early. The daemon's search passes its token.
  const stop::Token* stop = nullptr;
};

bool isPathSearchSkipDirName(std::string_view name);
// word must already be lower-case.
bool isFileSearchQueryStopWord(std::string_view word);

// The ranked matches for fragment under root, at most maxPaths (20 when maxPaths <= 0). Never
// fails: unreadable parts of the tree are passed over, and a walk the stop token ends early gives
// the matches among what it saw.
std::vector<PathMatch> PathFragmentMatches(std::string_view root, std::string_view fragment, int maxPaths);
std::vector<PathMatch> PathFragmentMatches(std::string_view root, std::string_view fragment, int maxPaths,
                                           const PathWalkOptions& options);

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

// ---- Match tests; every input is trimmed first, and an empty trimmed input fails a test. ----

// Equal without case, equal normalised names, or a non-filler word of the fragment (>= 2 bytes)
// that equals the lower-cased name or has its normalised name.
bool fragmentRefersToBasename(std::string_view name, std::string_view fragment);
// The lower-cased name ends with the lower-cased fragment.
bool dirBasenameMatchesSelectFileFragment(std::string_view name, std::string_view fragment);
// Equal without case, or fragmentRefersToBasename.
bool dirSegmentStrongBasenameMatch(std::string_view segment, std::string_view fragment);
// Ends with the fragment but is no strong match: "ui-components" for "components".
bool dirSegmentWeakSuffixOnlyMatch(std::string_view segment, std::string_view fragment);
// 2 when the lower-cased stem equals the fragment, 1 when it starts with it, else 0.
int fileStemFragmentMatchTier(std::string_view base, std::string_view fragment);
// The fragment has a '.', so it names a file or an extension.
bool fragmentLooksLikeFileOrExtQuery(std::string_view fragment);
// The lower-cased text contains needle (already lower-case); false for an empty needle.
bool pathContainsFold(std::string_view text, std::string_view needle);
bool isPathSearchBinaryLikeBase(std::string_view base);
// A file matches through its base name, or through its relative path once the folders that
// match only by a name suffix are left out of it.
bool filePathFragmentMatches(std::string_view rel, std::string_view base, std::string_view lowerFragment,
                             std::string_view fragment);
// child lies strictly below parent (lexically, both cleaned).
bool isStrictDescendant(std::string_view child, std::string_view parent);

// The walk step on its own: the folders and files collected, in the order of the depth-first walk
// (each folder's entries in byte order of their names), stopping once cap are collected. root is
// cleaned; fragment is trimmed and without its sentence dot. The parallel walk lists folders on
// several threads and gives exactly the list the plain walk gives.
std::vector<PathMatch> pathFragmentWalk(std::string_view root, std::string_view fragment, size_t cap,
                                        const PathWalkOptions& options = {});

// ---- Steps after the walk. The fragment is the trimmed one without its sentence dot. ----

// Puts the root first as a folder when its base name is what the fragment refers to.
void prependWorkspaceRootIfBasenameMatches(std::vector<PathMatch>& matches, std::string_view root,
                                           std::string_view fragment);
// Drops files that sit under a folder the fragment names strongly, unless their own names
// refer to it; everything under a matching root goes.
void pruneDescendantFilesUnderStrongDirs(std::vector<PathMatch>& matches, std::string_view root,
                                         std::string_view fragment);
int pathFragmentMatchScore(const PathMatch& match, std::string_view fragment);
// Highest score first; equal scores by path in byte order.
void rankPathFragmentMatches(std::vector<PathMatch>& matches, std::string_view fragment);
// Without empty paths and repeated cleaned paths, at most maxPaths entries.
std::vector<PathMatch> uniqueSortedPathMatchesCap(const std::vector<PathMatch>& matches, int maxPaths);

}  // namespace search
