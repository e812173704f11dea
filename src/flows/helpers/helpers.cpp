// Spoken list navigation and exit phrases. The expressions are RE2 (ASCII \b and \d) and are
// compiled once, on first use, then only read, so any thread may call in.
#include "flows/helpers/helpers.h"

#include <array>
#include <limits>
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
constexpr std::array<OrdinalWord, 30> kOrdinalWords{{
    {"first", 1},   {"1st", 1},  {"one", 1},   {"second", 2},  {"2nd", 2},   {"two", 2},
    {"third", 3},   {"3rd", 3},  {"three", 3}, {"fourth", 4},  {"4th", 4},   {"four", 4},
    {"fifth", 5},   {"5th", 5},  {"five", 5},  {"sixth", 6},   {"6th", 6},   {"six", 6},
    {"seventh", 7}, {"7th", 7},  {"seven", 7}, {"eighth", 8},  {"8th", 8},   {"eight", 8},
    {"ninth", 9},   {"9th", 9},  {"nine", 9},  {"tenth", 10},  {"10th", 10}, {"ten", 10},
}};

constexpr std::array<std::string_view, 19> kNeighborWords{
    "a",     "an",      "the",   "hit",     "hits",   "row",    "rows",    "item",   "items",  "entry",
    "entries", "match", "matches", "result", "results", "choice", "choices", "number", "pick",
};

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

bool pickOrdinalNeighborHint(std::string_view word) {
  std::string_view w = StripWord(word);
  for (auto n : kNeighborWords) {
    if (w == n) return true;
  }
  return false;
}

bool ordinalPickContext(const std::vector<std::string_view>& words, size_t index) {
  if (words.size() <= 3 || index + 1 == words.size()) return true;
  std::string before = index > 0 ? text::ToLower(StripWord(words[index - 1])) : std::string();
  std::string after = index + 1 < words.size() ? text::ToLower(StripWord(words[index + 1])) : std::string();
  return pickOrdinalNeighborHint(before) || pickOrdinalNeighborHint(after);
}

int64_t parsePickOrdinal(std::string_view utterance) {
  const int64_t n = parseAnyIntToken(utterance);
  std::string_view trimmed = text::TrimSpace(utterance);
  if (n > 0 && Matches(navIntRe(), trimmed) && text::Fields(trimmed).size() == 1) return n;
  const std::string lower = text::ToLower(trimmed);
  const std::vector<std::string_view> words = text::Fields(lower);
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = StripWord(words[i]);
    for (const auto& o : kOrdinalWords) {
      if (w == o.word && ordinalPickContext(words, i)) return o.value;
    }
  }
  return 0;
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
  if (int64_t n = parsePickOrdinal(trimmed); n > 0) return {std::string(kNavPick), n, true};
  if (Matches(navGotoRe(), lower)) {
    if (int64_t n = parseAnyIntToken(trimmed); n > 0) return {std::string(kNavPick), n, true};
  }
  return {};
}

}  // namespace helpers
