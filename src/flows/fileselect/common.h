// Small pieces the file-selection handlers share and nobody outside the flow needs: the host
// client check, the second batch that opens a result, quote trimming, and a lower-cased copy of
// an utterance whose positions map back to the original text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "flows/fileselect/fileselect.h"
#include "protocol/protocol.h"
#include "transcript/session/session.h"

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
