// The route handlers every voice flow shares: "control" (leave the flow), "irrelevant" (ignore the
// utterance), "workspace_select" (search the workspace's content), "file_select" (search its
// paths) and "command" (plan one shell process for the host to start); the dependency records
// the flow dispatchers hand them; and the shape every route handler of the flows returns.
//
// None of these handlers keeps state or takes a lock: they run inside one pipeline run, under the
// transcript service's execute lock, and change the session they are given only through the
// phase-closing helpers (control) and the apply step (command).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/turn/turn.h"
#include "services/agent/model.h"
#include "turn/searchapply/search_apply.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "turn/session/session.h"

namespace global {

// What every route handler gives back. A failure that is not blank fails the turn (the pipeline
// answers the request with it, and the completion is then empty unless the handler says
// otherwise); with an empty failure the completion is the turn's result.
struct HandlerResult {
  protocol::VoiceTranscriptCompletion completion;
  std::string failure;

  bool operator==(const HandlerResult&) const = default;
};

// The dependencies of the two search routes. Not owned; may be null.
struct RouteDeps {
  searchapply::WorkspaceSearchApply* Search = nullptr;
};

// The dependencies of the command route. Both host roles are played by the host connection:
// only ApplyDirectives is used through HostApply, only ReadHostFile through ExtensionHost.
// Not owned; each may be null (or empty), and the command route then refuses to run.
using CommandHostApply = interfaces::ExtensionHost;
using CommandFileReader = interfaces::ExtensionHost;

struct CommandDeps {
  CommandHostApply* HostApply = nullptr;
  CommandFileReader* ExtensionHost = nullptr;
  agent::ModelClient* EditModel = nullptr;
  std::function<std::string()> NewBatchID;  // the next apply-batch id
};

// ---- Control and irrelevant ----

// An exit phrase closes the list of the flow it was spoken in ("workspace_select" or
// "file_select"; the phase becomes "main") and any other flow just answers "Closed voice flow";
// anything else is a skipped turn (in the file-select flow carrying the list when a path is
// focused). Never fails. params is not read.
HandlerResult HandleControl(std::string_view host, const protocol::VoiceTranscriptParams& params,
                            session::VoiceSession* vs, std::string_view text);

// A skipped turn; in the file-select flow it carries the session's file selection. Never fails.
HandlerResult HandleIrrelevant(session::VoiceSession* vs, std::string_view host);

// ---- Searches ----

// Content search through deps->Search. Not handled for a blank query, no search engine, or a
// search that declined; a failing search is handled with its failure text and an empty
// completion.
searchapply::SearchOutcome TryHandleWorkspaceSelectSearch(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                                             session::VoiceSession* vs, std::string_view searchQuery,
                                             std::string_view searchSymbolKind);

// TryHandleWorkspaceSelectSearch, falling back to the flow's content-search miss.
HandlerResult HandleWorkspaceSelect(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view host,
                                    std::string_view searchQuery, std::string_view searchSymbolKind);

// Path search through deps->Search. In the file-select flow a search without hits keeps the
// previous selection on screen instead of closing it. searchSymbolKind is not used.
searchapply::SearchOutcome TryHandleFileSelectSearch(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                                        session::VoiceSession* vs, std::string_view searchQuery,
                                        std::string_view searchSymbolKind, std::string_view host);

// TryHandleFileSelectSearch, falling back to the flow's path-search miss.
HandlerResult HandleFileSelect(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                               session::VoiceSession* vs, std::string_view host, std::string_view searchQuery,
                               std::string_view searchSymbolKind);

// The session's content hits as a completion's search state (SearchHitsToWire of the hits, the
// stored active index as it is); none without a session or without hits.
std::optional<protocol::VoiceTranscriptWorkspaceSearchState> WorkspaceSearchStateFromSession(
    const session::VoiceSession* vs);

// The session's content hits as completion hits, in order: path, line, character and preview as
// stored, matchLength the stored length or 1 when that is not positive.
std::vector<protocol::VoiceTranscriptSearchHit> SearchHitsToWire(const std::vector<session::SearchHit>& hits);

// ---- Command ----

// Plans one shell process with the model from the utterance and a few workspace manifests read
// through the host, and sends it to the host as one command directive in one apply batch.
HandlerResult HandleCommand(const CommandDeps* deps, const protocol::VoiceTranscriptParams& params,
                            session::VoiceSession* vs, std::string_view transcript);

// ---- The same routes on a turn ----
// The flow is the turn's; the search routes take the classifier's query and symbol kind.

turn::Reply HandleControl(turn::Context& t);
turn::Reply HandleIrrelevant(turn::Context& t);
turn::Reply HandleWorkspaceSelect(turn::Context& t, std::string_view searchQuery, std::string_view searchSymbolKind);
turn::Reply HandleFileSelect(turn::Context& t, std::string_view searchQuery, std::string_view searchSymbolKind);
turn::Reply HandleCommand(turn::Context& t);

// A handler's answer as a turn reply: a blank failure is a completion, any other a failure
// carrying the completion; and back.
turn::Reply ToReply(HandlerResult r);
HandlerResult FromReply(turn::Reply r);

// Internal steps, exposed for their tests.
namespace internal {

protocol::VoiceTranscriptCompletion nonExitControlIrrelevant(std::string_view host, const session::VoiceSession* vs);
protocol::VoiceTranscriptCompletion workspaceSelectSearchMiss(std::string_view host, const session::VoiceSession* vs);
protocol::VoiceTranscriptCompletion selectFileSearchMiss(std::string_view host, const session::VoiceSession* vs);
// The session's path list (first), else its focus, as a file-selection state; else none.
std::optional<protocol::VoiceTranscriptFileSearchState> sessionFileSelection(const session::VoiceSession* vs);

// ---- Command planner steps ----

inline constexpr int64_t commandContextMaxFileBytes = 24000;
inline constexpr int64_t commandContextMaxTotalBytes = 96000;
inline constexpr int64_t defaultCommandTimeoutMs = 300000;

// The manifests read from the workspace root, in reading order.
const std::vector<std::string>& commandContextProbeFiles();

// The model's plan.
struct voiceCommandPlan {
  std::string Status;
  std::string Message;
  std::string Command;
  std::vector<std::string> Args;
  std::string WorkingDirectory;
  std::optional<int64_t> TimeoutMs;
  std::optional<bool> Detached;

