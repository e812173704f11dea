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

template <size_t N>
bool OneOf(std::string_view w, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

bool IsLastWord(std::string_view w) { return w == "last" || w == "final"; }

// The words after "last" that make it a pick of the last entry ("last one", "the last result").
constexpr std::array<std::string_view, 6> kLastNouns{"one", "result", "hit", "match", "entry", "item"};

// What an action's utterance calls an entry of either list. A position word names an entry
// there only beside one of these ("the third one", "the last file"). Words that code uses as
// often ("item", "row", "option") are left out: "delete the first item of the array" speaks of
// code.
constexpr std::array<std::string_view, 14> kListNouns{
    "one",     "ones",  "result",  "results", "hit",   "hits",   "match",
    "matches", "entry", "entries", "file",    "files", "folder", "folders",
};

// Words before a number that make it an entry's number ("item 3", "number seven").
constexpr std::array<std::string_view, 8> kNumberNouns{"number", "item", "entry", "result", "hit", "match", "file",
                                                       "no"};

// What a list word may be said to be part of, after "of" or "in" ("the third one in the list");
// anything else there is code ("the last entry of the map").
constexpr std::array<std::string_view, 12> kListPlaces{"list",  "results", "hits",  "matches", "search", "them",
                                                      "those", "these",   "files", "paths",   "entries", "folder"};

// Words that, within three words before a position, deny it ("not the last one", "anything
// but the first", "don't delete it").
constexpr std::array<std::string_view, 8> kDenials{"not", "don't", "dont", "never", "except", "excluding", "but",
                                                   "isn't"};

// Words that name the focused entry; "one" after them is part of them ("this one").
constexpr std::array<std::string_view, 4> kFocusWords{"this", "that", "it", "current"};

// Words that name several entries in an action ("delete all of them", "both files").
constexpr std::array<std::string_view, 5> kSeveralWords{"all", "both", "every", "each", "everything"};

// Counts too vague for a number that still say "several" after "last" or "first".
constexpr std::array<std::string_view, 3> kVagueCounts{"few", "couple", "several"};

// One word's place in the lower-cased utterance: as said, and stripped of the trim set.
struct Words {
  std::vector<std::string_view> raw;
  std::vector<std::string_view> bare;

  explicit Words(std::string_view lower) : raw(text::Fields(lower)) {
    for (std::string_view w : raw) bare.push_back(StripWord(w));
  }
  size_t size() const { return raw.size(); }
  std::string_view at(size_t i) const { return i < bare.size() ? bare[i] : std::string_view(); }
  // Whether the word had punctuation around it, which ends the phrase it stands in.
  bool framed(size_t i) const { return i < raw.size() && raw[i] != bare[i]; }
};

// A number or ordinal spoken from words[index], with "hundred", "thousand" and "million" scaling
// what stands before them ("one hundred", "a hundred and five"): its value (saturating), its
// width in words, whether it was said as an ordinal ("third", "21st") and whether as digits.
struct SpokenNumber {
  int64_t value = 0;
  size_t width = 0;
  bool ordinal = false;
  bool digits = false;
};
int64_t Scale(std::string_view w) {
  if (w == "hundred" || w == "hundredth") return 100;
  if (w == "thousand" || w == "thousandth") return 1000;
  if (w == "million" || w == "millionth") return 1000000;
  return 0;
}
bool OrdinalForm(std::string_view w) {
  if (w == "thousand") return false;
  return w.ends_with("st") || w.ends_with("nd") || w.ends_with("rd") || w.ends_with("th");
}
SpokenNumber numberAt(const Words& words, size_t index) {
  if (index >= words.size()) return {};
  const std::string_view w = words.at(index);
  SpokenNumber n;
  if (IsDigits(w)) {
    n = {parseAnyIntToken(w), 1, false, true};
  } else if (w == "a" && Scale(words.at(index + 1)) > 0 && !words.framed(index)) {
    n = {1, 1, false, false};
  } else if (const int64_t s = Scale(w); s > 0) {
    return {s, 1, OrdinalForm(w), false};
  } else {
    const SpokenPosition p = positionAt(words.raw, index);
    if (p.value == 0) return {};
    n = {p.value, p.width, OrdinalForm(words.at(index + p.width - 1)), false};
  }
  // "one hundred" is a hundred, never the first entry; a scale word after an ordinal or across
  // punctuation is not read ("the first, hundred").
  const size_t next = index + n.width;
  const int64_t scale = Scale(words.at(next));
  if (scale == 0 || n.ordinal || words.framed(next - 1)) return n;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  n.value = n.value > kMax / scale ? kMax : n.value * scale;
  n.ordinal = OrdinalForm(words.at(next));
  n.width += 1;
  size_t rest = index + n.width;
  if (words.framed(rest - 1) || n.ordinal) return n;
  if (words.at(rest) == "and" && !words.framed(rest)) ++rest;
  if (rest < words.size() && !IsDigits(words.at(rest))) {
    const SpokenPosition tail = positionAt(words.raw, rest);
    if (tail.value > 0 && tail.value < scale) {
      n.value = n.value > kMax - tail.value ? kMax : n.value + tail.value;
      n.ordinal = OrdinalForm(words.at(rest + tail.width - 1));
      n.width = rest + tail.width - index;
    }
  }
  return n;
}

// A count of several after "last" or "first": a number of two or more not said as an ordinal,
// or a vague count. Its width in words, 0 when there is none.
size_t severalAt(const Words& words, size_t index) {
  if (OneOf(words.at(index), kVagueCounts)) return 1;
  const SpokenNumber n = numberAt(words, index);
  return n.width > 0 && !n.ordinal && n.value >= 2 ? n.width : 0;
}

// A place where words name, or seem to name, an entry.
struct Mention {
  NamedEntry entry;
  size_t start = 0;
  size_t end = 0;  // one past its last word
  enum class Form {
    kPosition,  // a number or ordinal counted from the start
    kBareOne,   // "one" alone
    kLast,      // "last" or "final" alone
    kPhrase,    // a phrase that names its entry outright: "second to last", "penultimate"
    kFocus,     // "this", "that", "it"
    kSeveral,   // "the last three", "all", "both"
  } form = Form::kPosition;
  bool digits = false;
  bool ordinal = false;  // a position said as an ordinal ("third", "21st")
};

// Every mention, left to right; a phrase's words are not read again on their own.
std::vector<Mention> mentionsIn(const Words& words, Reading reading) {
  using Kind = NamedEntry::Kind;
  using Form = Mention::Form;
  std::vector<Mention> out;
  const size_t n = words.size();
  auto w = [&words](size_t i) { return words.at(i); };
  for (size_t i = 0; i < n;) {
    const std::string_view here = w(i);
    auto add = [&](Kind kind, int64_t value, size_t end, Form form, bool digits = false, bool ordinal = false) {
      out.push_back(Mention{NamedEntry{kind, value}, i, end, form, digits, ordinal});
      i = end;
    };
    if (here == "penultimate") {
      add(Kind::kFromEnd, 2, i + 1, Form::kPhrase);
      continue;
    }
    if (IsLastWord(here)) {
      if (!words.framed(i) && w(i + 1) == "but" && w(i + 2) == "one") {
        add(Kind::kFromEnd, 2, i + 3, Form::kPhrase);
      } else if (const size_t c = words.framed(i) ? 0 : severalAt(words, i + 1); c > 0) {
        add(Kind::kNoSingle, 0, i + 1 + c, Form::kSeveral);
      } else {
        add(Kind::kFromEnd, 1, i + 1, Form::kLast);
      }
      continue;
    }
    if (here == "one" && w(i + 1) == "before" &&
        (IsLastWord(w(i + 2)) || (w(i + 2) == "the" && IsLastWord(w(i + 3))))) {
      add(Kind::kFromEnd, 2, i + (IsLastWord(w(i + 2)) ? 3 : 4), Form::kPhrase);
      continue;
    }
    if ((here == "first" || here == "top") && !words.framed(i)) {
      if (const size_t c = severalAt(words, i + 1); c > 0) {
        add(Kind::kNoSingle, 0, i + 1 + c, Form::kSeveral);
        continue;
      }
    }
    if (OneOf(here, kFocusWords)) {
      add(Kind::kFocused, 0, i + (w(i + 1) == "one" && !words.framed(i) ? 2 : 1), Form::kFocus);
      continue;
    }
    if (reading == Reading::kAction && OneOf(here, kSeveralWords)) {
      add(Kind::kNoSingle, 0, i + 1, Form::kSeveral);
      continue;
    }
    const SpokenNumber num = numberAt(words, i);
    if (num.width == 0) {
      ++i;
      continue;
    }
    size_t j = i + num.width;
    // "the second one from the end": the list word between the number and the count back.
    if (!words.framed(j - 1) && OneOf(w(j), kLastNouns) && w(j + 1) == "from" && !words.framed(j)) ++j;
    const bool open = !words.framed(j - 1);
    // No entry is numbered 0, from either end ("item 0", "0 from the end").
    const Kind counted = num.value > 0 ? Kind::kFromEnd : Kind::kNoSingle;
    const int64_t back = num.value > 0 ? num.value : 0;
    if (open && (w(j) == "to" || w(j) == "from") && IsLastWord(w(j + 1))) {
      add(counted, back, j + 2, Form::kPhrase);
    } else if (open && w(j) == "from" && (w(j + 1) == "end" || w(j + 1) == "bottom")) {
      add(counted, back, j + 2, Form::kPhrase);
    } else if (open && w(j) == "from" && w(j + 1) == "the" &&
               (w(j + 2) == "end" || w(j + 2) == "bottom" || IsLastWord(w(j + 2)))) {
      add(counted, back, j + 3, Form::kPhrase);
    } else if (open && IsLastWord(w(j)) && num.ordinal) {
      add(counted, back, j + 1, Form::kPhrase);  // "the second last one"
    } else if (open && IsLastWord(w(j)) && num.value >= 2) {
      add(Kind::kNoSingle, 0, j + 1, Form::kSeveral);  // "the two last ones"
    } else if (num.value == 0) {
      add(Kind::kNoSingle, 0, j, Form::kPosition, num.digits);
    } else {
      const bool bare_one = here == "one" && num.width == 1;
      add(Kind::kFromStart, num.value, j, bare_one ? Form::kBareOne : Form::kPosition, num.digits, num.ordinal);
    }
  }
  return out;
}

// "last" followed by one of kLastNouns, or "the last" ending the utterance.
bool lastPickAt(const Words& words, size_t index) {
  if (index + 1 < words.size()) {
    // "last, one" is no "last one".
    if (words.framed(index)) return false;
    return OneOf(words.at(index + 1), kLastNouns);
  }
  return index > 0 && words.at(index - 1) == "the";
}

// Whether the words from index on tie the list word before them to code ("of the map", "in the
// array") rather than to the list ("in the list", "of them").
bool codeAfter(const Words& words, size_t index) {
  if (words.framed(index - 1)) return false;
  const std::string_view w = words.at(index);
  if (w != "of" && w != "in" && w != "inside") return false;
  size_t at = index + 1;
  const std::string_view det = words.at(at);
  if (det == "the" || det == "this" || det == "that" || det == "my" || det == "our") ++at;
  return !OneOf(words.at(at), kListPlaces);
}

// Whether, in an action's utterance, what stands right after a mention lets it name an entry:
// nothing (it ends the utterance), punctuation, a list word, or a polite word.
bool actionFollowerFits(const Words& words, const Mention& m) {
  if (m.end >= words.size() || words.framed(m.end - 1)) return true;
  const std::string_view next = words.at(m.end);
  if (OneOf(next, kListNouns)) return !codeAfter(words, m.end + 1);
  return next == "please" || next == "now";
}

// Whether a list word stands right after a mention ("the third one", "the final file").
bool listNounAfter(const Words& words, const Mention& m) {
  return m.end < words.size() && !words.framed(m.end - 1) && OneOf(words.at(m.end), kListNouns) &&
         !codeAfter(words, m.end + 1);
}

// Whether an entry's word stands right before a mention ("item 3", "number seven").
bool listNounBefore(const Words& words, const Mention& m) {
  return m.start > 0 && !words.framed(m.start - 1) && OneOf(words.at(m.start - 1), kNumberNouns);
}

// Whether the mention is read as naming an entry at all.
bool counts(const Words& words, const Mention& m, const std::vector<Mention>& all, Reading reading) {
  using Form = Mention::Form;
  if (m.form == Form::kBareOne) {
    // "one" is the first entry only when no other word names a position ("the last one", "the 12
    // one", "this one"), and in an action only after a list word ("number one").
    if (all.size() > 1) return false;
    for (std::string_view w : words.bare) {
      if (IsDigits(w)) return false;
    }
    if (reading == Reading::kAction) return listNounBefore(words, m);
    return ordinalPickContext(words.raw, m.start, 1);
  }
  if (reading == Reading::kNavigation) {
    switch (m.form) {
      case Form::kPosition:
        return !m.digits && ordinalPickContext(words.raw, m.start, m.end - m.start);
      case Form::kLast:
        return lastPickAt(words, m.start);
      case Form::kFocus:
        // Alone, "it" or "that" is no navigation ("rename it to foo"); "this one" is.
        return m.end - m.start == 2;
      default:
        return true;
    }
  }
  switch (m.form) {
    case Form::kFocus:
      return true;
    case Form::kSeveral:
      // "all the files", "all of them", "both": but "each function" and "all the names" speak of code.
      if (m.end < words.size() && !words.framed(m.end - 1)) {
        const std::string_view next = words.at(m.end);
        if (next == "of" || next == "them" || next == "these" || next == "those") return true;
        if (next == "the" && OneOf(words.at(m.end + 1), kListNouns)) return true;
      }
      return actionFollowerFits(words, m);
    case Form::kPosition:
      if (listNounBefore(words, m)) return true;
      // Without a list word a count is the code's ("multiply it by two", "delete line three");
      // only an ordinal ("delete the third") is the list's.
      return !m.digits && actionFollowerFits(words, m) && (m.ordinal || listNounAfter(words, m));
    case Form::kLast:
      // "final" alone is a modifier of code ("make it final"); "the final" is the list's.
      if (words.at(m.start) == "final" && (m.start == 0 || words.at(m.start - 1) != "the")) {
        return listNounAfter(words, m);
      }
      return actionFollowerFits(words, m);
    default:
      return actionFollowerFits(words, m);
  }
}

bool denied(const Words& words, const Mention& m) {
  for (size_t back = 1; back <= 3 && back <= m.start; ++back) {
    if (OneOf(words.at(m.start - back), kDenials)) return true;
  }
  return false;
}

// Words that join positions into a set of entries ("the first and second ones").
constexpr std::array<std::string_view, 4> kJoins{"and", "or", "plus", "&"};

// Whether words [from, to) join two positions: a list word may close the first ("the first one
// and the third"), "the" may open the second.
bool joinGap(const Words& words, size_t from, size_t to) {
  size_t i = from;
  if (i < to && OneOf(words.at(i), kListNouns)) ++i;
  if (i >= to || !OneOf(words.at(i), kJoins)) return false;
  ++i;
  if (i < to && words.at(i) == "the") ++i;
  return i == to;
}

// Whether m is one of several positions said together: one before it that shares its list word
// ("the first and second ones"), or one after it that names an entry of its own ("the first one
// and the last one"; "the third one and the last line" speaks of code).
bool joinedToAnother(const Words& words, const Mention& m, const std::vector<Mention>& all, Reading reading) {
  using Form = Mention::Form;
  for (const Mention& p : all) {
    if (&p == &m || p.form == Form::kFocus || p.form == Form::kSeveral) continue;
    if (p.end <= m.start && joinGap(words, p.end, m.start)) return true;
    if (p.start >= m.end && joinGap(words, m.end, p.start) &&
        (counts(words, p, all, reading) || listNounAfter(words, p))) {
      return true;
    }
  }
  return false;
}

// Joins the parts of a hyphenated position counted from the end ("second-to-last",
// "last-but-one") into words, as they are spoken; other hyphens ("twenty-one", a file name) stay.
void SplitHyphenatedFromEnd(std::string& lower) {
  size_t start = 0;
  while (start < lower.size()) {
    const size_t end = std::min(lower.find_first_of(" \t\n\r\f\v", start), lower.size());
    const std::string_view token = std::string_view(lower).substr(start, end - start);
    if (token.find('-') != std::string_view::npos) {
      bool from_end = false;
      for (std::string_view piece : text::Split(token, "-")) from_end = from_end || IsLastWord(StripWord(piece));
      if (from_end) {
        std::replace(lower.begin() + static_cast<std::ptrdiff_t>(start),
                     lower.begin() + static_cast<std::ptrdiff_t>(end), '-', ' ');
      }
    }
    start = end + 1;
  }
}

}  // namespace

