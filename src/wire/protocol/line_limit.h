// The line limit as a turn sees it: whether a voice.transcript answer can be sent at all, asked
// before the turn moves the editor or keeps anything in the session, so that an answer the host
// never receives leaves nothing behind.
#pragma once

#include <cstddef>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"

namespace protocol {

// The longest line the daemon reads or writes, line feed included.
inline constexpr size_t kLineLimit = 1024 * 1024;
// The error text (code -32000) of a reply that would be longer, sent in its place; also the
// failure of a turn whose answer could not be sent.
inline constexpr char kReplyTooLarge[] = "reply too large: the line limit is 1048575 bytes";
static_assert(kLineLimit - 1 == 1048575, "kReplyTooLarge names the limit");
// The room a voice.transcript reply line leaves its id: a turn checks its answer against a line
// with an id this long, since the request's own id does not reach the flows. Hosts number their
// requests; an id longer than this still has the server refuse a reply that does not fit.
inline constexpr size_t kReplyIdAllowance = 1024;

// Whether a voice.transcript answer can be sent: its reply line, with an id of kReplyIdAllowance
// bytes, fits kLineLimit.
inline bool ResultFitsReplyLine(const VoiceTranscriptCompletion& c) {
  // {"jsonrpc":"2.0","id":<id>,"result":<result>}\n
  constexpr size_t kFrame = sizeof(R"({"jsonrpc":"2.0","id":,"result":})") - 1 + 1;
  return json::ToString(c).size() + kFrame + kReplyIdAllowance <= kLineLimit;
}

}  // namespace protocol
