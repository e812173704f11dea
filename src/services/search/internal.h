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

namespace search::internal {

// Folder names the walk never enters, compared exactly with an entry's own name.
inline constexpr std::array<std::string_view, 11> pathSearchSkipDirNames = {
    ".git", "node_modules", ".pnpm-store", "vendor", "dist", "bin", ".turbo", "__pycache__", ".venv", "target",
    ".idea"};

// The walk stops once it has collected this many times the requested number of paths.
inline constexpr int pathFragmentWalkPreRankCapMul = 50;

bool isPathSearchSkipDirName(std::string_view name);
// word must already be lower-case. Also used by the fragment's filler stripping.
bool isFileSearchQueryStopWord(std::string_view word);

// ---- Match steps; every input is trimmed first, and an empty trimmed input fails a test. ----

// A file matches through its base name, or through its relative path once the folders that
// match only by a name suffix are left out of it.
bool filePathFragmentMatches(std::string_view rel, std::string_view base, std::string_view lowerFragment,
                             std::string_view fragment);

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
// Highest score first; equal scores by path in byte order. With filesFirst, every file before
// every folder, each group in that order.
void rankPathFragmentMatches(std::vector<PathMatch>& matches, std::string_view fragment, bool filesFirst = false);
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

}  // namespace search::internal
