// Spoken list navigation and exit phrases.
#include "flows/helpers/helpers.h"

#include <limits>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace helpers {
namespace {

TEST(IsExitPhraseTest, WholeWordsAnyCase) {
  struct Row {
    const char* utterance;
    bool want;
  };
  const Row rows[] = {
      {"stop!", true},           {"ok I am done", true},    {"the end", true},
      {"CANCEL", true},          {"  Exit  ", true},        {"please close it", true},
      {"abort.", true},          {"quit_now", false},       {"cancellation", false},
      {"weekend", false},        {"ended", false},          {"", false},
      {"next", false},           {"leave, now", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.utterance);
    EXPECT_EQ(IsExitPhrase(row.utterance), row.want);
  }
}

// An utterance and the navigation step ParseNav must read from it.
struct NavRow {
  const char* utterance;
  Nav want;
};

Nav step(std::string_view kind) { return Nav{std::string(kind), 0, true}; }
Nav pick(int64_t n) { return Nav{std::string(kNavPick), n, true}; }

void ExpectParsed(std::span<const NavRow> rows) {
  for (const NavRow& row : rows) {
    SCOPED_TRACE(row.utterance);
    EXPECT_EQ(ParseNav(row.utterance), row.want);
  }
}

TEST(ParseNavTest, Utterances) {
  const Nav none{};
  const NavRow rows[] = {
      // Blank and exit.
      {"", none},
      {"   \t ", none},
      {"close next", step(kNavExit)},
      {"next, then stop!", step(kNavExit)},
      // Next and back.
      {"next", step(kNavNext)},
      {"Forward", step(kNavNext)},
      {"next and back", step(kNavNext)},
      {"back", step(kNavBack)},
      {"prev", step(kNavBack)},
      {"go to the PREVIOUS one", step(kNavBack)},
      {"nextjs", none},
      {"backend", none},
      // A lone number.
      {"3", pick(3)},
      {"3.", pick(3)},
      {" 12 ", pick(12)},
      {"0", none},
      {"007", pick(7)},
      // Ordinals in short utterances: any place; the first qualifying word wins.
      {"the third one", pick(3)},
      {"third one", pick(3)},
      {"second please", pick(2)},
      {"second please now", pick(2)},
      {"second please right now", none},
      {"Third", pick(3)},
      {"3rd", pick(3)},
      {"tenth!", pick(10)},
      // Four words or more: a neighbour word or the last place.
      {"the second result please", pick(2)},
      {"open the first file in the list", pick(1)},
      {"I want one of those", none},
      {"I want option two", pick(2)},
      {"please give me hit, five, thanks", pick(5)},
      // Go-to words and numbers.
      {"show 12", pick(12)},
      {"jump to the 4th", pick(4)},
      {"go to 3", none},
      {"goto 3", pick(3)},
      {"show item3", pick(3)},
      {"show me", none},
      {"show 0", none},
      {"pick 3", none},
      {"item3", none},
      {"show 99999999999999999999999", pick(std::numeric_limits<int64_t>::max())},
  };
  ExpectParsed(rows);
}

// "last", positions past ten, and "one" beside another position word, which must stand for the
// entry and never pick the first.
TEST(ParseNavTest, LastAndPositionsPastTen) {
  const Nav none{};
  const Nav last = step(kNavLast);
  const NavRow rows[] = {
      // "last" with a noun after it, or ending the utterance after "the".
      {"last one", last},
      {"the last one", last},
      {"Last one.", last},
      {"the last result", last},
      {"last hit", last},
      {"the last match please", last},
      {"the last entry", last},
      {"last item", last},
      {"the last", last},
      {"take me to the last", last},
      {"take me to the last one in the list", last},
      {"last", none},
      {"the last thing I said", none},
      {"last, one", none},
      {"at last", none},
      {"the last results", none},
      // Other words keep their place in the order: exit, next and back come first, and the first
      // pick word wins.
      {"the last one, done", step(kNavExit)},
      {"go back to the last one", step(kNavBack)},
      {"the third, not the last one", pick(3)},
      {"the last one, not the third", last},
      // Eleventh to twentieth, in words and in figures.
      {"the eleventh one", pick(11)},
      {"eleventh", pick(11)},
      {"the 11th one", pick(11)},
      {"twelfth result", pick(12)},
      {"the thirteenth", pick(13)},
      {"fourteenth please", pick(14)},
      {"the fifteenth one", pick(15)},
      {"sixteenth", pick(16)},
      {"the seventeenth hit", pick(17)},
      {"eighteenth", pick(18)},
      {"the nineteenth entry", pick(19)},
      {"the twentieth one", pick(20)},
      {"the 20th one", pick(20)},
      {"pick number twelve", pick(12)},
      {"I want the fifteenth one please", pick(15)},
      {"I want fifteen of those", none},
      // Beyond twenty: the whole number, never its last word alone.
      {"the twenty first one", pick(21)},
      {"twenty-one", pick(21)},
      {"the twenty-second result", pick(22)},
      {"the 25th one", pick(25)},
      {"take me to twenty one", pick(21)},
      {"the thirtieth one", pick(30)},
      // "one" beside another position word never picks the first entry.
      {"the 12 one", none},
      {"show the 12 one", pick(12)},
      {"one", pick(1)},
      {"the one", pick(1)},
      {"number one", pick(1)},
      {"number one please", pick(1)},
  };
  ExpectParsed(rows);
}

}  // namespace
}  // namespace helpers
