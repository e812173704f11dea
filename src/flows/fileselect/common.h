// Small pieces the file-selection handlers share and nobody outside the flow needs: the host
// client check, the second batch that opens a result, the workspace's base folder and how a path
// is shown in a failure, the name check, quote trimming, and a lower-cased copy of an utterance
// whose positions map back to the original text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "flows/fileselect/fileselect.h"
#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace fileselect::detail {

inline constexpr char kNoHostClient[] = "host apply client not configured";

// deps, its HostApply and its NewBatchID are all there.
bool HostClientReady(const SelectFileDeps* deps);

// A failed turn: the failure text with an empty completion.
global::HandlerResult Failure(std::string text);

// Opens path in a batch of its own after the main work. Returns the transport error's text when
// the send failed, else empty; a report that does not accept the batch is not a failure here,
// since the main work has already been done. Requires HostClientReady(deps).
std::string OpenResult(const SelectFileDeps& deps, const protocol::VoiceTranscriptParams& params,
                       session::VoiceSession* vs, std::string_view path);

// The summary with " (open failed: ...)" added when the open's send failed.
std::string WithOpenFailure(std::string summary, std::string_view openError);

// The folder a move's relative destination is resolved under and stays inside: the request's
// workspace root, else the path the host focused in its file list (the folder holding it when it
// names a file on disk, since a file cannot hold a destination), else the active file's folder.
// Cleaned; empty when the request names none of them.
std::string BaseFolder(const protocol::VoiceTranscriptParams& params);

// path as a failure shows it: relative to the base folder when it lies below it, else as it is.
std::string ShownPath(const protocol::VoiceTranscriptParams& params, std::string_view path);

// Whether a name holds a character that has no place in a file name: a C0 or C1 control
// character (NUL, line feed and carriage return among them), DEL, or a Unicode line or paragraph
// separator. Such a name would be written into the directive and the file system as it is.
bool HasControlCharacter(std::string_view name);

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

}  // namespace fileselect::detail
