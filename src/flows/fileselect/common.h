// What the file-selection handlers share and nobody outside the flow needs; only the module's own
// files include this. Above all the one shape of the operations on the focused path (create
// entry, move, rename), and the pieces around it: the host check, the second batch that opens a
// result, the workspace's base folder and how a path is shown in a failure, the model's extract
// failures, the name checks, quote trimming, and a lower-cased copy of an utterance whose
// positions map back to the original text.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/turn/turn.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "wire/protocol/protocol.h"

namespace fileselect {

inline constexpr char kNoHostClient[] = "host apply client not configured";

// The turn has a host and a batch-id source.
bool HostClientReady(const turn::Context& t);

// One operation on the focused path, stated by what differs; RunFocusedPathAction does the rest,
// always in this order, each step refusing with a plain text and an empty completion:
//   the focus (the session's, trimmed): "<Name>: no file or folder selected";
//   the workspace folder itself, when guarded: "<Name>: cannot <Name> the workspace folder";
//     likewise a folder that holds it, and a focus that lies outside it (internal::Place);
//   Target: the name or destination asked for (the model's extract or the spoken form) and the
//     operation's own checks, giving the new path;
//   a segment of the new path over 255 bytes: "<Name>: new name is longer than 255 bytes";
//   a new path that is not inside the workspace: "<Name>: <Occupant> is outside the workspace
//     folder", or without any: "<Name>: no workspace folder to keep the <Occupant> in";
//   the new path naming the focus itself (cleaned, without regard to case), when Unchanged is set;
//   something already on the new path: "<Name>: <Occupant> already exists: <path>";
//   the host: "host apply client not configured";
//   Prepare, then one batch holding the operation's Directive;
//   the list rewritten when it follows the entry; the new path opened in a batch of its own when
//     OpenAfter says so, whose failed send only adds " (open failed: ...)" to the summary.
// The callbacks run at most once each, in that order, during the call.
struct FocusedPathAction {
  std::string_view Name;  // "create_entry", "move", "rename"
  bool GuardWorkspaceFolder = false;  // the focus itself changes (move, rename)
  std::function<std::expected<std::string, std::string>(const std::string& focus)> Target;
  std::string_view Unchanged;  // the failure text; empty: the occupied check answers instead
  std::string_view Occupant = "destination";
  std::function<void(const std::string& from, const std::string& to)> Prepare;  // may be empty
  std::function<protocol::VoiceTranscriptDirective(const std::string& from, const std::string& to,
                                                   const std::string& batchID)>
      Directive;
  // The focus and the list entries naming the old path take the new one, the index follows,
  // and the answer carries the list.
  bool FollowInList = false;
  std::function<bool(const std::string& to)> OpenAfter;
  std::function<std::string(const std::string& to)> Summary;  // before any open failure
  std::string_view UiDisposition;
};

turn::Reply RunFocusedPathAction(turn::Context& t, const FocusedPathAction& action);

// The move_path directive of a move or a rename (the batch id is not part of it).
protocol::VoiceTranscriptDirective MovePath(const std::string& from, const std::string& to, const std::string& batchID);

// A model extract's failure as its error: a failed call as the client told it, a reply that is
// not the record as "decode <what> extract json: <reader's error>", wrapping the reader's error.
errors::Error ExtractError(agent::AskFailure failure, std::string_view what);

// The folder a move's relative destination is resolved under and stays inside: the request's
// workspace root, else the path the host focused in its file list (the folder holding it when it
// names a file on disk, since a file cannot hold a destination), else the active file's folder.
// Cleaned; empty when the request names none of them.
std::string BaseFolder(const turn::Context& t);

// path as a failure shows it: relative to the base folder when it lies below it, else as it is.
std::string ShownPath(const turn::Context& t, std::string_view path);


// The most bytes one segment of a path may have on the file systems the daemon serves (NAME_MAX).
inline constexpr size_t kMaxNameBytes = 255;

// Whether a name holds a character that has no place in a file name: a C0 or C1 control
// character (NUL, line feed and carriage return among them), DEL, or a Unicode line or paragraph
// separator. Such a name would be written into the directive and the file system as it is.
bool HasControlCharacter(std::string_view name);

// The one path segment a spoken or extracted name gives (see internal::sanitizeNewFileName), or
// the refusal: controlPrefix and the quoted name when it holds a control character anywhere
// (checked before any folder part is dropped), invalid when nothing usable is left.
std::expected<std::string, std::string> SafeNewName(std::string_view name, std::string_view controlPrefix,
                                                    std::string_view invalid);

// s without any run of '"' and '\'' at either end (not trimmed afterwards).
std::string_view TrimQuotes(std::string_view s);

// A lower-cased copy of a text (simple mapping per character; invalid bytes kept), remembering
// where each character came from, so that a position found in the copy at a character boundary
// can be mapped back to the text even where lower-casing changes a character's byte length.
class Lowered {
 public:
  explicit Lowered(std::string_view original);
  const std::string& str() const { return lower_; }
  // The offset in the original of a character boundary of the copy (clamped to the text).
  size_t Original(size_t lowerOffset) const;

 private:
  std::string lower_;
  // For every byte offset of the copy (and its end), the original offset of the character it
  // belongs to; the end maps to the original's end.
  std::vector<size_t> origin_;
};

}  // namespace fileselect
