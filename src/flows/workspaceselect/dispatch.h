// The workspace-selection flow's dispatcher: an utterance classified while the session browses
// content hits goes to exactly one handler (hit-list navigation, edit, delete, rename, create, or
// a route all flows share).
#pragma once

#include <string_view>

#include "flows/global/global.h"
#include "flows/turn/turn.h"
#include "flows/workspaceselect/deps.h"
#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace workspaceselect {

// Hands the utterance to the handler of route (compared exactly, case-sensitive, untrimmed) and
// returns its answer unchanged; an unknown route is an irrelevant turn. deps may be null: the
// command route is then irrelevant, the searches run without an engine, and the editing handlers
// refuse with their missing-host texts.
global::HandlerResult DispatchRoute(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view text, std::string_view route,
                                    std::string_view searchQuery, std::string_view searchSymbolKind);

// The same dispatch on a turn: route is the classifier's word for the turn's flow.
turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind);

// The create route on a turn (the create gate is the dispatcher's).
turn::Reply HandleCreate(turn::Context& t);

// The selection record the turn's dependencies make.
SelectionDeps SelectionDepsOf(const turn::Context& t);

// The command route's dependencies, seen through the selection record's members. The root and
// file-selection flows hand their Editor record through this too.
global::CommandDeps CommandDepsFromSelection(const SelectionDeps& deps);

namespace internal {
// The search routes' dependencies: deps' search engine, or none without deps.
global::RouteDeps routeDeps(const SelectionDeps* deps);
}  // namespace internal

}  // namespace workspaceselect
