// Reducing the classifier's query and the utterance to one search fragment, and choosing
// between them.
#include "services/search/file_fragment.h"
#include "services/search/internal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace search {
namespace {

TEST(FileFragmentTest, StripFileSearchSpokenFiller) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Open the README.md, please!", "README.md"},
      {".env", "env"},
      {"  find   Big  Button  ", "Big Button"},
      {"?!.;:", ""},
      {"THE File", ""},
      {"src/utils/", "src/utils/"},
      {"(button)", "(button)"},  // only . , ; : ! ? frame a word
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(StripFileSearchSpokenFiller(in), want);
  }
}

// Normalising strips filler as above, then reduces a path to its last non-empty segment, so
// "src/components/" gives "components"; a lone "/" has no such segment and stays, and a trailing
// sentence dot goes.
TEST(FileFragmentTest, NormalizeSelectFileSearchQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/components/", "components"}, {"Button.tsx", "Button.tsx"}, {"..", ""},
      {"   ", ""},                       {"src/utils/", "utils"},      {"config.yaml.", "config.yaml"},
      {".env", "env"},                   {"open the file", ""},        {"/", "/"},
      {"a/b/..", "b"},  // the dots go as punctuation
      {"show me user service", "user service"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(NormalizeSelectFileSearchQuery(in), want);
  }
}

// stemPathBase drops only the last extension, keeps whole a name whose only dot leads it, and
// gives empty text for blanks and a lone dot.
TEST(FileFragmentTest, StemAndWords) {
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"main.go", "main"}, {"a.b.c", "a.b"}, {".env", ".env"}, {"Makefile", "Makefile"}, {" . ", ""}, {"", ""},
  };
  for (const auto& [in, want] : stems) {
    SCOPED_TRACE(in);
    EXPECT_EQ(internal::stemPathBase(in), want);
  }

  struct Case {
    const char* q;
    bool want;
  };
  // A query prefers files when file stands as a whole word in any case, with underscores and
  // commas as separators; words containing it, such as profile and files, do not count, and a
  // folder word such as folder or directories cancels the preference.
  const std::vector<Case> prefer = {
      {"open the button file", true}, {"open the file folder", false}, {"open readme", false},
      {"FILE", true},                 {"the_file,please", true},        {"profile", false},
      {"files", false},               {"file directories", false},      {"  ", false},
  };
  for (const Case& c : prefer) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(PreferFilesFromSelectQuery(c.q), c.want);
  }
  // Word edges depend on the character's class, so a multi-byte dash separates words while a plus
  // sign joins them.
  EXPECT_TRUE(internal::selectQueryHasWholeWord("a—file", "file"));  // an em dash is punctuation
  EXPECT_FALSE(internal::selectQueryHasWholeWord("a+file", "file")); // a plus sign is a symbol
}

// The classifier's fragment, normalised, is the default. The utterance's fragment wins when it
// prefers files and the classifier added an extension the utterance lacks, or when the classifier
// only echoes the active file's stem or base name in any case; an echo of the very word the user
// said keeps the classifier's unless files are preferred, when the utterance's spelling is kept.
// An active path with no base, or a blank utterance, gives no override.
TEST(FileFragmentTest, ResolveFileSelectSearchFragment) {
  struct Case {
    const char* name;
    const char* classifier;
    const char* utterance;
    const char* active;
    const char* want;
  };
  // Names of several words keep the classifier's fragment, extension and underscores included,
  // apart from an echo of the active file by other words. Underscores glue an utterance word into
  // one, so "decode_test" counts as one word and wins. An empty want means nothing is left to
  // search for, as with filler or dots alone.
  const std::vector<Case> cases = {
      {"extension added by the classifier", "Button.tsx", "open the button file", "/w/x/other.go", "button"},
      {"no file preference keeps the classifier", "Button.tsx", "open button", "", "Button.tsx"},
      {"echo of the open file's stem", "main", "show me the user service", "/w/src/main.go", "user service"},
      {"echo, same word, no file preference", "main", "open Main", "/w/src/main.go", "main"},
      {"echo, same word, file preferred", "main", "open Main file", "/w/src/main.go", "Main"},
      {"echo of the whole base name", "MAIN.GO", "open util", "/w/src/main.go", "util"},
      {"no echo", "util", "open helpers", "/w/src/main.go", "util"},
      {"folder word", "docs", "open the docs folder", "", "docs"},
      {"filler only", "open the file", "open the readme file", "", ""},
      {"classifier dots", "..", "open readme", "", ""},
      {"classifier blank", "   ", "open readme", "", ""},
      {"classifier path", "src/utils/", "open utils", "", "utils"},
      {"classifier sentence dot", "config.yaml.", "open config yaml", "", "config.yaml"},
      {"leading dot from the classifier", ".env", "open the env file", "", "env"},
      {"leading dot from the utterance", "env", "open .env", "/w/env", "env"},
      {"empty utterance", "main", "   ", "/w/src/main.go", "main"},
      {"active file with no base", "main", "open util", ".", "main"},
      // "file" after a name of several words: searched as without the word.
      {"several words, extension from the classifier", "Cargo.toml", "open the cargo toml file", "", "Cargo.toml"},
      {"several words, without file", "Cargo.toml", "open the cargo toml", "", "Cargo.toml"},
      {"several words, test file", "decode_test.go", "open the decode test file", "/w/main.go",
       "decode_test.go"},
      {"several words, sentence dot", "wheel_builder.py", "Open the wheel builder file.", "", "wheel_builder.py"},
      {"several words, underscores from the classifier", "syscall_linux.go", "open the syscall linux file", "",
       "syscall_linux.go"},
      {"several words, no extension", "syscall linux", "open the syscall linux file", "", "syscall linux"},
      {"several words, echo of the open file", "main", "open the user service file", "/w/src/main.go",
       "user service"},
      {"several words, echo differing in case", "user service", "open User Service file",
       "/w/user service.go", "user service"},
      {"one word, echo differing in case", "main", "open MAIN file", "/w/src/main.go", "MAIN"},
      {"one word glued by underscores", "Decode_test.go", "open the decode_test file", "", "decode_test"},
      {"several words after the word file", "Cargo.toml", "open file cargo toml", "", "Cargo.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveFileSelectSearchFragment(c.classifier, c.utterance, c.active), c.want);
  }
}

}  // namespace
}  // namespace search
