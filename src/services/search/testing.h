// The file search's individual match tests and ranking steps, for the module's own sources and
// its tests (and the path-search benchmark, which walks with the same skip list). Only they
// include this header; everyone else goes through path_finder.h, file_fragment.h and
// relative_path.h.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/search/path_finder.h"
#include "support/fsys/fsys.h"

namespace search::testing {

// Folder names the walk never enters, compared exactly with an entry's own name.
inline constexpr std::array<std::string_view, 11> pathSearchSkipDirNames = {
    ".git", "node_modules", ".pnpm-store", "vendor", "dist", "bin", ".turbo", "__pycache__", ".venv", "target",
    ".idea"};

// The walk stops once it has collected this many times the requested number of paths.
inline constexpr int pathFragmentWalkPreRankCapMul = 50;

bool isPathSearchSkipDirName(std::string_view name);
// word must already be lower-case. Also used by the fragment's filler stripping.
bool isFileSearchQueryStopWord(std::string_view word);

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

// ---- The spoken fragment ----

// A base name without its extension ("main.go" -> "main"; ".env" stays ".env").
std::string stemPathBase(std::string_view base);
// Whether one of the pieces of s, cut at underscores, punctuation and white space, is word.
bool selectQueryHasWholeWord(std::string_view s, std::string_view word);

// ---- Spoken relative paths, each step over one folder listing ----

// Picks the entry that part names: folders before files at each strength of match (exact, then
// without case, then by normalised name); files only when isLast.
std::optional<std::string> pickPathSegment(const std::vector<fsys::DirEntry>& entries, std::string_view part,
                                           bool isLast);
// The only name whose normalised form is part's.
std::optional<std::string> disambiguateNamesByNorm(const std::vector<std::string>& names, std::string_view part);

}  // namespace search::testing
