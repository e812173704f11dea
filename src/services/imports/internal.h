// The import placement's inner steps, shared by its sources and reached by its tests: the
// leading-region scanner of each language, the proposals' filter and the block's shape. Only this
// module and its tests include this header; the flows use imports.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/imports/imports.h"

namespace imports::internal {

// The lower-cased extension of the trimmed path's base name, without its dot; empty for none.
std::string importPathExt(std::string_view path);

// The 0-based line the block goes in before (the number of lines means the end of the text).
int64_t importInsertLine(const std::vector<std::string_view>& lines, std::string_view path);

// ---- The leading region as the language reads it ----
//
// Where the block goes is decided by a small scanner of the file's leading region per language
// (see leading_region.cpp): block comments are skipped whole, strings and comments never count,
// statements that span lines (Python brackets and backslashes, JS/TS `import { ... } from`, Go
// groups of any shape) are one statement, and what must stay first stays first (a byte order
// mark, a `#!` line, PHP's `<?php` with its `declare`/`namespace`, a Python docstring with its
// `from __future__` imports, a JS/TS directive prologue, Rust's `#![...]` and `//!`, C#'s `extern
// alias`). In the generic rule an attribute, annotation or item doc comment belongs to the item
// after it: before code it is code, before a package line or an import it is part of it. PHP's
// `?>` ends a line comment and stands for a statement's `;` (a block after such a statement
// brings the `;`); in a PHP file of several namespaces the block goes into the one holding the
// change.

// One Go import spec: its name ("" when none, "_", "." or an identifier) and its path.
struct goImportSpec {
  std::string name;
  std::string path;
  bool operator==(const goImportSpec&) const = default;
};

// lines: the text's lines (SplitFileLines), whose starts give every line number. near: the byte
// offset of the change the imports are for; in a PHP file of several namespaces the block goes
// into the one that holds it (npos: the first).
importSite findImportSite(std::string_view file_text, const std::vector<std::string_view>& lines,
                          std::string_view path, size_t near);
importSite findImportSite(std::string_view file_text, std::string_view path);

// Python: whether the statement is a `from __future__ import`, and where such an import goes: the
// language wants it before every other statement but the module docstring, so right after that
// docstring and the future imports the file holds, else before the file's first statement.
bool isPythonFutureImport(std::string_view statement);
importSite findPythonFutureSite(std::string_view file_text, const std::vector<std::string_view>& lines);

// PHP: the namespace whose imports a block for the offset near is compared with. Each namespace
// of a file imports on its own, so in a file of several it is the text of the one holding near,
// from its declaration (the first: from the file's start) to the next; else, and without a
// position (npos), the whole text.
std::string_view phpNamespaceScope(std::string_view file_text, size_t near);

// The import specs of a Go file's leading region.
std::vector<goImportSpec> goImportSpecsOf(std::string_view file_text);
// The same, each spec handed over as views into the text (the path without its quotes), so that a
// large file is read without keeping its specs.
using goSpecSink = std::function<void(std::string_view name, std::string_view path)>;
void forEachGoImportSpec(std::string_view file_text, const goSpecSink& fn);

// The end (in the trimmed line) of a JS/TS re-export, an `export` statement whose `from` is
// followed by the quoted module name that ends it; npos for any other line.
size_t jsReexportEndForLine(std::string_view line);

// The number of lines the import statement starting the text spans (brackets it opens close on
// the last, a final backslash continues a line), its comments and literals read as the language
// of path writes them; 0 when it never ends.
size_t importStatementLineCount(std::string_view text_from_line, std::string_view path);

// Line tests for one line taken alone (each trims its line first): a Go line opening an import
// group; an import or re-export line, for peeling a replacement and for the JS/TS empty line
// after the block ("import" as a word, never `import(` or `import.meta`).
bool goImportParenBlockStart(std::string_view line);
bool isJsTsImportOrReexportFromLine(std::string_view line);
bool looksLikeSingleFileImportLine(std::string_view line);

// The trimmed, non-blank proposals that match no whole line or import statement of the file (nor
// an earlier proposal), in proposal order. Outside Go, proposals are taken as statements: lines
// of one statement that spans several (given as one proposal or one a line) are one result,
// joined with "\n", statements side by side on one line are taken one by one, and each is
// compared with the file's lines, its statements over several lines (read as the language of
// path writes comments and literals; without a path, as lang's) and the statements that share a
// line (cut after each ";"). Lines and statements are compared by their import keys: trimmed,
// without trailing ";", white space kept only as one space between two word characters (outside
// quotes), no comma before a closing bracket. Then, in PHP, JavaScript/TypeScript, Python and
// Rust, by what they import (readImportStatement): a statement whose names the file binds goes,
// one that binds some of them is written again with only the others. In Go the proposals, read as
// one text, become the import-spec lines they hold (`"p"` or `name "p"`: a group, whole or line by
// line, gives its specs; a line that imports nothing gives none), compared by name and path.
std::vector<std::string> filterNewImportLines(std::string_view file_text, const std::vector<std::string>& proposals,
                                              importLang lang, std::string_view path = {});

// The lines joined with "\n" and ended with "\n"; empty for no lines.
std::string importBlockForInsert(const std::vector<std::string>& lines);

// For JS/TS: one more "\n" so that an empty line separates the new imports from code that
// follows them directly.
std::string jstsFinalizeImportBlock(const std::vector<std::string_view>& lines, int64_t insert_line, std::string block);

// Where a block for the insert line really goes: column 0 of that line, or, for the end of the
// text, the end of the last line (never a line past the last).
textPos importInsertPosition(const std::vector<std::string_view>& lines, int64_t insert_line);

// ---- What a statement imports ----
//
// PHP, JavaScript/TypeScript, Python and Rust import statements read as the names they bind (see
// names.cpp), so that an import is compared with the file's by what it imports: a proposal whose
// names the file binds already adds nothing, one that binds some new names adds only those.

enum class importDialect { kNone, kPhp, kJsTs, kPython, kRust };
importDialect importDialectForPath(std::string_view path);

// One name a statement imports.
struct importedName {
  std::string key;      // what is imported (module and name), after the language's equivalences
  std::string binding;  // the name it binds in the file (PHP: with its kind); empty for none (a glob,
                        // a side-effect import, Rust's `as _`)
  std::string module;   // JavaScript/TypeScript: the module it comes from
  std::string spelled;  // the item as the statement writes it, for writing it again
  char role = 0;        // JavaScript/TypeScript: 'd' the default, '{' a named one, '*' the namespace
  std::string token;    // a word every statement that imports the same, or binds the same name,
                        // holds (in PHP without regard to case): the files' other statements are
                        // not read
};

// One import statement read.
struct importStatement {
  std::vector<importedName> names;
  std::string module;         // JavaScript/TypeScript and Python's `from`: the module as written
  std::string visibility;     // Rust: "pub " and the like, or empty
  char quote = '"';           // JavaScript/TypeScript: the module's quote
  bool typeOnly = false;      // TypeScript: `import type`
  bool reexport = false;      // JavaScript/TypeScript: `export ... from`, whose names are exports
  std::string declaration;    // JavaScript: `const`, `let` or `var` of a `require` call, else empty
  bool pythonImport = false;  // Python: `import a, b` rather than `from m import a`
  bool semicolon = false;     // the statement ended in ";"
};

// The statement read in the dialect; nullopt when it is none this reader understands (it is then
// compared as text only).
std::optional<importStatement> readImportStatement(std::string_view statement, importDialect d);

// The statement written again, with the names it holds: one statement, or for PHP and Rust one per
// name, joined with "\n".
std::string writeImportStatement(const importStatement& st, importDialect d);

}  // namespace imports::internal
