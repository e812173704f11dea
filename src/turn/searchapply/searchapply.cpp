// The search engine: content search with the rg fallback, file-path search, and the
// file-selection builders. Everything runs on the caller's thread.
#include "turn/searchapply/searchapply.h"
#include "turn/searchapply/internal.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "support/paths/paths.h"
#include "services/search/file_fragment.h"
#include "services/search/path_finder.h"
#include "support/stop/stop.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "wire/protocol/line_limit.h"
#include "services/workspace/roots.h"

namespace searchapply {
namespace {

// The most hits taken from the rg fallback; the host's hits are not capped.
constexpr int contentSearchMaxHits = 20;
// The most paths a file-path search returns.
constexpr int fileSearchMaxUniquePaths = 20;

using HitList = std::vector<search::Hit>;

SearchOutcome Failed(std::string failure) {
  SearchOutcome out;
  out.handled = true;
  out.failure = std::move(failure);
  return out;
}

SearchOutcome Handled(protocol::VoiceTranscriptCompletion completion) {
  SearchOutcome out;
  out.handled = true;
  out.completion = std::move(completion);
  return out;
}

// Path NUL line NUL column: one key per place.
std::string contentHitKey(const search::Hit& hit) {
  std::string key = hit.Path;
  key.push_back('\0');
  key += std::to_string(hit.Line0);
  key.push_back('\0');
  key += std::to_string(hit.Char0);
  return key;
}

// The two passes over the variants: every variant case-sensitive, then, only when that found
// nothing at all, every variant case-folded. hitsOf(i, fold) gives variant i's hits in that pass
// (or the error that ends the search at once), those in the active file first. Places already
// held are skipped. The variants are asked in order until maxHits places in the active file are
// in hand (or maxHits in all when there is no active file); one asked after maxHits places in all
// that fails only ends the asking. Of what they gave, the hits in the active file come first,
// then the others, each in the order of the variants, at most maxHits.
template <typename HitsOf>
errors::Result<HitList> RunPasses(size_t variants, size_t maxHits, std::string_view activeFile, HitsOf&& hitsOf) {
  const bool anyActive = !text::IsBlank(activeFile);
  for (bool fold : {false, true}) {
    std::vector<HitList> lists;
    std::unordered_set<std::string> seen;
    size_t inActive = 0;
    for (size_t i = 0; i < variants && (anyActive ? inActive : seen.size()) < maxHits; ++i) {
      errors::Result<HitList> found = hitsOf(i, fold);
      // Once maxHits places are in hand a variant is asked only for more in the active file, so
      // its failure ends the asking, not the search.
      if (!found && seen.size() >= maxHits) break;
      if (!found) return std::unexpected(found.error());
      for (const search::Hit& h : *found) {
        if (seen.insert(contentHitKey(h)).second && anyActive && paths::SameFileFold(h.Path, activeFile)) ++inActive;
      }
      lists.push_back(std::move(*found));
    }
    if (seen.empty()) continue;
    HitList out;
    out.reserve(maxHits);
    seen.clear();
    for (bool active : {true, false}) {
      if (active && inActive == 0) continue;
      for (const HitList& list : lists) {
        for (const search::Hit& h : list) {
          if (anyActive && paths::SameFileFold(h.Path, activeFile) != active) continue;
          if (!seen.insert(contentHitKey(h)).second) continue;
          out.push_back(h);
          if (out.size() >= maxHits) return out;
        }
      }
    }
    return out;
  }
  return HitList{};
}

// The first character of s upper-cased; an invalid byte stays as it is.
std::string UpperFirst(std::string_view s) {
  if (s.empty()) return {};
  text::DecodedRune r = text::DecodeRune(s);
  std::string out;
  if (r.rune == text::kReplacementChar && r.width == 1) {
    out.push_back(s[0]);
  } else {
    text::AppendRune(out, text::ToUpperRune(r.rune));
  }
  out.append(s.substr(r.width));
  return out;
}

}  // namespace

// ---- Content search ----

std::vector<std::string> ContentSearchRgVariants(std::string_view q) {
  std::string_view trimmed = text::TrimSpace(q);
  std::vector<std::string> out;
  if (trimmed.empty()) return out;
  auto add = [&out](std::string_view candidate) {
    std::string_view t = text::TrimSpace(candidate);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) return;
    out.emplace_back(t);
  };
  add(trimmed);
  std::vector<std::string_view> words = text::Fields(trimmed);
  if (words.size() >= 2) {
    std::string camel = text::ToLower(words[0]);
    for (size_t i = 1; i < words.size(); ++i) camel += UpperFirst(text::ToLower(words[i]));
    add(camel);
  }
  std::string joined;
  for (std::string_view w : words) joined.append(w);
  add(joined);
  if (words.size() < 2) return out;
  // A name is written in one of the common identifier styles, and the spoken words give no hint
  // which: each is tried after the forms above, so those keep their place in the hit order.
  std::string snake, screaming, pascal, kebab;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string lower = text::ToLower(words[i]);
    if (i > 0) {
      snake.push_back('_');
      screaming.push_back('_');
      kebab.push_back('-');
    }
    snake += lower;
    screaming += text::ToUpper(words[i]);
    pascal += UpperFirst(lower);
    kebab += lower;
  }
  add(snake);
  add(screaming);
  add(pascal);
  add(kebab);
  return out;
}

