// The spoken file-search fragment: filler stripping, normalisation to one segment, and the choice
// between the classifier's query and the utterance.
#include "services/search/file_fragment.h"

#include <vector>

#include "support/paths/paths.h"
#include "services/search/path_finder.h"
#include "services/search/internal.h"
#include "support/text/text.h"

namespace search {

using internal::isFileSearchQueryStopWord;
using internal::selectQueryHasWholeWord;
using internal::stemPathBase;

namespace {

bool IsWordFrame(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

}  // namespace

std::string StripFileSearchSpokenFiller(std::string_view q) {
  std::vector<std::string> kept;
  for (std::string_view w : text::Fields(text::TrimSpace(q))) {
    while (!w.empty() && IsWordFrame(w.front())) w.remove_prefix(1);
    while (!w.empty() && IsWordFrame(w.back())) w.remove_suffix(1);
    if (w.empty() || isFileSearchQueryStopWord(text::ToLower(w))) continue;
    kept.emplace_back(w);
  }
  return text::Join(kept, " ");
}

std::string NormalizeSelectFileSearchQuery(std::string_view q) {
  const std::string stripped = StripFileSearchSpokenFiller(q);
  std::string_view s = stripped;  // words joined by single spaces: nothing around them
  if (s.empty()) return "";
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  const std::string base = paths::Base(paths::Clean(s));
  if (base == "." || base == "..") return "";
  return TrimSttTrailingSentenceDot(base);
}

std::string internal::stemPathBase(std::string_view base_in) {
  const std::string_view base = text::TrimSpace(base_in);
  if (base.empty() || base == ".") return "";
  const std::string ext = paths::Ext(base);
  if (ext.empty() || ext.size() == base.size()) return std::string(base);
  return std::string(base.substr(0, base.size() - ext.size()));
}

bool internal::selectQueryHasWholeWord(std::string_view s, std::string_view word) {
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const text::DecodedRune r = text::DecodeRune(s.substr(i));
    const bool cut = r.rune == '_' || text::IsPunct(r.rune) || text::IsSpace(r.rune);
    if (cut) {
      if (i > start && s.substr(start, i - start) == word) return true;
      start = i + r.width;
    }
    i += r.width;
  }
  return s.size() > start && s.substr(start) == word;
}

bool PreferFilesFromSelectQuery(std::string_view q) {
  const std::string lower = text::ToLower(q);
  const std::string_view s = text::TrimSpace(lower);
  if (s.empty()) return false;
  for (const std::string_view folder_word : {"folder", "folders", "directory", "directories"}) {
    if (selectQueryHasWholeWord(s, folder_word)) return false;
  }
  return selectQueryHasWholeWord(s, "file");
}

std::string ResolveFileSelectSearchFragment(std::string_view classifierQuery, std::string_view utterance,
                                            std::string_view activeFile) {
  const std::string c = NormalizeSelectFileSearchQuery(classifierQuery);
  if (c.empty()) return "";
  const std::string u = NormalizeSelectFileSearchQuery(StripFileSearchSpokenFiller(utterance));
  // "file" after a name of several words ("open the cargo toml file") says nothing about the
  // name: the spoken words match almost no file name as they stand (no file is called
  // "cargo toml"), while the classifier's "Cargo.toml" does. Such a name is searched as it would
  // be without the word "file"; a one-word name keeps the word's say ("the button file" searches
  // "button", not the classifier's "Button.tsx").
  const bool several_words = u.find(' ') != std::string::npos;
  const bool prefers_files = !several_words && PreferFilesFromSelectQuery(utterance);

  // The classifier added an extension the user did not say.
  if (!u.empty() && prefers_files && c.find('.') != std::string::npos && u.find('.') == std::string::npos) {
    return u;
  }

  const std::string_view active = text::TrimSpace(activeFile);
  if (active.empty() || u.empty()) return c;
  const std::string active_base = paths::Base(paths::Clean(active));
  if (active_base == ".") return c;
  const std::string stem = stemPathBase(active_base);

  const bool echoes_open_file =
      text::EqualFold(c, active_base) || (!stem.empty() && text::EqualFold(c, stem));
  if (!echoes_open_file) return c;
  if (text::EqualFold(u, c)) return prefers_files ? u : c;
  return u;
}

}  // namespace search
