// The file-selection flow: what a voice session can do while it holds a list of workspace paths
// found by a file search. Next, back and pick move the focus through the list and open the
// focused file; delete, create entry, move and rename act on the focused path on the host; the
// dispatcher hands each classified utterance to one of these or to the routes all flows share.
//
// Every path handler has the same shape: refuse early with a plain text, ask the model (when
// there is one) for a name or destination, check the result so that it stays inside the
// workspace, send one batch through the apply step, rewrite the session's list, and open the
// result in a second batch whose failure never fails the turn (the main work is done by then).
//
// Nothing here keeps state or takes a lock: the handlers run inside one pipeline run, under the
// transcript service's execute lock, and change only the session they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "flows/global/global.h"
#include "turn/searchapply/search_apply.h"
#include "flows/workspaceselect/deps.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"
#include "turn/session/session.h"

namespace fileselect {

// Sends one directive batch and returns the host's report. The host connection plays this role,
// so it is the host interface itself; only ApplyDirectives is used through it.
using protocolHostApply = interfaces::ExtensionHost;

// What the file-selection handlers receive; made afresh for every request. Not owned.
struct SelectFileDeps {
  protocolHostApply* HostApply = nullptr;  // null when no host client is attached
  std::function<std::string()> NewBatchID;  // the next apply-batch id
  searchapply::WorkspaceSearchApply* Search = nullptr;
  // The editing dependencies: the create and command routes, and (through its EditModel) the
  // model of the create-entry, move and rename extracts. May be null.
  const workspaceselect::SelectionDeps* Editor = nullptr;
};

// ---- Routes ----
// Each returns the completion and a failure text; a non-blank failure fails the turn and comes
// with an empty completion. vs is the request's session (a null one reads as an empty session).

// "file_select_control": next / back / pick move the focus and the focused file is opened; any
// other utterance is a skipped turn that sends the current selection back.
global::HandlerResult HandleSelectFileControl(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                              session::VoiceSession* vs, std::string_view text);

// "delete": deletes the focused file on the host (never a folder or the workspace folder).
global::HandlerResult HandleDelete(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                   session::VoiceSession* vs, std::string_view text);

// "create_entry": creates a new empty file beside the focused entry (inside it when it is a
// folder), named from the utterance, and opens it.
global::HandlerResult HandleCreateEntry(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                        session::VoiceSession* vs, std::string_view text);

// "move": moves the focused file or folder to a destination inside the workspace.
global::HandlerResult HandleMove(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                 session::VoiceSession* vs, std::string_view text);

// "rename": gives the focused file or folder a new base name in its own folder, first renaming
// the file's main symbol through the editor when it can.
global::HandlerResult HandleRename(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                   session::VoiceSession* vs, std::string_view text);

// Hands the utterance to the handler of its route (exact, case-sensitive ids); an unknown route
// is an irrelevant turn. Never fails on its own.
global::HandlerResult DispatchRoute(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view text, std::string_view route,
                                    std::string_view searchQuery, std::string_view searchSymbolKind);

// The same dispatch on a turn: route is the classifier's word for the file-selection flow.
turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind);