namespace internal {

errors::Result<std::vector<search::Hit>> rgContentSearchFallback(std::string_view root, std::string_view q,
                                                                  int maxHits, size_t* unnameable,
                                                                  std::string_view activeFile) {
  std::vector<std::string> variants = ContentSearchRgVariants(q);
  if (variants.empty()) return HitList{};
  const size_t cap = static_cast<size_t>(maxHits > 0 ? maxHits : contentSearchMaxHits);
  auto forms = search::FixedStringSearchForms(root, variants, static_cast<int>(cap), activeFile);
  if (!forms) return std::unexpected(forms.error());
  if (unnameable != nullptr) *unnameable = forms->Unnameable;
  if (forms->Undecided) {
    // The shared run cannot tell which variants' own runs would have failed: make them.
    return RunPasses(variants.size(), cap, activeFile, [&](size_t i, bool fold) {
      size_t left_out = 0;
      auto found = search::fixedStringSearch(root, variants[i], static_cast<int>(cap), fold, &left_out, activeFile);
      if (unnameable != nullptr) *unnameable = std::max(*unnameable, left_out);
      return found;
    });
  }
  return RunPasses(variants.size(), cap, activeFile, [&](size_t i, bool fold) -> errors::Result<HitList> {
    const std::string& failure = fold ? forms->FoldedFailure[i] : forms->ExactFailure[i];
    if (!failure.empty()) return errors::Fail(failure);
    return std::move(fold ? forms->Folded[i] : forms->Exact[i]);
  });
}

std::vector<search::Hit> prioritizeActiveFileSearchHits(const std::vector<search::Hit>& hits,
                                                        std::string_view activeFile) {
  if (hits.size() <= 1 || text::IsBlank(activeFile)) return hits;
  std::vector<std::pair<bool, const search::Hit*>> keyed;
  keyed.reserve(hits.size());
  for (const search::Hit& h : hits) keyed.emplace_back(paths::SameFileFold(h.Path, activeFile), &h);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first;
    const search::Hit& x = *a.second;
    const search::Hit& y = *b.second;
    if (x.Path != y.Path) return x.Path < y.Path;  // std::string compares bytes as unsigned
    if (x.Line0 != y.Line0) return x.Line0 < y.Line0;
    return x.Char0 < y.Char0;
  });
  std::vector<search::Hit> out;
  out.reserve(hits.size());
  for (const auto& k : keyed) out.push_back(*k.second);
  return out;
}

}  // namespace internal

