// Spoken relative paths resolved against the folder listings under a root.
#include "services/search/relative_path.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "support/paths/paths.h"
#include "services/search/path_finder.h"
#include "services/search/internal.h"
#include "support/fsys/fsys.h"
#include "support/text/text.h"

namespace search {

using internal::disambiguateNamesByNorm;

namespace {

using NameMatchTest = std::function<bool(std::string_view name, std::string_view part)>;

bool matchExact(std::string_view name, std::string_view part) { return name == part; }

bool matchEqualFold(std::string_view name, std::string_view part) { return text::EqualFold(name, part); }

bool matchNorm(std::string_view name, std::string_view part) {
  return NormalizePathTokenForMatch(name) == NormalizePathTokenForMatch(part);
}

// The one entry passing test; none when no entry or several do.
std::optional<std::string> pickUniqueName(const std::vector<fsys::DirEntry>& entries, std::string_view part,
                                          const NameMatchTest& test) {
  // A second passing entry returns nullopt at once, so an ambiguous name never falls through to a
  // guess at this strength.
  const fsys::DirEntry* picked = nullptr;
  for (const fsys::DirEntry& e : entries) {
    if (!test(e.name, part)) continue;
    if (picked != nullptr) return std::nullopt;
    picked = &e;
  }
  if (picked == nullptr) return std::nullopt;
  return picked->name;
}

}  // namespace

// Uses the same unique-or-nothing rule as pickUniqueName, but over plain names.
// pickWithFoldDisambiguate calls it when several names are equal to part without case.
std::optional<std::string> internal::disambiguateNamesByNorm(const std::vector<std::string>& names,
                                                            std::string_view part) {
  const std::string want = NormalizePathTokenForMatch(part);
  const std::string* picked = nullptr;
  for (const std::string& n : names) {
    if (NormalizePathTokenForMatch(n) != want) continue;
    if (picked != nullptr) return std::nullopt;
    picked = &n;
  }
  if (picked == nullptr) return std::nullopt;
  return *picked;
}

namespace {

// Among the entries equal to part without case: the only one, else the only one with part's
// normalised name, else the byte-wise first.
std::optional<std::string> pickWithFoldDisambiguate(const std::vector<fsys::DirEntry>& entries,
                                                    std::string_view part) {
  std::vector<std::string> names;
  for (const fsys::DirEntry& e : entries) {
    if (matchEqualFold(e.name, part)) names.push_back(e.name);
  }
  if (names.empty()) return std::nullopt;
  if (names.size() == 1) return names.front();
  if (std::optional<std::string> n = disambiguateNamesByNorm(names, part)) return n;
  // Byte-wise order is the last tie-break. If "Button" and "button" are both still tied, "Button"
  // wins, because 'B' (0x42) sorts before 'b' (0x62).
  return *std::min_element(names.begin(), names.end());
}

}  // namespace

// Files are only gathered for the last segment. Every earlier segment must name a folder, since
// that folder is listed for the next step.
std::optional<std::string> internal::pickPathSegment(const std::vector<fsys::DirEntry>& entries,
                                                    std::string_view part, bool isLast) {
  std::vector<fsys::DirEntry> folders;
  std::vector<fsys::DirEntry> files;
  for (const fsys::DirEntry& e : entries) {
    if (e.is_dir) folders.push_back(e);
    else if (isLast) files.push_back(e);
  }
  // Folders before files at each strength; an exact file beats a folder equal only without case.
  if (auto n = pickUniqueName(folders, part, matchExact)) return n;
  if (isLast) {
    if (auto n = pickUniqueName(files, part, matchExact)) return n;
  }
  if (auto n = pickUniqueName(folders, part, matchEqualFold)) return n;
  // Whenever any folder equals part without case, this step always returns one. So the file steps
  // below, and the normalised matches, are reached only when no folder matches that way.
  if (auto n = pickWithFoldDisambiguate(folders, part)) return n;
  if (isLast) {
    if (auto n = pickUniqueName(files, part, matchEqualFold)) return n;
    if (auto n = pickWithFoldDisambiguate(files, part)) return n;
  }
  // Normalised matches get no tie-break. For the part "user service", both "user-service" and
  // "user_service" match, so nullopt is returned.
  if (auto n = pickUniqueName(folders, part, matchNorm)) return n;
  if (isLast) {
    if (auto n = pickUniqueName(files, part, matchNorm)) return n;
  }
  return std::nullopt;
}

std::optional<std::string> ResolveWorkspaceRelativePath(std::string_view root_in, std::string_view rel_in) {
  const std::string_view root_trimmed = text::TrimSpace(root_in);
  if (root_trimmed.empty()) return std::nullopt;
  const std::string root = paths::Clean(root_trimmed);
  const std::string_view rel = text::TrimSpace(rel_in);
  // This returns without touching the disk, so the root need not exist.
  if (rel.empty() || rel == ".") return root;

  std::vector<std::string_view> parts;
  // Segments are trimmed, and empty or "." segments are dropped. " a//b/ " therefore walks a, then
  // b.
  for (std::string_view part : text::Split(rel, "/")) {
    part = text::TrimSpace(part);
    if (part.empty() || part == ".") continue;
    // The ".." segment is refused rather than resolved, so no segment can climb above root.
    if (part == "..") return std::nullopt;
    parts.push_back(part);
  }

  std::string current = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Each step lists the folder reached so far. A listing that fails ends the whole resolution
    // with nullopt.
    const auto entries = fsys::ListDir(current);
    if (!entries) return std::nullopt;
    const std::optional<std::string> name = internal::pickPathSegment(*entries, parts[i], i + 1 == parts.size());
    if (!name) return std::nullopt;
    // The entry's name as it is on disk is joined, not the spoken part. So "my components/button"
    // comes back as root/My_Components/Button.
    current = paths::Join({current, *name});
  }
  return paths::Clean(current);
}

}  // namespace search
