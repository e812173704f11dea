// The spoken file-path finder. The walk is the expensive part (it may cover a whole tree when
// nothing matches), so everything derived from the fragment is computed once per call, the
// folder-dependent half of each file's path test is computed once per folder, and a file costs
// one case-insensitive search of its own name; names are lower-cased through ICU only when they
// are not plain ASCII.
#include "search/path_finder.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fsys/fsys.h"
#include "paths/paths.h"
#include "text/text.h"

namespace search {
namespace {

// A string counts as ASCII only if none of its bytes is 0x80 or above, so any UTF-8 multi-byte
// character sends the caller to the ICU path.
bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Only 'A' to 'Z' are changed; every other byte, including punctuation and digits, is returned as
// it is.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Unicode lower-casing with a shortcut for ASCII, which is what almost every file name is.
std::string Lower(std::string_view s) {
  // Non-ASCII text goes through text::ToLower; ASCII text is copied and mapped byte by byte, which
  // gives the same result for those bytes without calling ICU.
  if (!IsAscii(s)) return text::ToLower(s);
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Whether Lower(text) contains needle, which is non-empty and lower-case.
bool ContainsLower(std::string_view text, std::string_view needle) {
  // Non-ASCII text is lower-cased whole and searched; ASCII text is scanned in place so no copy is
  // made. For example, text "ReadMe.md" and needle "me": last is 7, the first hit on 'm' is at i 4
  // ("M"), then j reaches 2 and the call returns true.
  if (!IsAscii(text)) return text::ToLower(text).find(needle) != std::string::npos;
  // Lower-casing ASCII gives ASCII, so a needle with other bytes cannot occur.
  if (needle.size() > text.size()) return false;
  // The needle is not longer than the text here, so last cannot wrap below zero and i + j stays
  // inside the text.
  const size_t last = text.size() - needle.size();
  const char first = needle[0];
  for (size_t i = 0; i <= last; ++i) {
    if (AsciiLower(text[i]) != first) continue;
    size_t j = 1;
    while (j < needle.size() && AsciiLower(text[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// Everything the tests need from one fragment, computed once.
struct Fragment {
  // Both trimming and lower-casing are done here once, so the many tests during a walk only
  // compare strings. has_dot looks at the trimmed fragment as given, before lower-casing.
  explicit Fragment(std::string_view fragment) : trimmed(text::TrimSpace(fragment)) {
    lower = Lower(trimmed);
    norm = NormalizePathTokenForMatch(trimmed);
    has_dot = trimmed.find('.') != std::string::npos;
    for (const std::string_view w : text::Fields(lower)) {
      // One-letter words and stop words are dropped, so a fragment such as "a notes" keeps only
      // "notes" as a word that may name something by itself.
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

// A name refers to the fragment when, after trimming, it equals the whole fragment ignoring case,
// or their normalized forms (lower-case, without spaces, underscores and hyphens) are equal, or
// any kept word equals the whole lowered name or the whole normalized name. For example, fragment
// "my project notes" refers to a file named "notes" by its last word, if "notes" is not a stop
// word.
bool RefersToBasename(std::string_view name, const Fragment& f) {
  name = text::TrimSpace(name);
  if (name.empty() || f.trimmed.empty()) return false;
  if (text::EqualFold(name, f.trimmed)) return true;
  const std::string norm = NormalizePathTokenForMatch(name);
  if (norm == f.norm) return true;
  if (f.words.empty()) return false;
  const std::string lower = Lower(name);
  for (const Fragment::Word& w : f.words) {
    if (w.lower == lower || w.norm == norm) return true;
  }
  return false;
}

// A suffix test on lowered text: "webapp" ends with the fragment "app" even though it does not
// refer to it.
bool NameEndsWithFragment(std::string_view name, const Fragment& f) {
  name = text::TrimSpace(name);
  if (name.empty() || f.trimmed.empty()) return false;
  return EndsWith(Lower(name), f.lower);
}

// A strong match is a segment that names the fragment itself, as RefersToBasename decides.
bool StrongMatch(std::string_view segment, const Fragment& f) {
  const std::string_view s = text::TrimSpace(segment);
  if (s.empty() || f.trimmed.empty()) return false;
  return text::EqualFold(s, f.trimmed) || RefersToBasename(s, f);
}

// Example: fragment "app" and segment "webapp" end the same way but are neither equal nor equal
// when normalized, so the segment is weak-suffix-only and is left out of the path text that file
// tests search.
bool WeakSuffixOnly(std::string_view segment, const Fragment& f) {
  return NameEndsWithFragment(segment, f) && !StrongMatch(segment, f);
}

// The stem of a base name: without its extension (".env" has an empty stem).
std::string_view StemOf(std::string_view base) {
  // The last dot splits the stem: "a.tar.gz" gives "a.tar", and a name with no dot is its own
  // stem.
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? base : base.substr(0, dot);
}

// Tier 2 means the lowered stem equals the lowered fragment ("Notes.txt" for "notes"), tier 1
// means it starts with it ("notes_old.txt"), and 0 covers everything else, including an empty
// fragment.
int StemTier(std::string_view base, const Fragment& f) {
  if (f.lower.empty()) return 0;
  const std::string stem = Lower(StemOf(base));
  if (stem == f.lower) return 2;
  if (stem.starts_with(f.lower)) return 1;
  return 0;
}

// Folders score 840 when they name the fragment, 180 when they only end with it, otherwise 120.
// Files start at 260, or -140 for a binary-like extension, and add 560 or 380 for stem tier 2 or
// 1, then 120 if the name refers to the fragment, or else 80 if tier is 0 and the name contains
// it. Three points per slash in the cleaned path are subtracted. Example: "src/readme.md" for
// "readme", if that extension is not binary-like, is 260 + 560 - 3 = 817.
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
    score = isPathSearchBinaryLikeBase(base) ? -140 : 260;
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

// Where rest (the part of a path below a candidate folder) would make Go's Rel begin with "..",
// the folder does not count as holding it.
bool RestCountsAsBelow(std::string_view rest) { return !rest.empty() && !rest.starts_with(".."); }

// What the walk keeps per folder for the files directly inside it: the relative path of the
// folder without the segments that match only by a name suffix, lower-cased, and whether that
// text already contains the fragment.
struct FolderState {
  std::string kept_lower;
  bool contains = false;
};

}  // namespace

// The folder name is compared exactly, with case, against each entry of the skip list.
bool isPathSearchSkipDirName(std::string_view name) {
  return std::find(pathSearchSkipDirNames.begin(), pathSearchSkipDirNames.end(), name) !=
         pathSearchSkipDirNames.end();
}

bool isFileSearchQueryStopWord(std::string_view word) {
  return std::find(fileSearchQueryStopWords.begin(), fileSearchQueryStopWords.end(), word) !=
         fileSearchQueryStopWords.end();
}

// Example: "My-File_name" becomes "myfilename"; only ASCII space, underscore and hyphen are
// removed, after trimming and lower-casing.
std::string NormalizePathTokenForMatch(std::string_view s) {
  const std::string lower = Lower(text::TrimSpace(s));
  std::string out;
  out.reserve(lower.size());
  for (const char c : lower) {
    if (c != ' ' && c != '_' && c != '-') out.push_back(c);
  }
  return out;
}

// A trailing dot is dropped only while the rest still has a dot, so "notes.txt." becomes
// "notes.txt", while "readme." keeps its dot because "readme" would have none left.
std::string TrimSttTrailingSentenceDot(std::string_view s) {
  s = text::TrimSpace(s);
  while (!s.empty() && s.back() == '.') {
    const std::string_view without = s.substr(0, s.size() - 1);
    if (without.find('.') == std::string_view::npos) break;
    s = without;
  }
  return std::string(s);
}

// A name with no extension is never binary-like; otherwise its lowered extension, as paths::Ext
// returns it, must appear in the list exactly.
bool IsBinaryLikeFileName(std::string_view name) {
  const std::string ext = Lower(paths::Ext(name));
  if (ext.empty()) return false;
  return std::find(pathSearchBinaryLikeExt.begin(), pathSearchBinaryLikeExt.end(), ext) !=
         pathSearchBinaryLikeExt.end();
}

bool isPathSearchBinaryLikeBase(std::string_view base) { return IsBinaryLikeFileName(base); }

// Each of these wrappers builds a new Fragment for a single test, so a caller testing many names
// against one fragment pays the trimming and lower-casing every time.
bool fragmentRefersToBasename(std::string_view name, std::string_view fragment) {
  return RefersToBasename(name, Fragment(fragment));
}

bool dirBasenameMatchesSelectFileFragment(std::string_view name, std::string_view fragment) {
  return NameEndsWithFragment(name, Fragment(fragment));
}

bool dirSegmentStrongBasenameMatch(std::string_view segment, std::string_view fragment) {
  return StrongMatch(segment, Fragment(fragment));
}

bool dirSegmentWeakSuffixOnlyMatch(std::string_view segment, std::string_view fragment) {
  return WeakSuffixOnly(segment, Fragment(fragment));
}

int fileStemFragmentMatchTier(std::string_view base, std::string_view fragment) {
  return StemTier(base, Fragment(fragment));
}

bool fragmentLooksLikeFileOrExtQuery(std::string_view fragment) {
  return text::TrimSpace(fragment).find('.') != std::string_view::npos;
}

bool pathContainsFold(std::string_view text, std::string_view needle) {
  return !needle.empty() && ContainsLower(text, needle);
}

// A file matches when its base name contains the lowered fragment, or when its relative path does
// once weak-suffix-only folder segments are removed. The last segment is never removed. Example:
// "webapp/src/main.go" against "app/src" drops "webapp", leaves "src/main.go", and returns false.
bool filePathFragmentMatches(std::string_view rel, std::string_view base, std::string_view lowerFragment,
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

bool isStrictDescendant(std::string_view child_in, std::string_view parent_in) {
  const std::string child = paths::Clean(child_in);
  const std::string parent = paths::Clean(parent_in);
  if (child == parent) return false;
  // For cleaned paths, Rel succeeds without a leading ".." exactly when parent is a whole-segment
  // prefix of child; what remains is the relative path.
  std::string_view rest;
  // With parent "." only relative paths can lie below it, and with parent "/" only absolute ones;
  // in both cases the remainder is the child without the parent part.
  if (parent == ".") {
    if (paths::IsAbs(child)) return false;
    rest = child;
  } else if (parent == "/") {
    if (!paths::IsAbs(child)) return false;
    rest = std::string_view(child).substr(1);
  } else {
    // The character after the parent must be a slash, so "a/bc" is not below "a/b", while "a/b/c"
    // is, leaving rest "c".
    if (child.size() <= parent.size() + 1 || !child.starts_with(parent) || child[parent.size()] != '/') {
      return false;
    }
    rest = std::string_view(child).substr(parent.size() + 1);
  }
  return RestCountsAsBelow(rest);
}

void prependWorkspaceRootIfBasenameMatches(std::vector<PathMatch>& matches, std::string_view root_in,
                                           std::string_view fragment) {
  const Fragment f(fragment);
  // A fragment with a dot is taken as a file query, so the root folder is never added for it; the
  // root is also skipped when its base is "." or "/", or when it is already listed under any case.
  if (f.has_dot) return;
  const std::string root = paths::Clean(root_in);
  const std::string base = paths::Base(root);
  if (base == "." || base == "/" || !RefersToBasename(base, f)) return;
  for (const PathMatch& m : matches) {
    if (text::EqualFold(paths::Clean(m.Path), root)) return;
  }
  matches.insert(matches.begin(), PathMatch{root, true});
}

void pruneDescendantFilesUnderStrongDirs(std::vector<PathMatch>& matches, std::string_view root_in,
                                         std::string_view fragment) {
  const Fragment f(fragment);
  const std::string root = paths::Clean(root_in);
  // Strong folders by cleaned path, each with its first place in the list: the folder that
  // decides for a file is the first listed one that holds it.
  std::unordered_map<std::string, size_t> strong;
  // try_emplace keeps the first index when the same folder is listed twice under cleaned paths.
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
    // Every prefix that ends before a slash is offered as an ancestor, plus "." for relative paths
    // and "/" for absolute ones; among the strong folders found, the one with the lowest list
    // index wins.
    if (!paths::IsAbs(path)) consider(".", path);
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (slash == 0) consider("/", std::string_view(path).substr(1));
      else consider(std::string_view(path).substr(0, slash), std::string_view(path).substr(slash + 1));
    }
    if (holder != nullptr) {
      // A file held by the root is dropped whatever its name; a file held by another strong folder
      // is kept only if its own name refers to the fragment or its stem matches it. Files with no
      // strong holder, and every folder, are kept.
      if (*holder == root) continue;
      const std::string base = paths::Base(path);
      if (!RefersToBasename(base, f) && StemTier(base, f) == 0) continue;
    }
    kept.push_back(std::move(m));
  }
  matches = std::move(kept);
}

int pathFragmentMatchScore(const PathMatch& match, std::string_view fragment) {
  return Score(match, Fragment(fragment));
}

void rankPathFragmentMatches(std::vector<PathMatch>& matches, std::string_view fragment) {
  const Fragment f(fragment);
  std::vector<std::pair<int, PathMatch>> scored;
  scored.reserve(matches.size());
  for (PathMatch& m : matches) {
    const int s = Score(m, f);
    scored.emplace_back(s, std::move(m));
  }
  // Higher scores come first; equal scores are ordered by path bytes, so the result does not
  // depend on walk order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.Path < b.second.Path;
  });
  matches.clear();
  for (auto& [s, m] : scored) matches.push_back(std::move(m));
}

// Entries with an empty path are skipped and a repeated cleaned path keeps its first,
// highest-ranked copy. A maxPaths of zero or less returns an empty list here.
std::vector<PathMatch> uniqueSortedPathMatchesCap(const std::vector<PathMatch>& matches, int maxPaths) {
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

std::vector<PathMatch> PathFragmentMatches(std::string_view root_in, std::string_view fragment_in, int maxPaths) {
  const std::string_view root_trimmed = text::TrimSpace(root_in);
  if (root_trimmed.empty()) return {};
  const std::string root = paths::Clean(root_trimmed);
  const std::string fragment = TrimSttTrailingSentenceDot(fragment_in);
  if (fragment.empty()) return {};
  const Fragment f(fragment);
  if (maxPaths <= 0) maxPaths = kDefaultMaxPaths;
  // The walk may collect several times more candidates than are returned, so pruning and ranking
  // have more to choose from before the final cap.
  const size_t cap = static_cast<size_t>(maxPaths) * static_cast<size_t>(pathFragmentWalkPreRankCapMul);
  const bool slash_in_fragment = f.lower.find('/') != std::string::npos;

  std::vector<PathMatch> found;
  // states[d] describes the folder last entered at depth d; a file at depth d reads states[d-1].
  std::vector<FolderState> states(1);

  fsys::Walk(root, [&](const fsys::WalkEntry& e) -> fsys::WalkAction {
    // The root itself (depth 0) and entries reported with an error are never recorded.
    if (e.error != 0 || e.depth == 0) return fsys::WalkAction::kContinue;
    const size_t depth = static_cast<size_t>(e.depth);
    if (e.is_dir) {
      if (isPathSearchSkipDirName(e.name)) return fsys::WalkAction::kSkipDir;
      // Folders are collected by suffix or by name, even when weak-suffix-only, but only for
      // fragments without a dot.
      if (!f.has_dot && (NameEndsWithFragment(e.name, f) || RefersToBasename(e.name, f))) {
        found.push_back({std::string(e.path), true});
      }
      if (states.size() <= depth) states.resize(depth + 1);
      FolderState& self = states[depth];
      const FolderState& up = states[depth - 1];
      self.kept_lower = up.kept_lower;
      self.contains = up.contains;
      // A weak-suffix-only folder adds nothing to the inherited state, so "webapp" does not make
      // every file below it match "app". The path text is built only when the fragment has a
      // slash, since only then can a match span segments.
      if (!WeakSuffixOnly(e.name, f)) {
        const std::string lower = Lower(e.name);
        self.contains = self.contains || lower.find(f.lower) != std::string::npos;
        if (slash_in_fragment) {
          if (!self.kept_lower.empty()) self.kept_lower.push_back('/');
          self.kept_lower.append(lower);
        }
      }
      return found.size() >= cap ? fsys::WalkAction::kStop : fsys::WalkAction::kContinue;
    }
    const FolderState& parent = states[depth - 1];
    // f.lower cannot be empty here, because an empty fragment returned earlier, so ContainsLower
    // gets the non-empty needle it needs.
    bool match = parent.contains || ContainsLower(e.name, f.lower);
    if (!match && slash_in_fragment) {
      std::string joined = parent.kept_lower;
      if (!joined.empty()) joined.push_back('/');
      joined.append(Lower(e.name));
      match = joined.find(f.lower) != std::string::npos;
    }
    if (!match) return fsys::WalkAction::kContinue;
    found.push_back({std::string(e.path), false});
    return found.size() >= cap ? fsys::WalkAction::kStop : fsys::WalkAction::kContinue;
  });

  // The root is prepended first so it takes index 0 and is the first-listed holder in pruning;
  // ranking runs before deduplication so each surviving path keeps its best-ranked copy, and the
  // cap is applied last.
  prependWorkspaceRootIfBasenameMatches(found, root, fragment);
  pruneDescendantFilesUnderStrongDirs(found, root, fragment);
  rankPathFragmentMatches(found, fragment);
  return uniqueSortedPathMatchesCap(found, maxPaths);
}

}  // namespace search