namespace {

// What a host symbol hit covers, read from its preview as the text of the hit's line. A preview
// is only display text: the whole line, the line without its indentation, the symbol's name. Only
// the first puts the hit's columns on the hit's characters, and a text read at the wrong place
// would refuse every later delete or rename of the hit. So the preview holds the hit only when
// what it has at the hit's columns is what was searched for (it contains one of the query's forms,
// without regard to case); otherwise the text is taken from the file when the hit is revealed.
std::optional<std::string> PreviewTextAt(const search::Hit& h, const std::vector<std::string>& lower_forms) {
  if (h.Preview.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  std::optional<std::string> at =
      session::TextAtHit(h.Preview, session::SearchHit{.Character = h.Char0, .Len = h.Len});
  if (!at) return std::nullopt;
  const std::string lower = text::ToLower(*at);
  for (const std::string& form : lower_forms) {
    if (lower.find(form) != std::string::npos) return at;
  }
  return std::nullopt;
}

// rg counts a first line's columns from after a file's byte order mark, while the host's text, to
// which every column the daemon sends refers, may begin with it. So the first-line hits in a file
// that begins with the mark move one column on when the host's text holds it too (one host.readFile
// per such file, which only files with the mark cost); a host that cannot be asked, or whose text
// lacks the mark, keeps rg's columns.
void PlaceFirstLineHitsAfterMark(std::vector<search::Hit>& hits, interfaces::ExtensionHost* host) {
  std::vector<std::string> files;
  for (const search::Hit& h : hits) {
    if (h.Line0 == 0 && std::find(files.begin(), files.end(), h.Path) == files.end()) files.push_back(h.Path);
  }
  if (files.empty() || host == nullptr) return;
  auto marked = search::FilesStartingWithMark(files);
  if (!marked) return;
  for (const std::string& file : *marked) {
    auto text = host->ReadHostFile(std::string(text::TrimSpace(file)));
    if (!text || !text->starts_with("\xEF\xBB\xBF")) continue;
    for (search::Hit& h : hits) {
      if (h.Line0 == 0 && h.Path == file) ++h.Char0;
    }
  }
}

// The host's symbol hits as content hits, in the host's order. Hits with a blank path, a
// negative line or column, or a preview holding a NUL are dropped: kept, they would fail the
// completion's validation after the first of them had been revealed.
std::vector<search::Hit> hostSymbolHits(const protocol::HostWorkspaceSymbolSearchResult& res, std::string_view query) {
  std::vector<search::Hit> out;
  if (!res.hits) return out;
  out.reserve(res.hits->size());
  std::vector<std::string> lower_forms = ContentSearchRgVariants(query);
  for (std::string& form : lower_forms) form = text::ToLower(form);
  for (const protocol::HostWorkspaceSymbolHit& h : *res.hits) {
    if (text::IsBlank(h.path) || h.line < 0 || h.character < 0) continue;
    if (h.preview.find('\0') != std::string::npos) continue;
    search::Hit hit{h.path, h.line, h.character, h.matchLength > 0 ? h.matchLength : 1, h.preview};
    hit.Text = PreviewTextAt(hit, lower_forms);
    // A long preview is cut like those of rg's hits, around the hit when the preview shows it.
    const size_t at = static_cast<size_t>(text::UTF16ColToByteOffset(hit.Preview, hit.Char0));
    hit.Preview = hit.Text ? search::FitPreview(hit.Preview, at, hit.Text->size()) : search::FitPreview(hit.Preview, 0, 0);
    out.push_back(std::move(hit));
  }
  return out;
}

// The session's hits for the completion's list, each with what it covered when found. A host
// symbol hit without that text takes it from the file when it is first revealed.
// The most bytes of a file read to take its hits' places; a larger file's hits are checked by
// their text alone.
constexpr std::streamsize kPlaceFileMaxBytes = 16 << 20;

// The file's text as the search read it, from disk; none when it cannot be read whole.
std::optional<std::string> ReadSearchedFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  std::array<char, 65536> buf{};
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
    text.append(buf.data(), static_cast<size_t>(in.gcount()));
    if (static_cast<std::streamsize>(text.size()) > kPlaceFileMaxBytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::vector<session::SearchHit> FoundSessionHits(const std::vector<search::Hit>& hits) {
  std::vector<session::SearchHit> out;
  out.reserve(hits.size());
  for (const search::Hit& h : hits) {
    session::SearchHit s{h.Path, h.Line0, h.Char0, h.Preview, h.Len > 0 ? h.Len : 1};
    if (h.Text) {
      s.State = session::FoundState::kKnown;
      s.Found = *h.Text;
    } else {
      s.State = session::FoundState::kAtFirstReveal;
    }
    out.push_back(std::move(s));
  }
  // The place of a hit found in the file as it was read: what tells its line from a twin. The
  // active file's hits come first, so a file's hits need not stand together: they are visited by
  // path, and each file is read once and held only while its hits take their places.
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out[a].Path < out[b].Path; });
  const std::string* read_path = nullptr;
  std::optional<std::string> read_text;
  for (const size_t i : order) {
    session::SearchHit& s = out[i];
    if (s.State != session::FoundState::kKnown) continue;
    if (read_path == nullptr || *read_path != s.Path) {
      read_path = &s.Path;
      read_text = paths::IsAbs(s.Path) ? ReadSearchedFile(s.Path) : std::nullopt;
    }
    if (read_text && session::TextAtHit(*read_text, s) == s.Found) session::TakePlace(s, *read_text);
  }
  return out;
}

protocol::VoiceTranscriptCompletion completionWorkspaceSearchWithHits(const std::vector<search::Hit>& hits,
                                                                      std::string_view q) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = fmt::format("found {} matches for {}", hits.size(), text::Quote(q));
  c.uiDisposition = protocol::kUiBrowse;
  protocol::VoiceTranscriptWorkspaceSearchState state;
  state.results.reserve(hits.size());
  for (const search::Hit& h : hits) {
    state.results.push_back(
        protocol::VoiceTranscriptSearchHit{h.Path, h.Line0, h.Char0, h.Preview, h.Len > 0 ? h.Len : 1});
  }
  state.activeIndex = 0;
  c.search = std::move(state);
  return c;
}

}  // namespace

