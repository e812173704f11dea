// Resolving a relative path the user spoke (a move's destination, say) against the folders that
// really exist under a root, one segment at a time, forgiving differences of case and of spaces,
// underscores and hyphens, so that "my components/button" finds My_Components/Button.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fsys/fsys.h"

namespace search {

// The existing folder or file that rel names under root, as a cleaned path; nullopt when root is
// blank, rel holds a ".." segment, a folder on the way cannot be listed, or a segment matches
// nothing or matches several entries with no tie-break. An empty rel or "." gives the cleaned
// root without looking at the disk.
std::optional<std::string> ResolveWorkspaceRelativePath(std::string_view root, std::string_view rel);

// ---- Steps of the resolution, each over one folder listing. ----

using NameMatchTest = std::function<bool(std::string_view name, std::string_view part)>;

// Picks the entry that part names: folders before files at each strength of match (exact, then
// without case, then by normalised name); files only when isLast.
std::optional<std::string> pickPathSegment(const std::vector<fsys::DirEntry>& entries, std::string_view part,
                                           bool isLast);
// The one entry passing test; none when no entry or several do.
std::optional<std::string> pickUniqueName(const std::vector<fsys::DirEntry>& entries, std::string_view part,
                                          const NameMatchTest& test);
// Among the entries equal to part without case: the only one, else the only one with part's
// normalised name, else the byte-wise first.
std::optional<std::string> pickWithFoldDisambiguate(const std::vector<fsys::DirEntry>& entries,
                                                    std::string_view part);
// The only name whose normalised form is part's.
std::optional<std::string> disambiguateNamesByNorm(const std::vector<std::string>& names, std::string_view part);

bool matchExact(std::string_view name, std::string_view part);
bool matchEqualFold(std::string_view name, std::string_view part);
bool matchNorm(std::string_view name, std::string_view part);

}  // namespace search
