// Where the import lines the model proposes go. The model writes code plus import lines; the
// daemon keeps only the lines the file does not already hold, joins them into one block and
// chooses the line the block is inserted at by the import conventions of the file's language
// (Go, JavaScript/TypeScript, Python, or a generic rule), so the model never decides placement.
// The edit flow also moves import lines the model wrongly put at the head of its replacement
// text into the proposals.
//
// The block goes in as a zero-width edit at column 0 of the insert line, and every position at
// or after it moves past it. When the insert line is the end of the text, the block goes at the
// end of the last line instead (on a line of its own when that line holds text), so no position
// sent lies past the last line. All functions are pure text functions over the file's lines (the
// text split at "\n"); every prefix test is on the trimmed line and case-sensitive, and "import"
// counts only as a word, so `important = 1` is code.
//
// Proposals are compared with the file by whole lines, never as parts of lines: `import re` is
// new next to `import requests`. In Go a line going into an `import ( ... )` group is written as
// the group's spec line, indented like its neighbours.
//
// planImportInsert does filter, block, insert line, JS/TS finalisation and position in one; the
// edit flow peels first unless its replacement is the file's new import region.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workspaceselect {

enum importLang : int {
  importLangUnknown = 0,
  importLangGo = 1,
  importLangJSTS = 2,
  importLangPython = 3,
};

// By the lower-cased extension of the trimmed path's base name.
importLang importLanguageForPath(std::string_view path);

// The 0-based line the block goes in before (the number of lines means the end of the text).
int64_t importInsertLine(const std::vector<std::string_view>& lines, std::string_view path);
int64_t goImportInsertLine(const std::vector<std::string_view>& lines);
int64_t jsTsImportInsertLine(const std::vector<std::string_view>& lines);
int64_t pythonImportInsertLine(const std::vector<std::string_view>& lines);
int64_t genericImportInsertLine(const std::vector<std::string_view>& lines);

// The line holding the closing parenthesis of the first grouped Go import; nullopt when no line
// opens a group or the group never closes.
std::optional<int64_t> goGroupedImportCloseParenLine(const std::vector<std::string_view>& lines);
// The first line after the leading preamble, imports and import groups.
int64_t goLeadingImportInsertLine(const std::vector<std::string_view>& lines);

// Line classifiers (each trims its line first).
bool goImportParenBlockStart(std::string_view line);
bool isLeadingGoPreambleOrImportLine(std::string_view line);
bool isJsTsSkippableLeadingDirectiveLine(std::string_view line);
bool isJsTsImportOrReexportFromLine(std::string_view line);
bool isLeadingPythonPreambleOrImportLine(std::string_view line);
bool isLeadingGenericPreambleOrImportLine(std::string_view line);
bool looksLikeSingleFileImportLine(std::string_view line);

// Count of "(" minus count of ")".
int64_t parenDelta(std::string_view line);

// The trimmed, non-blank proposals that match no whole line of the file (nor an earlier
// proposal), in proposal order. Lines are compared by importLineKey.
std::vector<std::string> filterNewImportLines(std::string_view file_text, const std::vector<std::string>& proposals,
                                              importLang lang);
// The same with the keys of no particular language.
std::vector<std::string> filterNewImportLines(std::string_view file_text, const std::vector<std::string>& proposals);

// What two import lines are compared by: the trimmed line without trailing ";", runs of white
// space made single spaces; in Go also without the leading "import" keyword, so `import "p"`
// equals the group spec `"p"`.
std::string importLineKey(std::string_view line, importLang lang);

// The lines joined with "\n" and ended with "\n"; empty for no lines.
std::string importBlockForInsert(const std::vector<std::string>& lines);

// For JS/TS: one more "\n" so that an empty line separates the new imports from code that
// follows them directly.
std::string jstsFinalizeImportBlock(const std::vector<std::string_view>& lines, int64_t insert_line,
                                    std::string block);

// The number of "\n" in the block.
int64_t linesAddedByImportBlock(std::string_view block);

// The start and end lines, each moved down by count when the insert line is at or above it
// (saturating); unchanged for a count <= 0.
std::pair<int64_t, int64_t> shiftRangeAfterImportInsert(int64_t start_line, int64_t end_line, int64_t insert_line,
                                                        int64_t count);

// Whether every non-blank line of the target is an import line (and there is at least one).
bool targetTextLooksLikeImportOnlySection(std::string_view target_text);

struct peeledReplacement {
  std::string rest;                 // the replacement without its leading import lines
  std::vector<std::string> peeled;  // those lines, indentation kept, trailing "\r" removed
};
// Takes the import lines off the head of a replacement (unless the target is itself an import
// section); with nothing peeled, rest is the replacement unchanged.
peeledReplacement mergePeelLeadingImportLines(std::string_view replacement, std::string_view target_text);

// A zero-width position: 0-based line, UTF-16 column.
struct textPos {
  int64_t line = 0;
  int64_t character = 0;
  bool operator==(const textPos&) const = default;
  auto operator<=>(const textPos&) const = default;
};

// Where a block for the insert line really goes: column 0 of that line, or, for the end of the
// text, the end of the last line (never a line past the last).
textPos importInsertPosition(const std::vector<std::string_view>& lines, int64_t insert_line);

// The import insert for a file as a whole: the new lines (filtered by whole lines, Go lines shaped
// for a group they go into or for the top level), the text to insert (the block, finalised for
// JS/TS, with a leading "\n" when it goes at the end of a last line holding text) and where.
struct importInsertion {
  std::vector<std::string> fresh;  // the proposals that are new, as the model wrote them (trimmed)
  std::string text;                // empty when nothing is new
  textPos at;                      // computed also when nothing is new
  bool active() const { return !text.empty(); }
};
importInsertion planImportInsert(std::string_view file_text, std::string_view path,
                                 const std::vector<std::string>& proposals);

// Where the position p lies once inserted has gone in at `at` (a position at `at` moves past the
// inserted text; one before it stays).
textPos shiftPositionAfterInsert(textPos p, textPos at, std::string_view inserted);

}  // namespace workspaceselect
