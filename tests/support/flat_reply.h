// A route handler's reply laid flat, so that tables of cases can compare answers whole: the
// completion (a failed turn's own) and the failure text, empty when the turn succeeded.
#pragma once

#include <string>
#include <utility>

#include "flows/turn/turn.h"
#include "wire/protocol/protocol.h"

namespace testsupport {

struct FlatReply {
  protocol::VoiceTranscriptCompletion completion;
  std::string failure;

  bool operator==(const FlatReply&) const = default;
};

inline FlatReply Flatten(turn::Reply r) {
  if (r) return {std::move(*r), ""};
  return {std::move(r.error().Completion), std::move(r.error().Text)};
}

}  // namespace testsupport