  bool operator==(const voiceCommandPlan&) const = default;
};
bool FromJson(json::Element e, voiceCommandPlan& r);

// Whether the trimmed program's base name ('/' the only separator), lower-cased, is a known shell.
bool isAllowedShellCommand(std::string_view cmd);

struct WorkspaceCommandContext {
  std::string blocks;              // the file blocks, joined
  std::vector<std::string> found;  // probe names read with non-blank text, in probe order
};
// Reads the probe files of root through host (a read error counts as a missing file).
WorkspaceCommandContext gatherWorkspaceCommandContext(CommandFileReader* host, std::string_view root);

// The nearest folder at or above the active file's folder holding a non-blank package.json;
// empty when none (the walk ends at "/" or ".").
std::string nearestPackageJSONRoot(CommandFileReader* host, std::string_view activeFile);

json::Object voiceCommandResponseSchema();
// The planner's system prompt, trimmed.
std::string voiceCommandSystemPrompt();
// The user message for the trimmed transcript and what was gathered.
std::string voiceCommandUserText(std::string_view transcript, const protocol::VoiceTranscriptParams& params,
                                 const WorkspaceCommandContext& gathered, std::string_view nearest);

// The longest prefix of s of at most limit bytes that ends on a UTF-8 character boundary.
std::string truncateUTF8(std::string_view s, int64_t limit);
// Whether b can begin a UTF-8 character (is not a continuation byte).
bool utf8RuneStart(unsigned char b);

}  // namespace internal

}  // namespace global
