// Spoken list navigation without the model: "next", "back", "pick the third", "show 2", and the
// exit phrases ("cancel", "done", ...). Shared by the list handlers of both selection flows, the
// control route and the pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace helpers {

inline constexpr std::string_view kNavExit = "exit";
inline constexpr std::string_view kNavNext = "next";
inline constexpr std::string_view kNavBack = "back";
inline constexpr std::string_view kNavPick = "pick";
// A pick of the list's last entry ("last one", "the last result"): only the list knows which.
inline constexpr std::string_view kNavLast = "last";

// One navigation step. kind is one of the five above; ordinal is 1-based and set only for
// "pick". When ok is false, kind is empty and ordinal 0.
struct Nav {
  std::string kind;
  int64_t ordinal = 0;
  bool ok = false;

  bool operator==(const Nav&) const = default;
};

// Whether the utterance holds one of the exit words as a whole word, in any letter case.
bool IsExitPhrase(std::string_view utterance);

// The navigation step an utterance asks for. An exit word beats a navigation word, next beats
// back, a bare number, an ordinal or "last" beats a go-to word; "one" picks the first entry only
// when no other word names a position. A pick's number is not range-checked here;
// a digit run too long for 64 bits gives the largest int64.
Nav ParseNav(std::string_view utterance);

}  // namespace helpers