NamedEntry ReadNamedEntry(std::string_view utterance, Reading reading) {
  const std::string_view trimmed = text::TrimSpace(utterance);
  // A lone number, also with punctuation around it, is a pick; a digit run glued to letters is not.
  const int64_t lone = parseAnyIntToken(trimmed);
  if (lone > 0 && Matches(navIntRe(), trimmed) && text::Fields(trimmed).size() == 1) {
    return {NamedEntry::Kind::kFromStart, lone};
  }
  std::string lower = text::ToLower(trimmed);
  SplitHyphenatedFromEnd(lower);
  const Words words(lower);
  const std::vector<Mention> all = mentionsIn(words, reading);
  bool any_denied = false;
  bool focused = false;
  for (const Mention& m : all) {
    if (!counts(words, m, all, reading)) continue;
    if (denied(words, m)) {
      any_denied = true;
      continue;
    }
    // A position said beside "it" is the one meant ("delete it, the third one").
    if (m.form == Mention::Form::kFocus) {
      focused = true;
      continue;
    }
    if (joinedToAnother(words, m, all, reading)) return {NamedEntry::Kind::kNoSingle, 0};
    return m.entry;
  }
  if (focused) return {NamedEntry::Kind::kFocused, 0};
  if (any_denied) return {NamedEntry::Kind::kNoSingle, 0};
  return {};
}

