// Spoken list navigation and exit phrases. The expressions are RE2 (ASCII \b and \d) and are
// compiled once, on first use, then only read, so any thread may call in.
#include "flows/helpers/helpers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

#include <re2/re2.h>

#include "support/text/text.h"

namespace helpers {
namespace {

// The first four are matched against lower-cased text, navIntRe against the utterance as spoken.
const RE2& exitPhraseRe() {
  static const RE2 re(R"(\b(cancel|exit|close|stop|done|quit|leave|end|abort)\b)");
  return re;
}
const RE2& navNextRe() {
  static const RE2 re(R"(\b(next|forward)\b)");
  return re;
}
const RE2& navBackRe() {
  static const RE2 re(R"(\b(back|prev|previous)\b)");
  return re;
}
const RE2& navGotoRe() {
  static const RE2 re(R"(\b(goto|jump|show)\b)");
  return re;
}
const RE2& navIntRe() {
  static const RE2 re(R"(\b\d+\b)");
  return re;
}

bool Matches(const RE2& re, std::string_view s) { return RE2::PartialMatch(s, re); }

struct OrdinalWord {
  std::string_view word;
  int value;
};
// The first ten, in the three forms people say them.
constexpr std::array<OrdinalWord, 30> kOrdinalWords{{
    {"first", 1},   {"1st", 1},  {"one", 1},   {"second", 2},  {"2nd", 2},   {"two", 2},
    {"third", 3},   {"3rd", 3},  {"three", 3}, {"fourth", 4},  {"4th", 4},   {"four", 4},
    {"fifth", 5},   {"5th", 5},  {"five", 5},  {"sixth", 6},   {"6th", 6},   {"six", 6},
    {"seventh", 7}, {"7th", 7},  {"seven", 7}, {"eighth", 8},  {"8th", 8},   {"eight", 8},
    {"ninth", 9},   {"9th", 9},  {"nine", 9},  {"tenth", 10},  {"10th", 10}, {"ten", 10},
}};

// Positions past ten in words. Content hits from the host are not capped, so a list may be longer
// than twenty; and a tens word must be read whole ("twenty first"), or its second word alone
// would pick the first entry. Figures ("11th", "21st") are read by their digits.
constexpr std::array<OrdinalWord, 18> kTeenWords{{
    {"eleventh", 11},    {"eleven", 11},    {"twelfth", 12},    {"twelve", 12},    {"thirteenth", 13},
    {"thirteen", 13},    {"fourteenth", 14}, {"fourteen", 14},  {"fifteenth", 15}, {"fifteen", 15},
    {"sixteenth", 16},   {"sixteen", 16},   {"seventeenth", 17}, {"seventeen", 17}, {"eighteenth", 18},
    {"eighteen", 18},    {"nineteenth", 19}, {"nineteen", 19},
}};
constexpr std::array<OrdinalWord, 16> kTensWords{{
    {"twentieth", 20}, {"twenty", 20}, {"thirtieth", 30}, {"thirty", 30}, {"fortieth", 40},   {"forty", 40},
    {"fiftieth", 50},  {"fifty", 50},  {"sixtieth", 60},  {"sixty", 60},  {"seventieth", 70}, {"seventy", 70},
    {"eightieth", 80}, {"eighty", 80}, {"ninetieth", 90}, {"ninety", 90},
}};

constexpr std::array<std::string_view, 19> kNeighborWords{
    "a",     "an",      "the",   "hit",     "hits",   "row",    "rows",    "item",   "items",  "entry",
    "entries", "match", "matches", "result", "results", "choice", "choices", "number", "pick",
};

// The words after "last" that make it a pick of the last entry ("last one", "the last result").
constexpr std::array<std::string_view, 6> kLastNouns{"one", "result", "hit", "match", "entry", "item"};

// Removes the trim set ".,;:!?" from both ends of a word.
std::string_view StripWord(std::string_view w) {
  constexpr std::string_view kTrim = ".,;:!?";
  size_t b = w.find_first_not_of(kTrim);
  if (b == std::string_view::npos) return {};
  size_t e = w.find_last_not_of(kTrim);
  return w.substr(b, e - b + 1);
}

// The first run of ASCII digits anywhere in s (inside a word too), 0 when there is none. A run
// too long for int64 saturates; callers range-check picks against their list anyway.
int64_t parseAnyIntToken(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
  int64_t n = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int64_t d = s[i] - '0';
    n = (n > (kMax - d) / 10) ? kMax : n * 10 + d;
  }
  return n;
}

bool IsDigits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int LookUp(std::string_view w, std::span<const OrdinalWord> table) {
  for (const OrdinalWord& o : table) {
    if (w == o.word) return o.value;
  }
  return 0;
}

// A number word below ten ("three", "third"), 0 otherwise.
int UnitValue(std::string_view w) {
  const int v = LookUp(w, kOrdinalWords);
  return v < 10 ? v : 0;
}

// A figure with an ordinal ending ("21st", "12th"); the ending is not checked against the
// number, as speech-to-text writes what it heard.
int64_t NumericOrdinal(std::string_view w) {
  if (w.size() < 3) return 0;
  const std::string_view suffix = w.substr(w.size() - 2);
  if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return 0;
  const std::string_view digits = w.substr(0, w.size() - 2);
  if (!IsDigits(digits)) return 0;
  return parseAnyIntToken(digits);
}

// A position spoken at words[index], possibly over two words ("twenty first"): its value and
// how many words it takes; value 0 when none starts there. The words are lower-case.
struct SpokenPosition {
  int64_t value = 0;
  size_t width = 1;
};
SpokenPosition positionAt(const std::vector<std::string_view>& words, size_t index) {
  const std::string_view w = StripWord(words[index]);
  if (const int v = LookUp(w, kOrdinalWords); v > 0) return {v, 1};
  if (const int v = LookUp(w, kTeenWords); v > 0) return {v, 1};
  if (const int64_t v = NumericOrdinal(w); v > 0) return {v, 1};
  // "twenty-one" as one word, "twenty one" as two; the unit word must not be framed apart from
  // the tens word ("twenty, one" is two positions).
  if (const size_t dash = w.find('-'); dash != std::string_view::npos) {
    const int tens = LookUp(w.substr(0, dash), kTensWords);
    const int unit = UnitValue(w.substr(dash + 1));
    if (tens > 0 && unit > 0 && !w.substr(0, dash).ends_with("th")) return {tens + unit, 1};
    return {};
  }
  const int tens = LookUp(w, kTensWords);
  if (tens == 0) return {};
  const bool bare_tens = !w.ends_with("th");
  if (bare_tens && w == words[index] && index + 1 < words.size()) {
    if (const int unit = UnitValue(StripWord(words[index + 1])); unit > 0) return {tens + unit, 2};
  }
  return {tens, 1};
}

bool pickOrdinalNeighborHint(std::string_view word) {
  std::string_view w = StripWord(word);
  for (auto n : kNeighborWords) {
    if (w == n) return true;
  }
  return false;
}

// Whether the position spoken over words[index, index + width) counts as a pick: in a short
// utterance always, else when it ends the utterance or a neighbour word stands right before or
// right after it.
bool ordinalPickContext(const std::vector<std::string_view>& words, size_t index, size_t width) {
  const size_t end = index + width;
  if (words.size() <= 3 || end == words.size()) return true;
  std::string before = index > 0 ? text::ToLower(StripWord(words[index - 1])) : std::string();
  std::string after = end < words.size() ? text::ToLower(StripWord(words[end])) : std::string();
  return pickOrdinalNeighborHint(before) || pickOrdinalNeighborHint(after);
}

// "last" followed by one of kLastNouns, or "the last" ending the utterance.
bool lastPickAt(const std::vector<std::string_view>& words, size_t index) {
  if (StripWord(words[index]) != "last") return false;
  if (index + 1 < words.size()) {
    // "last, one" is no "last one".
    if (StripWord(words[index]) != words[index]) return false;
    const std::string_view next = StripWord(words[index + 1]);
    return std::find(kLastNouns.begin(), kLastNouns.end(), next) != kLastNouns.end();
  }
  return index > 0 && StripWord(words[index - 1]) == "the";
}

// Whether a word other than words[skip] names a position: a number, an ordinal, or "last".
bool otherWordNamesPosition(const std::vector<std::string_view>& words, size_t skip) {
  for (size_t j = 0; j < words.size(); ++j) {
    if (j == skip) continue;
    const std::string_view w = StripWord(words[j]);
    if (w == "one") continue;
    if (w == "last" || IsDigits(w) || positionAt(words, j).value > 0) return true;
  }
  return false;
}

// The entry an utterance picks: a 1-based number, or the last entry.
struct Pick {
  int64_t ordinal = 0;
  bool last = false;
};

Pick parsePick(std::string_view utterance) {
  const int64_t n = parseAnyIntToken(utterance);
  std::string_view trimmed = utterance;  // ParseNav's, already trimmed
  if (n > 0 && Matches(navIntRe(), trimmed) && text::Fields(trimmed).size() == 1) return {n, false};
  const std::string lower = text::ToLower(trimmed);
  const std::vector<std::string_view> words = text::Fields(lower);
  for (size_t i = 0; i < words.size(); ++i) {
    if (lastPickAt(words, i)) return {0, true};
    const SpokenPosition p = positionAt(words, i);
    if (p.value == 0 || !ordinalPickContext(words, i, p.width)) continue;
    // "one" is the first entry only when nothing else in the utterance names a position: in
    // "the last one" or "the eleventh one" it stands for the entry.
    if (StripWord(words[i]) == "one" && otherWordNamesPosition(words, i)) continue;
    return {p.value, false};
  }
  return {};
}

}  // namespace

bool IsExitPhrase(std::string_view utterance) {
  const std::string lower = text::ToLower(utterance);
  return Matches(exitPhraseRe(), text::TrimSpace(lower));
}

Nav ParseNav(std::string_view utterance) {
  std::string_view trimmed = text::TrimSpace(utterance);
  if (trimmed.empty()) return {};
  if (IsExitPhrase(trimmed)) return {std::string(kNavExit), 0, true};
  const std::string lower = text::ToLower(trimmed);
  if (Matches(navNextRe(), lower)) return {std::string(kNavNext), 0, true};
  if (Matches(navBackRe(), lower)) return {std::string(kNavBack), 0, true};
  if (const Pick p = parsePick(trimmed); p.last) {
    return {std::string(kNavLast), 0, true};
  } else if (p.ordinal > 0) {
    return {std::string(kNavPick), p.ordinal, true};
  }
  if (Matches(navGotoRe(), lower)) {
    if (int64_t n = parseAnyIntToken(trimmed); n > 0) return {std::string(kNavPick), n, true};
  }
  return {};
}

}  // namespace helpers