// Internal steps, exposed for their tests.
namespace internal {

// ---- Navigation, delete and the shared guards ----

struct ListNavOp {
  std::string op;    // "next", "back" or "pick"
  int64_t pick = 0;  // 1-based, only for "pick"
  bool ok = false;
  bool operator==(const ListNavOp&) const = default;
};
// next, back or pick from the utterance; an exit word or no navigation is not ok.
ListNavOp listNavOp(std::string_view text);

// Moves the index for the operation (trimmed and lower-cased first; back and next wrap, a pick
// out of range changes nothing), then sets the focus from the index when it names a path.
void applyFileSelectionControlOp(session::VoiceSession* vs, std::string_view op, int64_t pick);

// Deletes path (trimmed) on the host; the session's path list is emptied on success.
global::HandlerResult fileSelectionDeletePath(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                              session::VoiceSession* vs, std::string_view path);

// Whether path names the workspace folder: the request's root or the effective root (the active
// file's folder when no root is sent), all trimmed and cleaned, without regard to case.
bool isOpenedWorkspaceRoot(const protocol::VoiceTranscriptParams& params, std::string_view path);

// Points the index at the first list entry that names the focus (trimmed, cleaned, without
// regard to case); no match leaves it.
void syncFileSelectionIndexToFocus(session::VoiceSession* vs);

// The session's whole path list as a completion's file selection; none for an empty list.
std::optional<protocol::VoiceTranscriptFileSearchState> voiceFileSelectionFromSession(const session::VoiceSession* vs);

// ---- Create entry ----

// Word, "dot", word: "index dot js".
inline constexpr char spokenDotWordPattern[] = R"((?i)(\w+)\s+dot\s+(\w+))";

struct createEntryExtract {
  std::string fileName;
  bool operator==(const createEntryExtract&) const = default;
};
bool FromJson(json::Element e, createEntryExtract& r);

// The model's new file name for the utterance (trimmed, the speech dot dropped).
errors::Result<std::string> extractCreateEntryFileName(agent::ModelClient& model,
                                                       const protocol::VoiceTranscriptParams& params,
                                                       std::string_view createUnderDir, std::string_view transcript);
std::string createEntrySystemPrompt();
json::Object createEntryResponseSchema();
std::string createEntryUserText(const protocol::VoiceTranscriptParams& params, std::string_view createUnderDir,
                                std::string_view transcript);

// The name after the last " called " (or " named "), spoken dots made real: "make a file called
// index dot js please" -> "index.js". Without either word the whole utterance is the name.
std::string parseCreateEntryNameHeuristic(std::string_view text);
// Drops trailing " please", " thanks" and " thank you", repeatedly.
std::string trimCreateEntryTrailingCourtesy(std::string_view text);
// One safe path segment taken from text: the folder part dropped, quotes trimmed, '\' read as '/';
// empty when the text holds "..", or the name is empty, ".", "/" or holds ':'. Control characters
// are refused by the handlers before this, with a failure of their own.
std::string sanitizeNewFileName(std::string_view text);

// ---- Move ----

inline constexpr int moveWorkspaceDirHintCap = 400;

struct moveExtract {
  std::string destination;
  bool operator==(const moveExtract&) const = default;
};
bool FromJson(json::Element e, moveExtract& r);

// The model's destination for moving fromPath (trimmed, the speech dot dropped).
errors::Result<std::string> extractMoveDestination(agent::ModelClient& model, const protocol::VoiceTranscriptParams& params,
                                                   std::string_view fromPath, std::string_view transcript);
std::string moveSystemPrompt();
json::Object moveResponseSchema();
std::string moveUserText(const protocol::VoiceTranscriptParams& params, std::string_view fromPath,
                         std::string_view transcript);

// The folders one and two levels below root (hidden ones and links left out), relative, sorted,
// at most moveWorkspaceDirHintCap.
std::vector<std::string> workspaceDirectoryHints(std::string_view root);

// The text after the last " to " of an utterance that says "move" somewhere.
struct MoveDestination {
  std::string destination;
  bool ok = false;
  bool operator==(const MoveDestination&) const = default;
};
MoveDestination parseMoveToDestination(std::string_view text);

// The new full path for moving fromPath to destination, or a refusal text. Relative
// destinations are resolved on disk against the base folder (the request's root, else the host's
// focused path, else the active file's folder); a new path whose folders really lie outside that
// same folder (symbolic links followed), or that is the folder itself, is refused, and so is any
// destination when the request names no base folder at all.
struct MoveTarget {
  std::string to;
  std::string refusal;
  bool operator==(const MoveTarget&) const = default;
};
MoveTarget resolveMoveTarget(const protocol::VoiceTranscriptParams& params, std::string_view fromPath,
                             std::string_view destination);

// The destination without leading segments that name the root itself ("my-app/src" -> "src",
// "my-app" -> ".").
std::string normalizeMoveDestinationRel(std::string_view root, std::string_view destination);
// The '/'-separated parts, trimmed, empty parts and "." left out.
std::vector<std::string> moveDestSegments(std::string_view path);
bool segmentNamesWorkspaceRoot(std::string_view segment, std::string_view rootBase);
// Into an existing folder, onto an existing file, or as a new name (with an extension) or new
// folder (without one).
std::string moveTargetFromFullDest(std::string_view fullDest, std::string_view sourceBase);

// Rewrites the focus and the list entries that name from (trimmed, cleaned, without regard to
// case) to to. Entries below a moved folder and the folder flags are left alone.
void updateFileSelectionPaths(session::VoiceSession* vs, std::string_view from, std::string_view to);

// ---- Rename ----

inline constexpr char identifierPattern[] = "^[A-Za-z_][A-Za-z0-9_]*$";

struct renameExtract {
  std::string newBaseName;
  std::string lspNewName;
  bool operator==(const renameExtract&) const = default;
};
bool FromJson(json::Element e, renameExtract& r);

// The model's new base name (trimmed, the speech dot dropped) and symbol name (trimmed).
errors::Result<renameExtract> extractRenameBasename(agent::ModelClient& model,
                                                    const protocol::VoiceTranscriptParams& params,
                                                    std::string_view fromPath, std::string_view transcript);
std::string renameSystemPrompt();
json::Object renameResponseSchema();
std::string renameUserText(const protocol::VoiceTranscriptParams& params, std::string_view fromPath,
                           std::string_view transcript);

// The base name without its extension.
std::string stemForLSP(std::string_view path);
bool isLikelyIdentifier(std::string_view text);

struct LSPName {
  std::string name;
  bool ok = false;
  bool operator==(const LSPName&) const = default;
};
// The model's proposal when it is an identifier, else the new file's stem when that is one.
LSPName pickLSPNewName(std::string_view aiName, std::string_view newBase);

// Renames oldIdent (its first whole-word occurrence in the file) to newIdent through the host;
// true only when the host reported the rename applied. Never fails the caller.
bool tryLSPRenameForFile(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                         session::VoiceSession* vs, std::string_view fromPath, std::string_view oldIdent,
                         std::string_view newIdent);

struct IdentifierOccurrence {
  int64_t line = 0;       // 0-based
  int64_t character = 0;  // UTF-16 column within the line, the unit of every position sent
  bool ok = false;
  bool operator==(const IdentifierOccurrence&) const = default;
};
// The first whole-word (ASCII word characters) occurrence of ident, line by line.
IdentifierOccurrence findFirstIdentifierOccurrence(std::string_view text, std::string_view ident);

// ---- Dispatch ----

// The search routes' dependencies: the search engine of deps, or none.
global::RouteDeps routeDeps(const SelectFileDeps* deps);

}  // namespace internal

}  // namespace fileselect
