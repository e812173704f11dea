// The route handlers every voice flow shares: "control" (leave the flow), "irrelevant" (ignore the
// utterance), "workspace_select" (search the workspace's content), "file_select" (search its
// paths) and "command" (plan one shell process for the host to start).
//
// None of these handlers keeps state or takes a lock: they run inside one pipeline run, under the
// transcript service's execute lock, and change the turn's session only through the
// phase-closing helpers (control) and the apply step (command).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/turn/turn.h"
#include "services/agent/model.h"
#include "turn/searchapply/search_apply.h"
#include "wire/interfaces/host.h"
#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace global {

// ---- Control and irrelevant ----

// An exit phrase closes the list of the turn's flow ("workspace_select" or "file_select"; the
// phase becomes "main") and any other flow just answers "Closed voice flow"; anything else is a
// skipped turn (in the file-select flow carrying the list when a path is focused). Never fails.
turn::Reply HandleControl(turn::Context& t);

// A skipped turn; in the file-select flow it carries the session's file selection. Never fails.
turn::Reply HandleIrrelevant(turn::Context& t);

// ---- Searches ----
// Both take the classifier's query and symbol kind, trimmed here.

// Content search through the turn's search engine. None (not handled) for a blank query, no
// search engine, or a search that declined; a failing search fails the turn with its text.
std::optional<turn::Reply> TryHandleWorkspaceSelectSearch(turn::Context& t, std::string_view searchQuery,
                                                          std::string_view searchSymbolKind);

// TryHandleWorkspaceSelectSearch, falling back to the flow's content-search miss.
turn::Reply HandleWorkspaceSelect(turn::Context& t, std::string_view searchQuery, std::string_view searchSymbolKind);

// Path search through the turn's search engine. In the file-select flow a search without hits
// keeps the previous selection on screen instead of closing it. The symbol kind is not used.
std::optional<turn::Reply> TryHandleFileSelectSearch(turn::Context& t, std::string_view searchQuery);

// TryHandleFileSelectSearch, falling back to the flow's path-search miss.
turn::Reply HandleFileSelect(turn::Context& t, std::string_view searchQuery, std::string_view searchSymbolKind);

// ---- Command ----

// Plans one shell process with the model from the utterance and a few workspace manifests read
// through the host, and sends it to the host as one command directive in one apply batch.
turn::Reply HandleCommand(turn::Context& t);

// ---- Session state as completion parts ----

// The session's content hits as a completion's search state (SearchHitsToWire of the hits, the
// stored active index as it is); none without a session or without hits.
std::optional<protocol::VoiceTranscriptWorkspaceSearchState> WorkspaceSearchStateFromSession(
    const session::VoiceSession* vs);

// The session's content hits as completion hits, in order: path, line, character and preview as
// stored, matchLength the stored length or 1 when that is not positive.
std::vector<protocol::VoiceTranscriptSearchHit> SearchHitsToWire(const std::vector<session::SearchHit>& hits);

}  // namespace global
