// The search engine of the voice flows, behind searchapply::WorkspaceSearchApply:
//   - content search: the host's workspace-symbol search first, and only when that finds nothing
//     the rg fallback over up to seven forms of the query, case-sensitive and then case-folded,
//     for at most 20 hits (the host's hits are not capped); the hits in the active file come
//     first, the first hit is revealed in the editor through the apply step, and the completion
//     lists every hit with the first one active;
//   - file-path search: the spoken name fragment looked up by the path finder (at most 20 paths),
//     the paths kept in the session as its file selection, the first one opened unless it is
//     binary-like;
//   - the small builders of file-selection states and of the directive that opens one path,
//     which the file-selection flows use for every answer that shows or opens paths.
//
// Columns are UTF-16 code units throughout: the host's symbol hits carry them, and the rg hits
// are converted where they are read (search/rg/ripgrep.h).
//
// The engine keeps no state between calls. A content search never writes the session's hits:
// the outcome folding does that from the completion, taking what each hit covered when found
// (which the completion does not carry) from the session's HitsFound, which the search fills. Both searches run inside the transcript
// service's execute lock, so the session is not shared meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "turn/searchapply/search_apply.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "turn/session/session.h"

namespace searchapply {

// The directives that open a hit's file and select the hit (columns in UTF-16 code units).
using NavigateHitFunc = std::function<std::vector<protocol::VoiceTranscriptDirective>(
    const protocol::VoiceTranscriptParams& params, const std::string& path, int64_t line0, int64_t char0,
    int64_t length)>;

class TranscriptSearch : public WorkspaceSearchApply {
 public:
  // Each may be absent (null / empty); the searches say what happens then. Not owned.
  // HostApply receives the apply step's batches; ExtensionHost answers the workspace-symbol
  // search. Both are normally the one host connection.
  interfaces::ExtensionHost* HostApply = nullptr;
  interfaces::ExtensionHost* ExtensionHost = nullptr;
  std::function<std::string()> NewBatchID;
  NavigateHitFunc NavigateHitDirectives;
  // The daemon's log; absent: nothing is logged. A search logs one line when it left out files
  // whose path is not valid UTF-8 (the host cannot be sent their names).
  std::function<void(std::string_view)> Log;

  SearchOutcome FileSearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                    session::VoiceSession* vs) override;
  SearchOutcome SearchFromQuery(const protocol::VoiceTranscriptParams& params, std::string_view q,
                                std::string_view symbolKind, session::VoiceSession* vs) override;
};

// The forms of the query tried with rg: the query, its lowerCamelCase joining, its words joined
// unchanged, then its snake_case, SCREAMING_SNAKE_CASE, PascalCase and kebab-case joinings
// ("get user name" -> get user name, getUserName, getusername, get_user_name, GET_USER_NAME,
// GetUserName, get-user-name); blanks and repeats left out, so one word gives one form.
std::vector<std::string> ContentSearchRgVariants(std::string_view q);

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

}  // namespace searchapply