SearchOutcome TranscriptSearch::SearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                               std::string_view symbolKind, session::VoiceSession* vs) {
  const std::string query = search::TrimSttTrailingSentenceDot(q);
  if (query.empty()) return {};
  const std::string root(workspace::EffectiveWorkspaceRoot(params));
  if (root.empty()) return Failed("search requires workspaceRoot or activeFile");

  std::vector<search::Hit> hits;
  size_t unnameable = 0;
  if (ExtensionHost != nullptr) {
    protocol::HostWorkspaceSymbolSearchParams request;
    request.query = query;
    request.symbolKind = std::string(text::TrimSpace(symbolKind));
    // A failed symbol search is no reason to fail: the text search below still answers.
    if (auto reply = ExtensionHost->WorkspaceSymbolSearch(request)) hits = hostSymbolHits(*reply, query);
  }
  if (hits.empty()) {
    auto found = internal::rgContentSearchFallback(root, query, contentSearchMaxHits, &unnameable, params.activeFile);
    if (!found) return Failed("search failed: " + found.error().message());
    hits = std::move(*found);
    PlaceFirstLineHitsAfterMark(hits, ExtensionHost);
  }
  if (unnameable > 0 && Log) {
    Log(fmt::format("content search for {}: left out {} line(s) in files whose path is not valid UTF-8 (the host "
                    "cannot be sent their names)",
                    text::Quote(query), unnameable));
  }
  if (hits.empty()) {
    protocol::VoiceTranscriptCompletion c;
    c.success = true;
    c.summary = fmt::format("no matches for {}", text::Quote(query));
    c.uiDisposition = protocol::kUiBrowse;
    c.search = protocol::VoiceTranscriptWorkspaceSearchState{};
    c.search->noHits = true;
    return Handled(std::move(c));
  }

  hits = internal::prioritizeActiveFileSearchHits(hits, params.activeFile);
  protocol::VoiceTranscriptCompletion completion = completionWorkspaceSearchWithHits(hits, query);
  // An answer the host could not be sent must not have moved its editor first.
  if (!protocol::ResultFitsReplyLine(completion)) return Failed(protocol::kReplyTooLarge);

  if (HostApply == nullptr) return Failed("host apply client not configured");
  if (!NavigateHitDirectives || !NewBatchID) return Failed("search engine not fully configured");

  search::Hit& first = hits.front();
  std::vector<protocol::VoiceTranscriptDirective> directives =
      NavigateHitDirectives(params, first.Path, first.Line0, first.Char0, first.Len);
  const std::string batchId = NewBatchID();
  if (auto applied = hostdirectives::ApplyBatchWithID(*HostApply, params, vs, batchId, std::move(directives));
      !applied) {
    return Failed(applied.error().Text());
  }
  if (vs != nullptr) {
    // The first hit is revealed now: a host hit whose preview did not hold its text takes it
    // from the file as it is now. A failed read leaves it unknown, not the search failed.
    std::optional<std::string> revealed_text;
    if (!first.Text && ExtensionHost != nullptr) {
      if (auto file = ExtensionHost->ReadHostFile(std::string(text::TrimSpace(first.Path)))) {
        first.Text = session::TextAtHit(
            *file, session::SearchHit{.Line = first.Line0, .Character = first.Char0, .Len = first.Len});
        revealed_text = std::move(*file);
      }
    }
    vs->HitsFound = FoundSessionHits(hits);
    if (!first.Text) vs->HitsFound.front().State = session::FoundState::kUnknown;
    if (first.Text && revealed_text) session::TakePlace(vs->HitsFound.front(), *revealed_text);
  }
  return Handled(std::move(completion));
}

