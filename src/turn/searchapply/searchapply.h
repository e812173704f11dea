// The search engine of the voice flows, behind searchapply::WorkspaceSearchApply:
//   - content search: the host's workspace-symbol search first, and only when that finds nothing
//     the rg fallback over up to three forms of the query, case-sensitive and then case-folded;
//     the hits in the active file come first, the first hit is revealed in the editor through
//     the apply step, and the completion lists every hit with the first one active;
//   - file-path search: the spoken name fragment looked up by the path finder, the paths kept in
//     the session as its file selection, the first one opened unless it is binary-like;
//   - the small builders of file-selection states and of the directive that opens one path,
//     which the file-selection flows use for every answer that shows or opens paths.
//
// Columns are UTF-16 code units throughout: the host's symbol hits carry them, and the rg hits
// are converted where they are read (search/rg/ripgrep.h).
//
// The engine keeps no state between calls. A content search never writes the session's hits:
// the outcome folding does that from the completion. Both searches run inside the transcript
// service's execute lock, so the session is not shared meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "turn/searchapply/search_apply.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "services/search/rg/ripgrep.h"
#include "turn/session/session.h"

namespace searchapply {

// The most hits taken from the rg fallback; the host's hits are not capped.
inline constexpr int contentSearchMaxHits = 20;
// The most paths a file-path search returns.
inline constexpr int fileSearchMaxUniquePaths = 20;

// Both host roles are played by the host connection; only ApplyDirectives, respectively
// WorkspaceSymbolSearch, is used through each.
using HostApplyClient = interfaces::ExtensionHost;
using workspaceSymbolHost = interfaces::ExtensionHost;

using NewBatchIDFunc = std::function<std::string()>;
// The directives that open a hit's file and select the hit (columns in UTF-16 code units).
using NavigateHitFunc = std::function<std::vector<protocol::VoiceTranscriptDirective>(
    const protocol::VoiceTranscriptParams& params, const std::string& path, int64_t line0, int64_t char0,
    int64_t length)>;

class TranscriptSearch : public searchapply::WorkspaceSearchApply {
 public:
  // Each may be absent (null / empty); the searches say what happens then. Not owned.
  HostApplyClient* HostApply = nullptr;
  workspaceSymbolHost* ExtensionHost = nullptr;
  NewBatchIDFunc NewBatchID;
  NavigateHitFunc NavigateHitDirectives;

  searchapply::SearchOutcome FileSearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                            session::VoiceSession* vs) override;
  searchapply::SearchOutcome SearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                        std::string_view symbolKind, session::VoiceSession* vs) override;
};

// ---- Content search steps ----

// The forms of the query tried with rg: the query, its lowerCamelCase joining and its words
// joined unchanged ("get user name" -> get user name, getUserName, getusername); blanks and
// repeats left out, so one word gives one form.
std::vector<std::string> ContentSearchRgVariants(std::string_view q);

// The rg fallback: every variant case-sensitive, then (only when that found nothing at all)
// every variant case-folded; hits de-duplicated by place, at most maxHits, merged in variant
// order: earlier variants first, each in rg's order. A variant's run that fails ends the search
// with its error, also when earlier variants found hits. Both passes come from one rg run
// (search::FixedStringSearchForms gives each variant the hits, or the failure, its own
// case-sensitive and its own case-folded run would give), so a query costs one walk of the tree
// however it is found; only a failed run whose output leaves that undecided is followed by the
// variants' own runs.
errors::Result<std::vector<search::Hit>> rgContentSearchFallback(std::string_view root, std::string_view q,
                                                                  int maxHits);

// The host's symbol hits as content hits, in the host's order. Hits with a blank path, a
// negative line or column, or a preview holding a NUL are dropped: kept, they would fail the
// completion's validation after the first of them had been revealed.
std::vector<search::Hit> hostSymbolHits(const protocol::HostWorkspaceSymbolSearchResult& res);

// Hits in the active file first, then by path (bytes), line and column; stable. Nothing moves
// for one hit or a blank active file.
std::vector<search::Hit> prioritizeActiveFileSearchHits(const std::vector<search::Hit>& hits,
                                                        std::string_view activeFile);
// Both non-blank and equal once trimmed and cleaned, without regard to case.
bool searchHitPathSame(std::string_view hitPath, std::string_view activeFile);
// Path NUL line NUL column: one key per place.
std::string contentHitKey(const search::Hit& hit);

protocol::VoiceTranscriptCompletion completionWorkspaceSearchWithHits(const std::vector<search::Hit>& hits,
                                                                      std::string_view q);

// ---- File-selection state ----

// One entry per path (trimmed, its base name as preview, the folder flag when isDir is that
// long); an activeIndex out of range becomes 0. None for no paths.
std::optional<protocol::VoiceTranscriptFileSearchState> FileSearchStateFromPathsWithDir(
    const std::vector<std::string>& paths, const std::vector<bool>& isDir, int64_t activeIndex);
std::optional<protocol::VoiceTranscriptFileSearchState> FileSearchStateFromPaths(const std::vector<std::string>& paths);
// The state of one path (not a folder); none when it is blank.
std::optional<protocol::VoiceTranscriptFileSearchState> FileSearchStateFromSinglePath(std::string_view path);

// Exactly one directive: navigate / success / open_file with the path as passed.
std::vector<protocol::VoiceTranscriptDirective> OpenFirstFileDirectivesForPath(std::string_view path);
std::vector<protocol::VoiceTranscriptDirective> openFirstFileDirectives(std::string_view path);

protocol::VoiceTranscriptCompletion completionFileSearchWithPaths(const std::vector<std::string>& paths,
                                                                  const std::vector<bool>& isDir,
                                                                  std::string_view fragment);
protocol::VoiceTranscriptCompletion completionFileSearchNoHits(std::string_view fragment);

// The session's new file selection: no content hits, the paths with their folder flags, the
// focus on the first path, no batch in flight.
void mutateSessionFilePathSearchResults(session::VoiceSession& s, const std::vector<std::string>& paths,
                                        const std::vector<bool>& isDir);

}  // namespace searchapply
