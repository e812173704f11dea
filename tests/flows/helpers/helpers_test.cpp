// Spoken list navigation and exit phrases.
#include "flows/helpers/helpers.h"
#include "flows/helpers/position_words.h"

#include <limits>
#include <ostream>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace helpers {

void PrintTo(const NamedEntry& e, std::ostream* os) { *os << "{kind " << static_cast<int>(e.kind) << ", n " << e.n << "}"; }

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
      // Counting back from the end of the list leaves nothing; "end" alone still does.
      {"third from the end", false},   {"the 2nd from end", false},  {"from the end", false},
      {"third from the end, done", true}, {"end", true},            {"go to the end", true},
      {"the end from here", true},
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

using Kind = NamedEntry::Kind;

TEST(ReadNamedEntryTest, NavigationWordsNameOneEntryOrNone) {
  for (const listwords::Row& row : listwords::Rows()) {
    SCOPED_TRACE(row.utterance);
    const NamedEntry got = ReadNamedEntry(row.utterance, Reading::kNavigation);
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(EntryIndex(got, 20, 6).value_or(6), row.in20);
    EXPECT_EQ(EntryIndex(got, 3, 1).value_or(1), row.in3);
  }
}

// The step ParseNav gives for the new words: counted from the end, or staying.
TEST(ParseNavTest, PositionsFromTheEndAndWordsThatNameNoEntry) {
  const NavRow rows[] = {
      {"the final one", step(kNavLast)},
      {"the penultimate one", Nav{std::string(kNavLast), 1, true}},
      {"second to last", Nav{std::string(kNavLast), 1, true}},
      {"third from the end", Nav{std::string(kNavLast), 2, true}},
      {"last three results", step(kNavStay)},
      {"not the last one", step(kNavStay)},
      {"this one", step(kNavStay)},
      {"one hundred", pick(100)},
      {"the end", step(kNavExit)},
      {"I want one of those", Nav{}},
  };
  ExpectParsed(rows);
}

// Words of an action's utterance: a position names an entry only beside a list word, at the
// end, or after a list word; code words ("line", "parameter") keep it for the code.
TEST(ReadNamedEntryTest, ActionWords) {
  struct Row {
    const char* utterance;
    NamedEntry want;
  };
  const Row rows[] = {
      {"delete the second to last one", {Kind::kFromEnd, 2}},
      {"delete the penultimate file", {Kind::kFromEnd, 2}},
      {"delete the last three", {Kind::kNoSingle, 0}},
      {"delete the last three files", {Kind::kNoSingle, 0}},
      {"delete the twenty first one", {Kind::kFromStart, 21}},
      {"delete the third one", {Kind::kFromStart, 3}},
      {"delete the third", {Kind::kFromStart, 3}},
      {"delete the third, please", {Kind::kFromStart, 3}},
      {"delete the last file", {Kind::kFromEnd, 1}},
      {"delete the final one", {Kind::kFromEnd, 1}},
      {"delete item 3", {Kind::kFromStart, 3}},
      {"delete item 0", {Kind::kNoSingle, 0}},
      {"delete number seven", {Kind::kFromStart, 7}},
      {"delete third from the end", {Kind::kFromEnd, 3}},
      {"don't delete the last one", {Kind::kNoSingle, 0}},
      {"delete all of them", {Kind::kNoSingle, 0}},
      {"delete both", {Kind::kNoSingle, 0}},
      {"delete all the files", {Kind::kNoSingle, 0}},
      {"delete it", {Kind::kFocused, 0}},
      {"delete it, the third one", {Kind::kFromStart, 3}},
      {"delete it, not the third one", {Kind::kFocused, 0}},
      {"delete this file", {Kind::kFocused, 0}},
      {"delete that", {Kind::kFocused, 0}},
      {"delete", {}},
      {"delete the file", {}},
      {"delete one", {}},
      {"delete line 7", {}},
      {"delete the last line", {}},
      {"delete the first two lines", {}},
      {"make the first parameter optional", {}},
      {"add a comment to each function", {}},
      {"change the third one to use let", {Kind::kFromStart, 3}},
      {"delete the third one in the list", {Kind::kFromStart, 3}},
      {"delete the first item of the array", {}},
      {"delete the last entry of the map", {}},
      {"rename the first result in this function to total", {Kind::kFocused, 0}},
      // A count said without a list word, and "final" without one, speak of code.
      {"multiply it by two", {Kind::kFocused, 0}},
      {"split this into two", {Kind::kFocused, 0}},
      {"delete line three", {}},
      {"delete line three.", {}},
      {"increase the limit by ten", {}},
      {"increase the limit by one thousand", {}},
      {"make the buffer size sixty four", {}},
      {"indent lines two to five", {}},
      {"make it final", {Kind::kFocused, 0}},
      {"make the class final", {}},
      {"delete the final", {Kind::kFromEnd, 1}},
      {"delete the first", {Kind::kFromStart, 1}},
      {"delete file number three", {Kind::kFromStart, 3}},
      // Hyphenated as written down; positions said together name several entries.
      {"delete the second-to-last one", {Kind::kFromEnd, 2}},
      {"delete the last-but-one", {Kind::kFromEnd, 2}},
      {"rename the third-from-last file to total", {Kind::kFromEnd, 3}},
      {"delete error-pages", {}},
      {"delete the first and second ones", {Kind::kNoSingle, 0}},
      {"delete the first one and the last one", {Kind::kNoSingle, 0}},
      {"delete the second or third file", {Kind::kNoSingle, 0}},
      {"delete the third one and the last line", {Kind::kFromStart, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utterance);
    EXPECT_EQ(ReadNamedEntry(ActionSubject(row.utterance), Reading::kAction), row.want);
  }
}

TEST(ActionSubjectTest, CutsTheDestinationButNotSecondToLast) {
  struct Row {
    const char* utterance;
    const char* want;
  };
  const Row rows[] = {
      {"rename the third one to total", "rename the third one"},
      {"rename the second to last one to total", "rename the second to last one"},
      {"move the second to last one into docs", "move the second to last one into docs"},
      {"move the 2nd TO LAST one To docs", "move the 2nd TO LAST one"},
      {"rename it to last", "rename it"},
      {"delete the second to last one", "delete the second to last one"},
      {"delete it", "delete it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utterance);
    EXPECT_EQ(ActionSubject(row.utterance), row.want);
  }
}

TEST(RefuseNamedEntryTest, SaysWhyAndThatNothingChanged) {
  EXPECT_EQ(RefuseNamedEntry("delete", {Kind::kFromStart, 21}, 20),
            "delete: the list has no such entry (it has 20 entries); nothing was changed");
  EXPECT_EQ(RefuseNamedEntry("move", {Kind::kNoSingle, 0}, 20),
            "move: the words name no single entry of the list; nothing was changed. Name one, as in \"the third "
            "one\"");
}

}  // namespace
}  // namespace helpers
