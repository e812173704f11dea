// Resolving a relative path the user spoke (a move's destination, say) against the folders that
// really exist under a root, one segment at a time, forgiving differences of case and of spaces,
// underscores and hyphens, so that "my components/button" finds My_Components/Button.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace search {

// The existing folder or file that rel names under root, as a cleaned path; nullopt when root is
// blank, rel holds a ".." segment, a folder on the way cannot be listed, or a segment matches
// nothing or matches several entries with no tie-break. An empty rel or "." gives the cleaned
// root without looking at the disk.
std::optional<std::string> ResolveWorkspaceRelativePath(std::string_view root, std::string_view rel);

}  // namespace search