// ---- File-path search ----

std::optional<protocol::VoiceTranscriptFileSearchState> FileSearchStateFromPathsWithDir(
    const std::vector<std::string>& paths, const std::vector<bool>& isDir, int64_t activeIndex) {
  if (paths.empty()) return std::nullopt;
  if (activeIndex < 0 || activeIndex >= static_cast<int64_t>(paths.size())) activeIndex = 0;
  protocol::VoiceTranscriptFileSearchState state;
  state.results.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string p(text::TrimSpace(paths[i]));
    std::string preview = paths::Base(p);
    state.results.push_back(protocol::VoiceTranscriptFileListHit{std::move(p), std::move(preview),
                                                                 i < isDir.size() && isDir[i]});
  }
  state.activeIndex = activeIndex;
  return state;
}

std::optional<protocol::VoiceTranscriptFileSearchState> FileSearchStateFromPaths(const std::vector<std::string>& paths) {
  return FileSearchStateFromPathsWithDir(paths, {}, 0);
}

std::optional<protocol::VoiceTranscriptFileSearchState> FileSearchStateFromSinglePath(std::string_view path) {
  std::string_view p = text::TrimSpace(path);
  if (p.empty()) return std::nullopt;
  return FileSearchStateFromPathsWithDir({std::string(p)}, {}, 0);
}

std::vector<protocol::VoiceTranscriptDirective> OpenFirstFileDirectivesForPath(std::string_view path) {
  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveNavigate;
  protocol::NavigationDirective nav;
  nav.kind = protocol::kResultSuccess;
  protocol::NavigationAction action;
  action.kind = protocol::kNavOpenFile;
  action.openFile = protocol::OpenFileAction{std::string(path)};
  nav.action = std::move(action);
  d.navigationDirective = std::move(nav);
  return {std::move(d)};
}

