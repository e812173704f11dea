// The position words of both lists as one table, so that the reading, the hit
// list and the path list are held to the same entries.
#pragma once

#include <cstdint>
#include <vector>

#include "flows/helpers/helpers.h"

namespace listwords {

// Words that name an entry of a list, read for navigation: what they name, and
// the entry they leave focused on a list of 20 with entry 7 focused and on a
// list of 3 with entry 2 focused (0-based; a pick of no entry leaves the
// focus).
struct Row {
  const char* utterance;
  helpers::NamedEntry want;
  int64_t in20;
  int64_t in3;
};
inline const std::vector<Row>& Rows() {
  using Kind = helpers::NamedEntry::Kind;
  static const std::vector<Row> rows = {
      // "final" is "last".
      {"the final one", {Kind::kFromEnd, 1}, 19, 2},
      {"final one", {Kind::kFromEnd, 1}, 19, 2},
      {"the final result", {Kind::kFromEnd, 1}, 19, 2},
      {"the last one", {Kind::kFromEnd, 1}, 19, 2},
      // The entry before the last.
      {"the penultimate one", {Kind::kFromEnd, 2}, 18, 1},
      {"penultimate", {Kind::kFromEnd, 2}, 18, 1},
      {"second to last", {Kind::kFromEnd, 2}, 18, 1},
      {"the second to last one", {Kind::kFromEnd, 2}, 18, 1},
      {"the one before last", {Kind::kFromEnd, 2}, 18, 1},
      {"the one before the last one", {Kind::kFromEnd, 2}, 18, 1},
      {"the last but one", {Kind::kFromEnd, 2}, 18, 1},
      {"the second last one", {Kind::kFromEnd, 2}, 18, 1},
      // Counted from the end.
      {"third from last", {Kind::kFromEnd, 3}, 17, 0},
      {"third from the end", {Kind::kFromEnd, 3}, 17, 0},
      {"the 3rd to last result", {Kind::kFromEnd, 3}, 17, 0},
      {"fifth from the end", {Kind::kFromEnd, 5}, 15, 1},
      {"the second one from the end", {Kind::kFromEnd, 2}, 18, 1},
      {"second-to-last", {Kind::kFromEnd, 2}, 18, 1},
      {"the last-but-one", {Kind::kFromEnd, 2}, 18, 1},
      {"twentieth from the end", {Kind::kFromEnd, 20}, 0, 1},
      // No single entry: a count of several, a denied position, a number past
      // the end.
      {"last three results", {Kind::kNoSingle, 0}, 6, 1},
      {"the last two", {Kind::kNoSingle, 0}, 6, 1},
      {"the first three", {Kind::kNoSingle, 0}, 6, 1},
      {"the last few", {Kind::kNoSingle, 0}, 6, 1},
      {"not the last one", {Kind::kNoSingle, 0}, 6, 1},
      {"anything but the first", {Kind::kNoSingle, 0}, 6, 1},
      {"the first and second ones", {Kind::kNoSingle, 0}, 6, 1},
      {"the third one or the fourth one", {Kind::kNoSingle, 0}, 6, 1},
      {"one hundred", {Kind::kFromStart, 100}, 6, 1},
      {"a hundred", {Kind::kFromStart, 100}, 6, 1},
      {"the hundredth one", {Kind::kFromStart, 100}, 6, 1},
      {"one hundred and two", {Kind::kFromStart, 102}, 6, 1},
      {"twenty first", {Kind::kFromStart, 21}, 6, 1},
      {"the fourth one", {Kind::kFromStart, 4}, 3, 1},
      // The focused entry.
      {"this one", {Kind::kFocused, 0}, 6, 1},
      {"that one please", {Kind::kFocused, 0}, 6, 1},
      // What held before holds.
      {"third one", {Kind::kFromStart, 3}, 2, 2},
      {"the third one", {Kind::kFromStart, 3}, 2, 2},
      {"3", {Kind::kFromStart, 3}, 2, 2},
      {"one", {Kind::kFromStart, 1}, 0, 0},
      {"the third, not the last one", {Kind::kFromStart, 3}, 2, 2},
      {"the last one, not the third", {Kind::kFromEnd, 1}, 19, 2},
      {"the eleventh one", {Kind::kFromStart, 11}, 10, 1},
      {"the twenty first one", {Kind::kFromStart, 21}, 6, 1},
      {"I want one of those", {}, 6, 1},
      {"the last results", {}, 6, 1},
      {"rename it to foo", {}, 6, 1},
  };
  return rows;
}

}  // namespace listwords