std::string_view ActionSubject(std::string_view utterance) {
  // The last " to " that is not the one of "second to last", found without regard to ASCII case.
  const std::string lower = text::ToLower(utterance);
  if (lower.size() != utterance.size()) return utterance;  // no position to map back: read it all
  size_t at = lower.size();
  while (at > 0) {
    const size_t to = lower.rfind(" to ", at - 1);
    if (to == std::string::npos) break;
    const Words after(std::string_view(lower).substr(to + 4));
    const Words before(std::string_view(lower).substr(0, to));
    const bool of_last = !after.raw.empty() && IsLastWord(after.at(0)) && before.size() > 0 &&
                         numberAt(before, before.size() - 1).width > 0;
    if (!of_last) return utterance.substr(0, to);
    if (to == 0) break;
    at = to;
  }
  return utterance;
}

std::optional<int64_t> EntryIndex(const NamedEntry& entry, int64_t count, int64_t focus) {
  switch (entry.kind) {
    case NamedEntry::Kind::kUnnamed:
    case NamedEntry::Kind::kFocused:
      return focus;
    case NamedEntry::Kind::kFromStart:
      if (entry.n >= 1 && entry.n <= count) return entry.n - 1;
      return std::nullopt;
    case NamedEntry::Kind::kFromEnd:
      if (entry.n >= 1 && entry.n <= count) return count - entry.n;
      return std::nullopt;
    case NamedEntry::Kind::kNoSingle:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string RefuseNamedEntry(std::string_view verb, const NamedEntry& entry, int64_t count) {
  std::string out(verb);
  if (entry.kind == NamedEntry::Kind::kFromStart || entry.kind == NamedEntry::Kind::kFromEnd) {
    out += ": the list has no such entry (it has " + std::to_string(count) + (count == 1 ? " entry" : " entries") +
           "); nothing was changed";
  } else {
    out += ": the words name no single entry of the list; nothing was changed. Name one, as in \"the third one\"";
  }
  return out;
}

bool IsExitPhrase(std::string_view utterance) {
  const std::string lower = text::ToLower(utterance);
  const std::string_view s = text::TrimSpace(lower);
  // "third from the end" counts back from the end of the list: that "end" leaves nothing.
  re2::StringPiece rest(s.data(), s.size());
  re2::StringPiece word;
  while (RE2::FindAndConsume(&rest, exitPhraseRe(), &word)) {
    if (word != "end") return true;
    const Words before(s.substr(0, static_cast<size_t>(word.data() - s.data())));
    const size_t n = before.size();
    const bool counted_back =
        n >= 1 && !before.framed(n - 1) &&
        (before.at(n - 1) == "from" || (n >= 2 && before.at(n - 1) == "the" && before.at(n - 2) == "from" &&
                                        !before.framed(n - 2)));
    if (!counted_back) return true;
  }
  return false;
}

Nav ParseNav(std::string_view utterance) {
  std::string_view trimmed = text::TrimSpace(utterance);
  if (trimmed.empty()) return {};
  if (IsExitPhrase(trimmed)) return {std::string(kNavExit), 0, true};
  const std::string lower = text::ToLower(trimmed);
  if (Matches(navNextRe(), lower)) return {std::string(kNavNext), 0, true};
  if (Matches(navBackRe(), lower)) return {std::string(kNavBack), 0, true};
  const NamedEntry entry = ReadNamedEntry(trimmed, Reading::kNavigation);
  switch (entry.kind) {
    case NamedEntry::Kind::kFromStart:
      return {std::string(kNavPick), entry.n, true};
    case NamedEntry::Kind::kFromEnd:
      return {std::string(kNavLast), entry.n - 1, true};
    case NamedEntry::Kind::kFocused:
    case NamedEntry::Kind::kNoSingle:
      return {std::string(kNavStay), 0, true};
    case NamedEntry::Kind::kUnnamed:
      break;
  }
  if (Matches(navGotoRe(), lower)) {
    if (int64_t n = parseAnyIntToken(trimmed); n > 0) return {std::string(kNavPick), n, true};
  }
  return {};
}

}  // namespace helpers