namespace {

protocol::VoiceTranscriptCompletion completionFileSearchWithPaths(const std::vector<std::string>& paths,
                                                                  const std::vector<bool>& isDir,
                                                                  std::string_view fragment) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = fmt::format("found {} path(s) for {}", paths.size(), text::Quote(fragment));
  c.uiDisposition = protocol::kUiBrowse;
  c.fileSelection = FileSearchStateFromPathsWithDir(paths, isDir, 0);
  return c;
}

protocol::VoiceTranscriptCompletion completionFileSearchNoHits(std::string_view fragment) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = fmt::format("no file path matches for {}", text::Quote(fragment));
  c.uiDisposition = protocol::kUiBrowse;
  c.fileSelection = protocol::VoiceTranscriptFileSearchState{};
  c.fileSelection->noHits = true;
  return c;
}

// The session's new file selection: no content hits, the paths with their folder flags, the
// focus on the first path, no batch in flight. paths is never empty.
void mutateSessionFilePathSearchResults(session::VoiceSession& s, const std::vector<std::string>& paths,
                                        const std::vector<bool>& isDir) {
  s.SearchResults.clear();
  s.ActiveSearchIndex = 0;
  s.PendingDirectiveApply.reset();
  s.FileSelectionPaths = paths;
  s.FileSelectionIsDir = isDir;
  s.FileSelectionIndex = 0;
  s.FileSelectionFocus = paths.front();
}

}  // namespace

SearchOutcome TranscriptSearch::FileSearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                                   session::VoiceSession* vs) {
  std::string_view query = text::TrimSpace(q);
  if (query.empty()) return {};
  const std::string root(workspace::PathSearchWorkspaceRoot(params));
  if (root.empty()) return Failed("search requires workspaceRoot or activeFile");
  const std::string fragment = search::ResolveFileSelectSearchFragment(query, params.text, params.activeFile);
  if (fragment.empty()) return {};

  // A walk over a large tree must not hold up the daemon's end: one the stop token cut short
  // fails as a stopped content search does, rather than offering what it happened to see.
  search::PathWalkOptions walk;
  walk.stop = &stop::Daemon();
  size_t unnameable = 0;
  walk.unnameable = &unnameable;
  walk.filesFirst = search::PreferFilesFromSelectQuery(params.text);
  auto found = search::PathFragmentMatchesUnlessStopped(root, fragment, fileSearchMaxUniquePaths, walk);
  if (!found) return Failed("search failed: " + found.error().message());
  if (unnameable > 0 && Log) {
    Log(fmt::format("file search for {}: left out {} path(s) that are not valid UTF-8 (the host cannot be sent "
                    "their names)",
                    text::Quote(fragment), unnameable));
  }
  std::vector<search::PathMatch> matches = std::move(*found);
  if (matches.empty()) return Handled(completionFileSearchNoHits(fragment));

  std::vector<std::string> paths;
  std::vector<bool> isDir;
  paths.reserve(matches.size());
  isDir.reserve(matches.size());
  for (search::PathMatch& m : matches) {
    paths.push_back(std::move(m.Path));
    isDir.push_back(m.IsDir);
  }

  // The session takes the new list only once nothing can fail any more: a failed open must
  // leave the content hits and the earlier file selection as they were.
  if (HostApply == nullptr) return Failed("host apply client not configured");
  if (!NewBatchID) return Failed("search engine not fully configured");

  const bool listOnly = !isDir.front() && search::IsBinaryLikeFileName(paths::Base(paths.front()));
  if (!listOnly) {
    const std::string batchId = NewBatchID();
    std::vector<protocol::VoiceTranscriptDirective> open = OpenFirstFileDirectivesForPath(paths.front());
    if (auto applied = hostdirectives::ApplyBatchWithID(*HostApply, params, vs, batchId, std::move(open)); !applied) {
      return Failed(applied.error().Text());
    }
  }
  if (vs != nullptr) mutateSessionFilePathSearchResults(*vs, paths, isDir);
  return Handled(completionFileSearchWithPaths(paths, isDir, fragment));
}

}  // namespace searchapply
