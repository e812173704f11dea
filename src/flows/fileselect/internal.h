// The file-selection flow's internals: the steps the flow uses and its tests may call one by one. Only the module and its tests include
// this header; everyone else goes through fileselect.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/turn/turn.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "support/json/json.h"
#include "turn/session/session.h"
#include "wire/protocol/protocol.h"

namespace fileselect::internal {

// ---- Navigation and the list bookkeeping ----

struct ListNavOp {
  std::string op;    // "next", "back", "pick", "last" or "stay"
  int64_t pick = 0;  // 1-based for "pick"; for "last", entries back from the last (0: the last)
  bool ok = false;
  bool operator==(const ListNavOp&) const = default;
};
// next, back, pick, last or stay from the utterance; an exit word or no navigation is not ok.
ListNavOp listNavOp(std::string_view text);

// Moves the index for the operation (trimmed and lower-cased first; back and next wrap, a pick
// out of range changes nothing), then sets the focus from the index when it names a path.
void applyFileSelectionControlOp(session::VoiceSession& vs, std::string_view op, int64_t pick);

// Whether path names the workspace folder: the request's root or the effective root (the active
// file's folder when no root is sent), all cleaned, without regard to case; or, read where the
// folders really are, one of them or the base folder (see PlaceInWorkspace).
bool isOpenedWorkspaceRoot(const turn::Context& t, std::string_view path);

// Where a path lies against the workspace, judged where the files really are: the path is read
// as written, as the entry it names (the folders on its way with every link followed, the last
// segment as it is) and as what it leads to (that last link followed too); the workspace folder
// (the base folder, also the request's root and the active file's folder when no root is sent)
// the same three ways. So a root given through a link and a path spelled through the real
// folder (or the other way round) meet, and a link inside the workspace that leads out of it
// cannot carry an operation out.
enum class Place {
  kInside,           // strictly below the base folder, however it is read
  kWorkspaceFolder,  // a workspace folder itself, read any of the ways (letter case aside)
  kHoldsWorkspace,   // a folder that holds the base folder
  kOutside,          // anywhere else, or a chain of links that cannot be followed
  kNoWorkspace,      // the request names no base folder to judge against
};
Place PlaceInWorkspace(const turn::Context& t, std::string_view path);

// Points the index at the first list entry that names the focus (trimmed, cleaned, without
// regard to case); no match leaves it.
void syncFileSelectionIndexToFocus(session::VoiceSession& vs);

// The session's whole path list as a completion's file selection; none for an empty list.
std::optional<protocol::VoiceTranscriptFileSearchState> voiceFileSelectionFromSession(const session::VoiceSession& vs);

// Rewrites the focus and the list entries that name from (trimmed, cleaned, without regard to
// case) to to. Entries below a moved folder and the folder flags are left alone.
void updateFileSelectionPaths(session::VoiceSession& vs, std::string_view from, std::string_view to);

// ---- Create entry ----

// The model's new file name for the turn's utterance (trimmed, the speech dot dropped).
errors::Result<std::string> extractCreateEntryFileName(agent::ModelClient& model, const turn::Context& t,
                                                       std::string_view createUnderDir);

// The name after the last " called " (or " named "), spoken dots made real: "make a file called
// index dot js please" -> "index.js". Without either word the whole utterance is the name.
std::string parseCreateEntryNameHeuristic(std::string_view text);
// Drops trailing " please", " thanks" and " thank you", repeatedly.
std::string trimCreateEntryTrailingCourtesy(std::string_view text);
// Whether a spoken or extracted name asks for a folder: it ends in a separator ('/' or '\'),
// quotes and white space aside.
bool namesFolder(std::string_view name);
// One safe path segment taken from text: the folder part dropped, quotes trimmed, '\' read as '/';
// empty when the text holds "..", or the name is empty, ".", "/" or holds ':'. Control characters
// are refused by the handlers before this, with a failure of their own.
std::string sanitizeNewFileName(std::string_view text);

// ---- Move ----

// The model's destination for moving fromPath (trimmed, the speech dot dropped).
errors::Result<std::string> extractMoveDestination(agent::ModelClient& model, const turn::Context& t,
                                                   std::string_view fromPath);

// The folders one and two levels below root (hidden ones and links left out), relative, sorted,
// at most 400.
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
// destination when the request names no base folder at all, and a folder moved into itself or
// below itself (read where the folders really are).
struct MoveTarget {
  std::string to;
  std::string refusal;
  bool operator==(const MoveTarget&) const = default;
};
MoveTarget resolveMoveTarget(const turn::Context& t, std::string_view fromPath, std::string_view destination);

// The destination without leading segments that name the root itself ("my-app/src" -> "src",
// "my-app" -> ".").
std::string normalizeMoveDestinationRel(std::string_view root, std::string_view destination);
// The '/'-separated parts, trimmed, empty parts and "." left out.
std::vector<std::string> moveDestSegments(std::string_view path);
bool segmentNamesWorkspaceRoot(std::string_view segment, std::string_view rootBase);
// Into an existing folder, onto an existing file, or as a new name (with an extension) or new
// folder (without one).
std::string moveTargetFromFullDest(std::string_view fullDest, std::string_view sourceBase);

// ---- Rename ----

struct renameExtract {
  std::string newBaseName;
  std::string lspNewName;
  bool operator==(const renameExtract&) const = default;
};
bool FromJson(json::Element e, renameExtract& r);

// The model's new base name (trimmed, the speech dot dropped) and symbol name (trimmed).
errors::Result<renameExtract> extractRenameBasename(agent::ModelClient& model, const turn::Context& t,
                                                    std::string_view fromPath);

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
bool tryLSPRenameForFile(turn::Context& t, std::string_view fromPath, std::string_view oldIdent,
                         std::string_view newIdent);

struct IdentifierOccurrence {
  int64_t line = 0;       // 0-based
  int64_t character = 0;  // UTF-16 column within the line, the unit of every position sent
  bool ok = false;
  bool operator==(const IdentifierOccurrence&) const = default;
};
// The first whole-word (ASCII word characters) occurrence of ident, line by line.
IdentifierOccurrence findFirstIdentifierOccurrence(std::string_view text, std::string_view ident);

}  // namespace fileselect::internal
