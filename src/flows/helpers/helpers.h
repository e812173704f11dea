// Spoken list navigation without the model: "next", "back", "pick the third", "show 2", and the
// exit phrases ("cancel", "done", ...). Shared by the list handlers of both selection flows, the
// control route and the pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace helpers {

inline constexpr std::string_view kNavExit = "exit";
inline constexpr std::string_view kNavNext = "next";
inline constexpr std::string_view kNavBack = "back";
inline constexpr std::string_view kNavPick = "pick";
// A pick counted from the list's end ("last one", "second to last"): only the list knows which.
// Its ordinal counts back from the last entry: 0 is the last, 1 the one before it.
inline constexpr std::string_view kNavLast = "last";
// Words that name the focused entry ("this one") or no single entry ("the last three", "not the
// last one"): the focus stays where it is.
inline constexpr std::string_view kNavStay = "stay";

// One navigation step. kind is one of the six above; ordinal is 1-based for "pick", counts back
// from the end for "last", and is 0 otherwise. When ok is false, kind is empty and ordinal 0.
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

// Which entry of a list the words of an utterance name.
struct NamedEntry {
  enum class Kind {
    kUnnamed,   // no word names an entry
    kFocused,   // "this", "that", "it", "this one"
    kFromStart, // n = 1 is the first entry
    kFromEnd,   // n = 1 is the last entry, 2 the one before it
    kNoSingle,  // a count of several ("the last three"), or a position said only to be denied
  };
  Kind kind = Kind::kUnnamed;
  int64_t n = 0;

  bool operator==(const NamedEntry&) const = default;
};

// How strictly the words are read. A navigation utterance is about the list, so a position
// word alone picks ("second please"). An action's utterance also speaks of code and paths ("make
// the first parameter optional", "delete the last line"), so there a position names an entry
// only when a list word follows it ("the third one", "the last file"), it ends the utterance, or
// it follows a list word ("item 3"); "one" alone names nothing, and "all", "both", "every"
// before a list word name several.
enum class Reading { kNavigation, kAction };

// The entry an utterance names, first qualifying position first, a position before "this" or
// "it"; a position that the words deny ("not the last one") is passed over, and names no single
// entry when it is the only one.
NamedEntry ReadNamedEntry(std::string_view utterance, Reading reading);

// The part of an action's utterance that names its subject: a move or rename says its new place
// after the last " to " ("rename the third one to total"), which is cut off; the " to " of "second
// to last" stays.
std::string_view ActionSubject(std::string_view utterance);

// The 0-based index that an entry of a list of count entries names, with focus the focused
// index; nullopt when it names none of them (no single entry, or a position past either end).
// kUnnamed and kFocused give the focus.
std::optional<int64_t> EntryIndex(const NamedEntry& entry, int64_t count, int64_t focus);

// Why an action (its verb, as in "delete") refuses the entry its words name in a list of count
// entries: they name no single entry, or a position the list does not have.
std::string RefuseNamedEntry(std::string_view verb, const NamedEntry& entry, int64_t count);

}  // namespace helpers
