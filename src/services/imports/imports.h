// Import placement: where the import lines the model proposes go in a file, and which of them go
// at all. File text, path and proposals in, a plan out; the edit and create flows call it.
//
// The model writes code plus import lines; the daemon keeps only the lines the file does not
// already hold, joins them into one block and chooses the line the block is inserted at by the
// import conventions of the file's language (Go, JavaScript/TypeScript, Python, or a generic
// rule), so the model never decides placement; a block holding a new Python future import goes
// where Python reads one, right after the module docstring and the file's future imports. The edit flow also moves import lines the model
// wrongly put at the head of its replacement text into the proposals.
//
// The block goes in as a zero-width edit, at column 0 of the insert line or, where a statement
// shares its line with what follows (or a byte order mark leads the file), inside that line; every
// position at or after it moves past it. When the insert line is the end of the text, the block
// goes at the end of the last line instead (on a line of its own when that line holds text), so
// no position sent lies past the last line. All functions are pure text functions; "import"
// counts only as a word, so `important = 1` is code.
//
// Proposals are compared with the file by whole lines and whole statements, never as parts of
// them: `import re` is new next to `import requests`, and a statement the file holds over several
// lines is not added again however its lines are broken; and by what they import, in the
// language's own equivalences (quote style, PHP's leading `\`, Python's parentheses, Rust's
// braces, the order of names), so that a proposal adds only names the file does not bind yet. In
// Go every import goes in as a declaration, or as a spec line indented like its neighbours when
// it goes into an `import ( ... )` group.
//
// The module's inner steps (the leading-region scanner, the proposals' filter) are in internal.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imports {

// A zero-width position: 0-based line, UTF-16 column.
struct textPos {
  int64_t line = 0;
  int64_t character = 0;
  bool operator==(const textPos&) const = default;
  auto operator<=>(const textPos&) const = default;
};

enum importLang : int {
  importLangUnknown = 0,
  importLangGo = 1,
  importLangJSTS = 2,
  importLangPython = 3,
};

// By the lower-cased extension of the trimmed path's base name.
importLang importLanguageForPath(std::string_view path);

// Where a block goes.
struct importSite {
  int64_t line = 0;                // column 0 of this line (the number of lines: the end of the text)
  std::optional<textPos> within;   // set when the block must go inside a line, at this position
  bool breakBefore = false;        // within: the block starts a new line there
  bool midLine = false;            // within is inside the line's text (not just after a byte order mark)
  bool intoGoGroup = false;        // the block goes into a Go import group: spec lines
  std::string goIndent;            // intoGoGroup: the indentation of the group's specs
  bool semicolonBefore = false;    // within: the statement before it lacks its ";" (PHP's "?>" ended
                                   // it), so the block brings one
};

// Whether every non-blank line of the target is an import line (and there is at least one).
bool targetTextLooksLikeImportOnlySection(std::string_view target_text);

struct peeledReplacement {
  std::string rest;                 // the replacement without its leading import lines
  std::vector<std::string> peeled;  // those lines, indentation kept, trailing "\r" removed
};
// Takes the import lines off the head of a replacement (unless the target is itself an import
// section); with nothing peeled, rest is the replacement unchanged. path: the file's, whose
// language says where a statement spanning lines ends.
peeledReplacement mergePeelLeadingImportLines(std::string_view replacement, std::string_view target_text,
                                              std::string_view path);

// The import insert for a file as a whole: the new lines (filtered by whole lines and statements,
// Go lines shaped for a group they go into or for the top level), the text to insert (the block,
// finalised for JS/TS, with a leading line break when it goes at the end of a last line holding
// text, every line break the file's own) and where.
struct importInsertion {
  std::vector<std::string> fresh;  // the proposals that are new, as the model wrote them (trimmed),
                                   // but for those that import some names the file holds (written
                                   // again with the others) and Go's (their spec lines)
  std::string text;                // empty when nothing is new
  textPos at;                      // computed also when nothing is new
  bool active() const { return !text.empty(); }
};
// near: where the edit or create happens; in a PHP file of several namespaces the block goes into
// the one that holds it (none: the first), and the proposals are compared with that one's imports
// (none: with the whole file's).
importInsertion planImportInsert(std::string_view file_text, std::string_view path,
                                 const std::vector<std::string>& proposals, std::optional<textPos> near = std::nullopt);

// The same plan for one text read once: its lines split and its import site found at
// construction, then where a block goes (at) and any proposals planned against them, so an edit
// that asks where the block would go and then plans it reads the file once.
class importPlanner {
 public:
  importPlanner(std::string_view file_text, std::string_view path, std::optional<textPos> near = std::nullopt);
  textPos at() const { return at_; }
  importInsertion plan(const std::vector<std::string>& proposals) const;

 private:
  std::string_view text_;
  std::string path_;
  importLang lang_;
  std::vector<std::string_view> lines_;
  size_t near_offset_ = std::string_view::npos;
  importSite site_;
  textPos at_;
};

// The byte offset after what must stay first in the file, as its language reads it: a byte order
// mark, a `#!` line (up to its line break), PHP's opening `<?php` with the `declare` statements
// right after it. 0 for a file that starts with none of them.
size_t mustStayFirstEnd(std::string_view file_text);

// Where "the beginning of the file" is for a block created there: after what must stay first
// (mustStayFirstEnd) and after what the language of path wants before every other statement,
// comments among them included: Python's module docstring and `from __future__` imports, a
// JavaScript/TypeScript directive prologue ("use strict"), Go's package clause and import
// declarations (no other declaration may precede them), Rust's inner attributes `#![...]` and
// inner doc comments. The end of the last of them (of its line when only comments follow it
// there, else where what follows starts); 0 for a file that starts with none of them.
size_t createBeginningEnd(std::string_view file_text, std::string_view path);

// The file's line ending: "\r\n" when more of its lines end in CR LF than in a bare LF, else "\n".
// Inserted lines take it, so that a file does not end up with both.
std::string_view fileLineEnding(std::string_view file_text);

// The text with every line break (LF or CR LF) made eol.
std::string withLineEnding(std::string_view text, std::string_view eol);

// Where the position p lies once inserted has gone in at `at` (a position at `at` moves past the
// inserted text; one before it stays).
textPos shiftPositionAfterInsert(textPos p, textPos at, std::string_view inserted);

}  // namespace imports
