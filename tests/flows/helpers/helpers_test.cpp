// Spoken list navigation and exit phrases.
#include "flows/helpers/helpers.h"

#include <limits>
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

TEST(ParseNavTest, Utterances) {
  const Nav none{};
  auto step = [](std::string_view kind) { return Nav{std::string(kind), 0, true}; };
  auto pick = [](int64_t n) { return Nav{std::string(kNavPick), n, true}; };
  struct Row {
    const char* utterance;
    Nav want;
  };
  const Row rows[] = {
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
  for (const auto& row : rows) {
    SCOPED_TRACE(row.utterance);
    EXPECT_EQ(ParseNav(row.utterance), row.want);
  }
}

}  // namespace
}  // namespace helpers
