// Import placement: insert lines per language, filtering, blocks, shifts and peeling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "services/imports/internal.h"
#include "support/text/text.h"

namespace imports {
namespace {

// Splits the file text into lines and asks internal::importInsertLine for the 0-based line that a
// new import block goes before; the path only picks the language. For example, "import os\nimport
// sys" read as m.py gives 2, the count of its lines.
int64_t InsertLine(const std::string& file, const std::string& path) {
  return internal::importInsertLine(text::SplitFileLines(file), path);
}

// Checks that importLanguageForPath goes by the extension alone, ignoring surrounding spaces and
// letter case: "  /src/pkg/x.GO  " is Go and App.TSX is JS/TS. It gives importLangUnknown for a
// ".go" on a folder ("dir.go/file"), for no extension, for an empty path and for a bare trailing
// dot.
TEST(ImportLanguage, ByExtension) {
  struct Row {
    const char* path;
    importLang want;
  };
  const std::vector<Row> rows = {
      {"main.go", importLangGo},
      {"  /src/pkg/x.GO  ", importLangGo},
      {"a.js", importLangJSTS},
      {"a.jsx", importLangJSTS},
      {"a.mjs", importLangJSTS},
      {"a.cjs", importLangJSTS},
      {"a.ts", importLangJSTS},
      {"App.TSX", importLangJSTS},
      {"a.mts", importLangJSTS},
      {"a.cts", importLangJSTS},
      {"a.py", importLangPython},
      {"a.pyi", importLangPython},
      {"a.pyw", importLangPython},
      {"Makefile", importLangUnknown},
      {"a.rs", importLangUnknown},
      {"dir.go/file", importLangUnknown},
      {"", importLangUnknown},
      {"a.", importLangUnknown},
  };
  // SCOPED_TRACE tags any failure in this pass with the path, so a failing row can be found in the
  // table.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(importLanguageForPath(r.path), r.want);
  }
}

TEST(ImportInsertLine, Table) {
  struct Row {
    const char* name;
    std::string path;
    std::string file;
    int64_t want;
  };
  const std::vector<Row> rows = {
      // Go.
      {"go grouped import: before the closing parenthesis", "m.go",
       "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc main() {}\n", 5},
      {"go single import then code", "m.go", "package m\n\nimport \"fmt\"\n\nfunc main() {}\n", 4},
      {"go group never closes: leading rule gives the line count", "m.go",
       "package m\n\nimport (\n\t\"fmt\"\n\nfunc main() {}", 6},
      {"go group on one line", "m.go", "package m\nimport ()\nfunc f() {}", 1},
      {"go comments and package only", "m.go", "// Package m.\n/*\n * doc\n */\npackage m\n", 6},
      {"go no package clause: first code line", "m.go", "func f() {}\n", 0},
      // JS/TS.
      {"ts directive, comment, imports, code", "page.ts",
       "\"use client\";\n// header\nimport a from \"a\";\nimport b from \"b\";\nexport default 1;\n", 4},
      {"ts imports split by a blank line: after the first group", "x.ts",
       "import a from \"a\";\n\nimport b from \"b\";\nconst x = 1;\n", 1},
      {"js without imports: first line that is not a directive (either quote) or comment", "x.js",
       "'use strict';\n\"use strict\"\n/**\n * doc\n */\n\nconst x = 1;\n", 6},
      {"js directives and comments then code", "x.js", "\"use strict\"\n/**\n * doc\n */\n\nconst x = 1;\n", 5},
      {"ts re-export counts as import", "x.ts", "export { a } from \"a\";\nexport const b = 1;\n", 1},
      {"tsx upper-case extension is JS/TS", "App.TSX", "// c\nimport React from \"react\";\nfunction App() {}\n",
       2},
      {"ts only directives and imports: the end of the text", "x.ts", "\"use client\"\nimport a from \"a\";", 2},
      {"ts import spanning lines: after its closing line", "x.ts",
       "import {\n  a,\n  b,\n} from \"a\";\nimport c from \"c\";\nconst x = 1;\n", 5},
      {"ts import spanning lines that never closes: before it, never past the file", "x.ts",
       "import a from \"a\";\nimport {\n  a,\nconst x = 1;", 1},
      {"ts brace inside a string opens nothing", "x.ts", "import \"./a{.css\";\nimport b from \"b\";\nconst x = 1;\n",
       2},
      {"ts brace inside a quoted specifier of a spanning import", "x.ts",
       "import {\n  a,\n} from './x}{';\nconst x = 1;\n", 3},
      // Python.
      {"python docstring stays first: the block goes after it and the imports", "m.py",
       "\"\"\"Module doc.\"\"\"\nimport os\n", 3},
      {"python comments and imports", "m.py", "#!/usr/bin/env python\nimport os\nfrom x import y\n\ndef f(): pass\n",
       4},
      {"python only imports: the number of lines", "m.py", "import os\nimport sys", 2},
      // Generic.
      {"no extension uses the generic rule", "Makefile", "# comment\ninclude x.mk\n", 1},
      {"generic sees imports and packages", "A.java", "package a;\n\nimport b.C;\nclass A {}\n", 3},
      {"generic export needs only from", "x.svelte", "export {a}from 'b'\nlet x\n", 1},
      {"generic: a use directive and a from-import are preamble", "page.vue",
       "\"use client\";\nfrom a import b\nlet x\n", 2},
      {"empty file", "x.ts", "", 1},
  };
  // Each row is checked through the InsertLine helper, so splitting the text into lines is part of
  // what is tested.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(InsertLine(r.file, r.path), r.want);
  }
}

// The line tests that remain for one line alone: a Go group's opening line, and an import or
// re-export line as peeling and the JS/TS empty line read it.
TEST(LineClassifiers, Table) {
  // goStart is the expected answer of goImportParenBlockStart and single is that of
  // looksLikeSingleFileImportLine, both checked on the same line.
  struct Row {
    const char* line;
    bool goStart, single;
  };
  // The columns differ: "import(" opens a Go group but is no single import. "   import (" is both.
  // A bare "import" counts as single. Words that only begin with "import" ("important",
  // "importFoo()", "import.meta.url") and "export" without "from" are neither.
  const std::vector<Row> rows = {
      // line                      goStart single
      {"", false, false},
      {"   import (", true, true},
      {"import(", true, false},
      {"import \"fmt\"", false, true},
      {"import.meta.url", false, false},
      {"importFoo()", false, false},
      {"important = 1", false, false},
      {"imports := x", false, false},
      {"import{a}from'b'", false, true},
      {"import", false, true},
      {"import * as a from 'a'", false, true},
      {"// c", false, false},
      {"package main", false, false},
      {"\"use client\";", false, false},
      {"export { a } from \"a\"", false, true},
      {"export {a}from 'b'", false, true},
      {"export const a = 1", false, false},
      {"from x import y", false, false},
  };
  // Both classifiers see every line, so a row pins down each one's answer independently.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(internal::goImportParenBlockStart(r.line), r.goStart);
    EXPECT_EQ(internal::looksLikeSingleFileImportLine(r.line), r.single);
  }
}

// Proposals are compared with the file's import lines after runs of white space are collapsed and
// a trailing semicolon is dropped on either side. Survivors are trimmed and kept in order, a
// repeat is kept once, and blank proposals are removed. The language is importLangUnknown, so only
// the generic reading applies.
TEST(FilterNewImportLines, Table) {
  const std::string file = "import   { a }   from \"a\";\nimport b from \"b\"\nconst x = 1;\n";
  struct Row {
    const char* name;
    std::vector<std::string> proposals;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"differs only in runs of white space", {"import { a } from \"a\";"}, {}},
      {"the file line's trailing semicolon is ignored", {"import { a } from \"a\""}, {}},
      {"the proposal's trailing semicolon is ignored", {"import b from \"b\";"}, {}},
      {"a part of a file line is no match", {"import { a }"}, {"import { a }"}},
      {"the same proposal twice is kept once", {"import c from \"c\"", "  import  c from \"c\"  "},
       {"import c from \"c\""}},
      {"blank proposals vanish", {"", "   ", "\t"}, {}},
      {"kept trimmed and in order", {"  import z from \"z\"  ", "import y from \"y\""},
       {"import z from \"z\"", "import y from \"y\""}},
  };
  // Each row filters the proposals against the same file.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::filterNewImportLines(file, r.proposals, importLangUnknown), r.want);
  }
}

// One filtering case: the proposals against the file, read as lang, and the new ones left.
struct FilterRow {
  const char* name;
  std::string file;
  // The language is given directly rather than derived from a path, so the same text can be read
  // under different rules.
  importLang lang;
  std::vector<std::string> proposals;
  // The proposals expected to survive, in the order the filter returns them.
  std::vector<std::string> want;
};

// Runs every row through the three-argument filterNewImportLines, with no path, and names the
// failing row by its name.
void ExpectFiltered(const std::vector<FilterRow>& rows) {
  for (const FilterRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::filterNewImportLines(r.file, r.proposals, r.lang), r.want);
  }
}

// Go spec and declaration forms are one key: "import \"p\"" matches a group entry "\"p\"" and the
// reverse. Proposing both forms together leaves one spec. A whole group proposal is reduced to its
// specs, and any the file holds are dropped. Under importLangUnknown the same two forms stay
// apart.
TEST(FilterNewImportLines, WholeLinesAndGoSpecs) {
  // Matching is by whole statement: "import re" is not found in "import requests", and an import
  // inside a string on a code line is no match. A bom prefix before the file's first line does not
  // hide that line's import.
  const std::vector<FilterRow> rows = {
      {"import re is not import requests", "import requests\n", importLangPython, {"import re"}, {"import re"}},
      {"an import inside a code line is no match", "x = 'import os'\n", importLangPython, {"import os"},
       {"import os"}},
      {"go spec in a group matches the declaration", "import (\n\t\"p\"\n)\n", importLangGo, {"import \"p\""}, {}},
      {"go declaration matches the group entry", "import \"p\"\n", importLangGo, {"\"p\""}, {}},
      {"go declaration and spec proposed together: one spec", "package m\n", importLangGo,
       {"import \"p\"", "\"p\""}, {"\"p\""}},
      {"go group proposed whole: its specs, the held one dropped", "package m\n\nimport \"fmt\"\n", importLangGo,
       {"import (\n\t\"fmt\"\n\tx \"os\"\n)"}, {"x \"os\""}},
      {"go proposal over lines that is no group: line by line, a group on one line by its specs", "package m\n",
       importLangGo, {"import \"os\"\nimport (\"io\")"}, {"\"os\"", "\"io\""}},
      {"go group that never closes: the lines after it are its specs", "package m\n", importLangGo,
       {"import (", "\"a\"", "b \"b\""}, {"\"a\"", "b \"b\""}},
      {"go lines that import nothing: none", "package m\n", importLangGo, {"import (", "import (\n", ")", "import fmt"},
       {}},
      {"go keys stay apart in other languages", "\"p\"\n", importLangUnknown, {"import \"p\""}, {"import \"p\""}},
      {"a byte order mark before the file's line", "\xEF\xBB\xBFimport json\nx = 1\n", importLangPython, {"import json"},
       {}},
      {"an import sharing its line with another", "import a from \"a\"; import b from \"b\";\na();\n",
       importLangUnknown, {"import b from \"b\";"}, {}},
      {"proposals side by side on one line: one by one", "import a from \"a\";\n", importLangUnknown,
       {"import a from \"a\"; import b from \"b\";"}, {"import b from \"b\";"}},
      {"a semicolon inside quotes cuts nothing", "import x from \"a;b\"; f();\n", importLangUnknown,
       {"import x from \"a;b\""}, {}},
      {"an import after <?php on its line", "<?php use Foo\\Baz;\necho f();\n", importLangUnknown,
       {"use Foo\\Baz;"}, {}},
  };
  // Every row goes through the shared helper.
  ExpectFiltered(rows);
}

// planImportInsert returns the block text and a textPos {line, character}. Worked example: "import
// os\nimport sys" has no final line feed, so the position is {1, 10}, the end of the 10-character
// "import sys", and the text starts with "\n" so the block lands on a line of its own. With a
// final line feed it is {1, 0}, the empty last line.
TEST(PlanImportInsert, TextAndPositionNeverPastTheLastLine) {
  struct Row {
    const char* name;
    const char* path;
    const char* file;
    std::vector<std::string> proposals;
    std::string want_text;
    textPos want_at;
  };
  // In the Go rows the spec copies the group's indentation (four spaces), an empty group gets a
  // tab, and a spec the group already holds gives empty text but still a position at the closing
  // line {3, 0}.
  const std::vector<Row> rows = {
      {"file ends without a line feed: on a line of its own at the end", "m.py", "import os\nimport sys",
       {"import json"}, "\nimport json\n", {1, 10}},
      {"file ends with a line feed: the empty last line", "m.py", "import os\n", {"import json"}, "import json\n",
       {1, 0}},
      {"empty file: the start", "m.py", "", {"import json"}, "import json\n", {0, 0}},
      {"go declaration into a group: a spec line indented like the group", "m.go",
       "package m\n\nimport (\n    \"fmt\"\n)\n", {"import \"os\""}, "    \"os\"\n", {4, 0}},
      {"go alias into an empty group: a tab", "m.go", "package m\nimport (\n)\n", {"import f \"fmt\""},
       "\tf \"fmt\"\n", {2, 0}},
      {"go spec outside a group becomes a declaration", "m.go", "package m\n\nfunc f() {}\n", {"\"os\""},
       "import \"os\"\n", {2, 0}},
      {"go group proposed whole goes into the group as spec lines", "m.go", "package m\n\nimport (\n\t\"fmt\"\n)\n",
       {"import (\n\t\"os\"\n\t\"io\"\n)"}, "\t\"os\"\n\t\"io\"\n", {4, 0}},
      {"go spec already in the group adds nothing", "m.go", "package m\nimport (\n\t\"os\"\n)\n",
       {"import \"os\""}, "", {3, 0}},
      {"ts block before code gets its empty line", "x.ts", "import a from \"a\";\nconst x = 1;\n",
       {"import b from \"b\";"}, "import b from \"b\";\n\n", {1, 0}},
  };
  // Text and position are checked separately here. The ImportPlacement tests below check only the
  // file they produce together.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Called with three arguments, so no position of a change steers the placement.
    const importInsertion plan = planImportInsert(r.file, r.path, r.proposals);
    EXPECT_EQ(plan.text, r.want_text);
    EXPECT_EQ(plan.at, r.want_at);
  }
}

// The rows show that positions are compared as (line, character) pairs. A position before the
// insert point stays. One at or after it on the same line moves down by the inserted line breaks,
// and its character shifts by what follows the last break. Example: p {2,5}, at {2,0}, "a\n": one
// break, so {3,5}. Another example: {1,10} at {1,10} with "\nimport json\n" has two breaks and
// nothing after the last, so {3,0}.
TEST(ShiftPositionAfterInsert, ComparesPositionsNotLines) {
  struct Row {
    const char* name;
    textPos p, at;
    const char* inserted;
    textPos want;
  };
  // Without a break only the column moves: {0,6} with "xyz" inserted at {0,2} becomes {0,9}, which
  // is 6 + 3. On a later line only the line moves: {7,1} becomes {9,1} for two breaks.
  const std::vector<Row> rows = {
      {"before the insert: unchanged", {1, 4}, {2, 0}, "a\n", {1, 4}},
      {"at the insert: past it", {2, 0}, {2, 0}, "a\nb\n", {4, 0}},
      {"same line after the point", {2, 5}, {2, 0}, "a\n", {3, 5}},
      {"same line before the point", {2, 3}, {2, 5}, "\nx\n", {2, 3}},
      {"at the end of a line, text with a leading break", {1, 10}, {1, 10}, "\nimport json\n", {3, 0}},
      {"insert without a break moves the column", {0, 6}, {0, 2}, "xyz", {0, 9}},
      {"later line: only the line moves", {7, 1}, {2, 0}, "a\nb\n", {9, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(shiftPositionAfterInsert(r.p, r.at, r.inserted), r.want);
  }
}

// importBlockForInsert joins the lines with "\n" and ends the last one too. An empty list gives an
// empty string, not a lone line feed.
TEST(ImportBlock, JoinsAndEndsTheLines) {
  EXPECT_EQ(internal::importBlockForInsert({}), "");
  EXPECT_EQ(internal::importBlockForInsert({"import a", "import b"}), "import a\nimport b\n");
}

// jstsFinalizeImportBlock adds one more line feed only when the line at the insert index is code.
// For example, the file "import a…;\nconst x = 1;\n" with insert 1 sees "const x = 1;", so the
// block gains "\n". No extra line feed is added when that line is blank or an import, when the
// index is past the text, when the block already ends in an empty line, or when the block is
// empty.
TEST(JsTsFinalize, TrailingEmptyLine) {
  struct Row {
    const char* name;
    std::string file;
    int64_t insert;
    std::string block;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"code right after: one more line feed", "import a from \"a\";\nconst x = 1;\n", 1, "import b from \"b\";\n",
       "import b from \"b\";\n\n"},
      {"blank line already before the code", "import a from \"a\";\n\nconst x = 1;\n", 1, "import b from \"b\";\n",
       "import b from \"b\";\n"},
      {"import follows", "import a from \"a\";\n", 0, "import b from \"b\";\n", "import b from \"b\";\n"},
      {"at the end of the text", "import a from \"a\";", 1, "import b from \"b\";\n", "import b from \"b\";\n"},
      {"block already ends with an empty line", "const x = 1;", 0, "import b from \"b\";\n\n",
       "import b from \"b\";\n\n"},
      {"empty block stays empty", "const x = 1;", 0, "", ""},
  };
  // The file is split into lines here, as the caller would do, before the index and block are
  // given.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::jstsFinalizeImportBlock(text::SplitFileLines(r.file), r.insert, r.block), r.want);
  }
}

TEST(JsTsFinalize, DirectiveCommentImportsThenCode) {
  const std::string tight = "\"use client\";\n// c\nimport a from \"a\";\nimport b from \"b\";\nconst x = 1;\n";
  const auto lines = text::SplitFileLines(tight);
  // The .tsx path picks the JS/TS rules for both the index and the finalizing.
  const int64_t at = internal::importInsertLine(lines, "page.tsx");
  EXPECT_EQ(at, 4);
  EXPECT_EQ(internal::jstsFinalizeImportBlock(lines, at, "import c from \"c\";\n"), "import c from \"c\";\n\n");

  const std::string spaced = "\"use client\";\n// c\nimport a from \"a\";\nimport b from \"b\";\n\nconst x = 1;\n";
  const auto spaced_lines = text::SplitFileLines(spaced);
  const int64_t spaced_at = internal::importInsertLine(spaced_lines, "page.tsx");
  EXPECT_EQ(spaced_at, 4);
  EXPECT_EQ(internal::jstsFinalizeImportBlock(spaced_lines, spaced_at, "import c from \"c\";\n"),
            "import c from \"c\";\n");
}

// The target counts as import-only when every line that is not blank is an import or a re-export
// with "from". Blank lines between and leading spaces are allowed. Empty or whitespace-only text,
// one code line, or a dynamic "import(" call makes it false.
TEST(ImportOnlyTarget, Table) {
  EXPECT_TRUE(targetTextLooksLikeImportOnlySection("import a from \"a\"\n\n  import b from \"b\"\n"));
  EXPECT_TRUE(targetTextLooksLikeImportOnlySection("export * from \"x\""));
  EXPECT_FALSE(targetTextLooksLikeImportOnlySection(""));
  EXPECT_FALSE(targetTextLooksLikeImportOnlySection("\n  \n"));
  EXPECT_FALSE(targetTextLooksLikeImportOnlySection("import a from \"a\"\nconst x = 1"));
  EXPECT_FALSE(targetTextLooksLikeImportOnlySection("import(\"x\")"));
}

// mergePeelLeadingImportLines splits the leading import statements off a replacement into peeled
// and leaves the remainder in rest. Worked row one: the import is peeled, and rest keeps the empty
// line that followed it, so rest starts with "\n". When the target itself is only imports nothing
// is peeled. Blank lines before the imports are dropped. Indentation stays on a peeled line, and
// its carriage return is removed there but kept in rest.
TEST(PeelLeadingImportLines, Table) {
  // A code line, so the target is not import-only and peeling is allowed in every row that uses
  // it.
  const std::string body = "  return 1;\n";
  struct Row {
    const char* name;
    std::string replacement;
    std::string target;
    std::string wantRest;
    std::vector<std::string> wantPeeled;
  };
  const std::vector<Row> rows = {
      {"import, empty line, code, final break", "import { a } from \"a\";\n\nconst x = a;\n", body,
       "\nconst x = a;\n", {"import { a } from \"a\";"}},
      {"only imports become empty", "import a from \"a\";\nimport b from \"b\";\n", body, "",
       {"import a from \"a\";", "import b from \"b\";"}},
      {"target only imports: nothing peeled", "import a from \"a\";\nconst x = 1;\n",
       "import z from \"z\";\n\nimport y from \"y\";\n", "import a from \"a\";\nconst x = 1;\n", {}},
      {"blank replacement unchanged", "  \n", body, "  \n", {}},
      {"leading blank lines before imports go", "\n\nimport a from \"a\"\nf()", body, "f()", {"import a from \"a\""}},
      {"indentation kept, carriage return removed", "  import a from \"a\"\r\n  f()\r\n", body, "  f()\r\n",
       {"  import a from \"a\""}},
      {"code first: unchanged", "f()\nimport a from \"a\"\n", body, "f()\nimport a from \"a\"\n", {}},
      {"property access is no import", "import.meta.env\nf()\n", body, "import.meta.env\nf()\n", {}},
      {"dynamic import is no import", "import(\"x\")\n", body, "import(\"x\")\n", {}},
      {"re-export with from is one", "export { a } from \"a\"\nf()", body, "f()", {"export { a } from \"a\""}},
      {"export of a declaration is not", "export const a = 1\n", body, "export const a = 1\n", {}},
      {"no final break stays without", "import a\ncode", body, "code", {"import a"}},
  };
  // Each row compares both halves of the result, the remainder and the peeled statements.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The "x.ts" path makes the replacement read by JS/TS rules.
    peeledReplacement got = mergePeelLeadingImportLines(r.replacement, r.target, "x.ts");
    EXPECT_EQ(got.rest, r.wantRest);
    EXPECT_EQ(got.peeled, r.wantPeeled);
  }
}

}  // namespace
}  // namespace imports

namespace imports {
namespace {

// The file once the plan's text is in at its position.
std::string Applied(const std::string& file, const importInsertion& plan) {
  // ByteOffsetAtLineChar turns the plan's line and character into a byte offset in the file. For
  // "import os\nimport sys" and {1, 10} that is 10 + 10 = 20, the end of the text.
  const size_t at = static_cast<size_t>(text::ByteOffsetAtLineChar(file, plan.at.line, plan.at.character));
  // The plan's text is spliced in at that offset, so the text and the position are judged together
  // by the file they leave.
  return file.substr(0, at) + plan.text + file.substr(at);
}

// Each file shape of the languages' leading regions, judged by the file the block leaves.
TEST(ImportPlacement, LeadingRegionAsTheLanguageReadsIt) {
  // Rows prefix their file with this, and the expected files keep it first, ahead of the block.
  const std::string bom = "\xEF\xBB\xBF";
  struct Row {
    const char* name;
    const char* path;
    std::string file;
    std::vector<std::string> proposals;
    // The whole file expected after the block is applied, not just the block or the position.
    std::string want;
  };
  // Worked Python row: after a docstring, a __future__ import, a blank line, "import os" and
  // another blank line, the block goes right before "x = 1", after that blank line. A one-line Go
  // group "import (\"fmt\")" is broken open: the spec goes on a new tab-indented line and ")"
  // moves to its own line. An empty "import ()" is expanded into three lines.
  const std::vector<Row> rows = {
      // Python.
      {"python: parenthesised import spans lines", "m.py",
       "from os.path import (\n    join,\n    sep,\n)\n\nprint(join(sep))\n", {"import json"},
       "from os.path import (\n    join,\n    sep,\n)\n\nimport json\nprint(join(sep))\n"},
      {"python: backslash-continued import", "m.py", "import os, \\\n    sys\nx = 1\n", {"import json"},
       "import os, \\\n    sys\nimport json\nx = 1\n"},
      {"python: docstring and __future__ stay first", "m.py",
       "\"\"\"Tools.\"\"\"\nfrom __future__ import annotations\n\nimport os\n\nx = 1\n", {"import json"},
       "\"\"\"Tools.\"\"\"\nfrom __future__ import annotations\n\nimport os\n\nimport json\nx = 1\n"},
      {"python: an import inside the docstring is text", "m.py", "'''Doc.\n\nimport fake\n'''\nx = 1\n",
       {"import json"}, "'''Doc.\n\nimport fake\n'''\nimport json\nx = 1\n"},
      {"python: shebang, coding line and raw docstring", "m.py",
       "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\nr\"\"\"Doc \\d.\"\"\"\ndef f(): pass\n", {"import re"},
       "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\nr\"\"\"Doc \\d.\"\"\"\nimport re\ndef f(): pass\n"},
      {"python: byte order mark stays first", "m.py", bom + "x = 1\n", {"import json"},
       bom + "import json\nx = 1\n"},
      {"python: a docstring of literals side by side, in parentheses over lines", "m.py",
       "(\"Tools \"\n \"more.\")  \"\"\"And more.\"\"\"\nfrom __future__ import annotations\nx = 1\n", {"import json"},
       "(\"Tools \"\n \"more.\")  \"\"\"And more.\"\"\"\nfrom __future__ import annotations\nimport json\nx = 1\n"},
      {"python: a tuple of strings is code", "m.py", "(\"a\", \"b\")\nx = 1\n", {"import json"},
       "import json\n(\"a\", \"b\")\nx = 1\n"},
      // JavaScript / TypeScript.
      {"js: #! line stays first", "cli.mjs",
       "#!/usr/bin/env node\nimport { a } from \"./a.mjs\";\n\nconsole.log(a);\n", {"import { b } from \"./b.mjs\";"},
       "#!/usr/bin/env node\nimport { a } from \"./a.mjs\";\nimport { b } from \"./b.mjs\";\n\nconsole.log(a);\n"},
      {"js: licence block without stars", "x.js", "/*\nCopyright 2024 Example Ltd.\n*/\nimport x from \"x\";\n\nx();\n",
       {"import y from \"y\";"},
       "/*\nCopyright 2024 Example Ltd.\n*/\nimport x from \"x\";\nimport y from \"y\";\n\nx();\n"},
      {"ts: import spanning lines with comments inside", "x.ts",
       "import {\n  a, // the first; really\n  b, /* } from \"z\"; */\n} from \"./ab\";\nconst c = a + b;\n",
       {"import d from \"./d\";"},
       "import {\n  a, // the first; really\n  b, /* } from \"z\"; */\n} from \"./ab\";\nimport d from \"./d\";\n\nconst c = a + "
       "b;\n"},
      {"tsx: 'use client' without a semicolon is a directive", "p.tsx",
       "'use client'\n\nexport default function P() {}\n", {"import x from \"x\";"},
       "'use client'\n\nimport x from \"x\";\n\nexport default function P() {}\n"},
      {"js: code after an import on its line", "x.js", "import a from \"a\"; a();\n", {"import b from \"b\";"},
       "import a from \"a\";\nimport b from \"b\";\n a();\n"},
      {"ts: byte order mark stays first", "x.ts", bom + "const x = 1;\n", {"import y from \"y\";"},
       bom + "import y from \"y\";\n\nconst x = 1;\n"},
      // Go.
      {"go: one-line group", "m.go", "package main\n\nimport (\"fmt\")\n\nfunc main() { fmt.Println(os.Args) }\n",
       {"import \"os\""}, "package main\n\nimport (\"fmt\"\n\t\"os\"\n)\n\nfunc main() { fmt.Println(os.Args) }\n"},
      {"go: empty group", "m.go", "package main\n\nimport ()\n\nfunc main() {}\n", {"import \"os\""},
       "package main\n\nimport (\n\t\"os\"\n)\n\nfunc main() {}\n"},
      {"go: group lines with trailing comments holding parentheses", "m.go",
       "package main\n\nimport (\n\t\"fmt\" // fmt.Println(\n\t\"strings\" /* ) */\n)\n\nfunc main() {}\n", {"\"os\""},
       "package main\n\nimport (\n\t\"fmt\" // fmt.Println(\n\t\"strings\" /* ) */\n\t\"os\"\n)\n\nfunc main() {}\n"},
      {"go: an import known by path whatever follows it", "m.go",
       "package main\n\nimport (\n\t\"fmt\" // printing\n)\n\nfunc main() {}\n", {"import \"fmt\"", "\"fmt\""},
       "package main\n\nimport (\n\t\"fmt\" // printing\n)\n\nfunc main() {}\n"},
      {"go: cgo preamble stays on import \"C\"", "m.go",
       "package p\n\n/*\n#include <stdio.h>\nimport (\n*/\nimport \"C\"\n\nfunc f() {}\n", {"import \"os\""},
       "package p\n\n/*\n#include <stdio.h>\nimport (\n*/\nimport \"C\"\n\nimport \"os\"\nfunc f() {}\n"},
      {"go: licence block without stars", "m.go", "/*\nCopyright 2024 Example Ltd.\n*/\n\npackage p\n\nfunc f() {}\n",
       {"import \"os\""}, "/*\nCopyright 2024 Example Ltd.\n*/\n\npackage p\n\nimport \"os\"\nfunc f() {}\n"},
      {"go: a directive comment stays on its declaration", "m.go",
       "package p\n\nimport _ \"embed\"\n\n//go:embed x.txt\nvar s string\n", {"import \"os\""},
       "package p\n\nimport _ \"embed\"\n\nimport \"os\"\n//go:embed x.txt\nvar s string\n"},
      // The generic rule: Java, Kotlin, C#, Rust, PHP.
      {"java: licence block without stars", "A.java",
       "/*\nCopyright 2024 Example Ltd.\n*/\npackage a;\n\nimport b.C;\n\nclass A {}\n", {"import b.D;"},
       "/*\nCopyright 2024 Example Ltd.\n*/\npackage a;\n\nimport b.C;\n\nimport b.D;\nclass A {}\n"},
      {"java: an annotation belongs to its class", "A.java", "package a;\n\n@Entity\n@Table(\n  name = \"a\")\nclass A {}\n",
       {"import b.D;"}, "package a;\n\nimport b.D;\n@Entity\n@Table(\n  name = \"a\")\nclass A {}\n"},
      {"java: an annotated package line is preamble", "package-info.java", "/** Docs. */\n@Deprecated\npackage a;\n",
       {"import b.D;"}, "/** Docs. */\n@Deprecated\npackage a;\nimport b.D;\n"},
      {"kotlin: a file annotation stands before the package", "U.kt", "@file:JvmName(\"U\")\npackage a\n\nfun f() {}\n",
       {"import b.C"}, "@file:JvmName(\"U\")\npackage a\n\nimport b.C\nfun f() {}\n"},
      {"c#: an attribute belongs to its class", "A.cs", "[Serializable]\npublic class A {}\n", {"using System;"},
       "using System;\n[Serializable]\npublic class A {}\n"},
      {"c#: using directives, global ones first, are the import region", "A.cs",
       "global using System;\nusing static System.Math;\nusing IO = System.IO;\n\nnamespace X;\n\nclass A {}\n",
       {"using System.Linq;"},
       "global using System;\nusing static System.Math;\nusing IO = System.IO;\n\nusing System.Linq;\nnamespace X;\n\nclass "
       "A {}\n"},
      {"c#: a using statement is code", "P.cs", "using var f = Open();\nusing (f) { }\n", {"using System.Linq;"},
       "using System.Linq;\nusing var f = Open();\nusing (f) { }\n"},
      {"rust: multi-line inner attribute, then an attribute on a module", "lib.rs",
       "#![allow(\n    dead_code,\n)]\n\nuse std::io;\n\n#[cfg(test)]\nmod tests;\n", {"use std::fs;"},
       "#![allow(\n    dead_code,\n)]\n\nuse std::io;\n\nuse std::fs;\n#[cfg(test)]\nmod tests;\n"},
      {"rust: module docs stay first, item docs stay on the item", "lib.rs",
       "//! Crate docs.\n/*! More. */\n\n/// A thing.\npub struct A;\n", {"use std::fs;"},
       "//! Crate docs.\n/*! More. */\n\nuse std::fs;\n/// A thing.\npub struct A;\n"},
      {"rust: an attribute on an import goes with it", "lib.rs", "#[cfg(unix)]\nuse std::os::unix;\n\nfn f() {}\n",
       {"use std::fs;"}, "#[cfg(unix)]\nuse std::os::unix;\n\nuse std::fs;\nfn f() {}\n"},
      {"rust: extern crate and public re-exports are imports", "lib.rs",
       "#![no_std]\n#[macro_use]\nextern crate serde;\npub use a::B;\npub(crate) use c::D;\n\nextern \"C\" { fn g(); }\n",
       {"use std::fs;"},
       "#![no_std]\n#[macro_use]\nextern crate serde;\npub use a::B;\npub(crate) use c::D;\n\nuse std::fs;\nextern \"C\" { fn "
       "g(); }\n"},
      {"php: <?php, declare, namespace and uses stay first", "A.php",
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App;\n\nuse Foo\\Bar;\n\nclass A {}\n", {"use Foo\\Baz;"},
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App;\n\nuse Foo\\Bar;\n\nuse Foo\\Baz;\nclass A {}\n"},
      {"php: a file docblock then the namespace", "A.php", "<?php\n/**\n * File.\n */\n\nnamespace App;\n\nclass A {}\n",
       {"use Foo\\Baz;"}, "<?php\n/**\n * File.\n */\n\nnamespace App;\n\nuse Foo\\Baz;\nclass A {}\n"},
      {"php: code on the <?php line", "a.php", "<?php echo f();\n", {"use Foo\\Baz;"},
       "<?php use Foo\\Baz;\necho f();\n"},
      {"php: page text before the open tag stays page text", "page.php",
       "<html>\n<?= $title ?>\n<?php\nuse Foo\\Bar;\necho 1;\n?>\n</html>\n", {"use Foo\\Baz;"},
       "<html>\n<?= $title ?>\n<?php\nuse Foo\\Bar;\nuse Foo\\Baz;\necho 1;\n?>\n</html>\n"},
      {"php: the open tag in capitals", "A.php", "<?PHP\nnamespace App;\nclass A {}\n", {"use Foo\\Baz;"},
       "<?PHP\nnamespace App;\nuse Foo\\Baz;\nclass A {}\n"},
  };
  // Each row is placed with no position of a change and compared as a whole file.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const importInsertion plan = planImportInsert(r.file, r.path, r.proposals);
    EXPECT_EQ(Applied(r.file, plan), r.want);
  }
}

// A statement that spans lines is peeled whole or not at all; an export of a declaration whose
// string holds " from " is code and stays in the replacement.
TEST(PeelLeadingImportLines, StatementsNotLines) {
  // A code line, so the target never blocks peeling.
  const std::string body = "  return 1;\n";
  struct Row {
    const char* name;
    std::string replacement;
    std::string wantRest;
    std::vector<std::string> wantPeeled;
  };
  // A statement over lines is peeled whole with its inner line breaks. One that never closes stays
  // in the replacement untouched. "export const" with " from " inside its string is code.
  const std::vector<Row> rows = {
      {"import spanning lines", "import {\n  a,\n  b,\n} from \"./ab\";\nf(a, b);\n", "f(a, b);\n",
       {"import {\n  a,\n  b,\n} from \"./ab\";"}},
      {"import that never closes stays", "import {\n  a,\nf(a);\n", "import {\n  a,\nf(a);\n", {}},
      {"export of a declaration with from in a string", "export const greeting = \"hello from \" + name;\n",
       "export const greeting = \"hello from \" + name;\n", {}},
      {"re-export of a namespace", "export * as ns from \"c\";\nf();\n", "f();\n", {"export * as ns from \"c\";"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // JS/TS rules apply through the "x.ts" path.
    peeledReplacement got = mergePeelLeadingImportLines(r.replacement, body, "x.ts");
    EXPECT_EQ(got.rest, r.wantRest);
    EXPECT_EQ(got.peeled, r.wantPeeled);
  }
}


// PHP's own checker on a text, when php is installed: nullopt without it, else whether `php -l`
// accepts the text.
std::optional<bool> PhpAccepts(const std::string& text) {
  // Without an executable at this fixed path the check is skipped: nullopt makes the callers'
  // EXPECT_NE pass.
  if (access("/usr/bin/php", X_OK) != 0) return std::nullopt;
  // mkstemp replaces the XXXXXX in this writable array with a unique name and opens the file, so
  // the buffer has to be a char array and not a literal.
  char path[] = "/tmp/zv-php-lint-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  // Only a write of every byte counts. Otherwise status becomes -1 below and the function returns
  // false.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // php -l checks syntax only; its output is sent to /dev/null. std::system returns 0 only when
  // the command exits with 0.
  const int status = written ? std::system((std::string("/usr/bin/php -l ") + path + " >/dev/null 2>&1").c_str()) : -1;
  // The file is removed whether or not the check ran, once mkstemp has created it.
  unlink(path);
  return status == 0;
}

// Literals and comments each language writes its own way, inside the leading region: the block
// goes where it would without them (before: PHP's "?>" was read as part of a comment and a
// declare without its ";" as code, a Rust raw string as an unclosed one, C#'s extern alias as code).
TEST(ImportPlacement, EachLanguagesOwnLiteralsAndComments) {
  // Here each row has a single proposal string, which is wrapped in a one-element vector below.
  struct Row {
    const char* name;
    const char* path;
    std::string file;
    std::string proposal;
    std::string want;
  };
  // Worked PHP row: in "<?php declare(strict_types=1) ?>" the "?>" ends the declare, so the block
  // gets ";" after it and the use is placed before " ?>", which moves to its own line. Rust raw,
  // byte and multi-line strings, character literals and nested comments each hide the "]" or ";"
  // inside them, so the block still goes after the last real use.
  const std::vector<Row> rows = {
      // PHP: "?>" ends a line comment and the code; a statement it ends lacks its ";".
      {"php: ?> ends a // comment, the use stays code", "view.php", "<?php // View ?>\n<p>hi</p>\n", "use Foo\\Baz;",
       "<?php // View \nuse Foo\\Baz;\n?>\n<p>hi</p>\n"},
      {"php: ?> ends a # comment", "view.php", "<?php # View ?>\n<p>hi</p>\n", "use Foo\\Baz;",
       "<?php # View \nuse Foo\\Baz;\n?>\n<p>hi</p>\n"},
      {"php: a declare that ?> ends is preamble, and gets its ;", "view.php",
       "<?php declare(strict_types=1) ?>\n<p>hi</p>\n", "use Foo\\Baz;",
       "<?php declare(strict_types=1);\nuse Foo\\Baz;\n ?>\n<p>hi</p>\n"},
      {"php: a use that ?> ends, a comment after it", "view.php", "<?php use A\\B /* b */ ?>\n<p>hi</p>\n",
       "use Foo\\Baz;", "<?php use A\\B;\nuse Foo\\Baz;\n /* b */ ?>\n<p>hi</p>\n"},
      {"php: ?> inside a block comment or a string ends nothing", "a.php",
       "<?php\nnamespace App;\nuse A\\B; /* ?> */\nuse C\\{D, E};\n$x = '?>';\n", "use Foo\\Baz;",
       "<?php\nnamespace App;\nuse A\\B; /* ?> */\nuse C\\{D, E};\nuse Foo\\Baz;\n$x = '?>';\n"},
      {"php: a #[ attribute is no comment", "a.php", "<?php\nnamespace App;\n\n#[Attr('x')]\nclass A {}\n",
       "use Foo\\Baz;", "<?php\nnamespace App;\n\nuse Foo\\Baz;\n#[Attr('x')]\nclass A {}\n"},
      // Rust: raw and byte strings, character literals and lifetimes, nested block comments.
      {"rust: a raw string with a quote in an inner attribute", "lib.rs", "#![doc = r#\"say \"hi\"#]\n\nfn f() {}\n",
       "use std::fs;", "#![doc = r#\"say \"hi\"#]\n\nuse std::fs;\nfn f() {}\n"},
      {"rust: a raw string holding a quoted ]", "lib.rs", "#![doc = r##\"a \"]\" b\"##]\nuse a::b;\nfn f() {}\n",
       "use std::fs;", "#![doc = r##\"a \"]\" b\"##]\nuse a::b;\nuse std::fs;\nfn f() {}\n"},
      {"rust: raw byte string holding a ]", "lib.rs", "#![doc = br\"]\"]\n//! Docs.\nuse a::b;\n\nfn f() {}\n",
       "use std::fs;", "#![doc = br\"]\"]\n//! Docs.\nuse a::b;\n\nuse std::fs;\nfn f() {}\n"},
      {"rust: a string spanning lines in an attribute", "lib.rs",
       "#![doc = \"one\n]two\"]\nuse a::b;\nfn f() {}\n", "use std::fs;",
       "#![doc = \"one\n]two\"]\nuse a::b;\nuse std::fs;\nfn f() {}\n"},
      {"rust: a character literal ] and a lifetime in attributes", "lib.rs",
       "#![cfg_attr(x, doc = ']')]\n#![cfg_attr(y, z = \"'a\")]\nuse a::b;\nfn f() {}\n", "use std::fs;",
       "#![cfg_attr(x, doc = ']')]\n#![cfg_attr(y, z = \"'a\")]\nuse a::b;\nuse std::fs;\nfn f() {}\n"},
      {"rust: nested block comments", "lib.rs", "/* a /* b */ use x::y; */\nuse a::b;\nfn f() {}\n", "use std::fs;",
       "/* a /* b */ use x::y; */\nuse a::b;\nuse std::fs;\nfn f() {}\n"},
      // C#: extern aliases first; verbatim and raw strings in attributes.
      {"c#: extern alias stays first", "A.cs", "extern alias Legacy;\nusing System;\n\nclass A {}\n",
       "using System.Linq;", "extern alias Legacy;\nusing System;\n\nusing System.Linq;\nclass A {}\n"},
      {"c#: extern alias alone", "A.cs", "extern alias Legacy;\n\nclass A {}\n", "using System.Linq;",
       "extern alias Legacy;\n\nusing System.Linq;\nclass A {}\n"},
      {"c#: a verbatim string with a ] in an assembly attribute", "A.cs",
       "using System;\n[assembly: Note(@\"a \"\"]\"\" b\")]\nclass A {}\n", "using System.Linq;",
       "using System;\nusing System.Linq;\n[assembly: Note(@\"a \"\"]\"\" b\")]\nclass A {}\n"},
      // Java and Kotlin text blocks.
      {"java: a text block in an annotation", "A.java", "package a;\n\nimport b.C;\n\n@Q(\"\"\"\n  ) \"\n\"\"\")\nclass A {}\n",
       "import b.D;", "package a;\n\nimport b.C;\n\nimport b.D;\n@Q(\"\"\"\n  ) \"\n\"\"\")\nclass A {}\n"},
      // JavaScript: a template literal's hole holding a backtick.
      {"js: a template literal whose hole holds a template", "x.mjs",
       "import a from \"a\" with { type: `${`}`}` };\nf();\n", "import b from \"b\";",
       "import a from \"a\" with { type: `${`}`}` };\nimport b from \"b\";\n\nf();\n"},
  };
  // Each row is checked on the applied file. PHP rows are also handed to the PHP linter.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string got = Applied(r.file, planImportInsert(r.file, r.path, {r.proposal}));
    EXPECT_EQ(got, r.want);
    // Only .php paths go to the linter. It would reject the other languages' files.
    if (std::string_view(r.path).ends_with(".php")) {
      // Passes when php is missing (nullopt) or accepts the text, and fails only when php runs and
      // rejects it.
      EXPECT_NE(PhpAccepts(got), std::optional<bool>(false)) << got;
    }
  }
}

// A PHP file of several namespaces: the use goes into the one that holds the change (before, it
// went into the first, where the class it names is not found).
TEST(ImportPlacement, PhpUseGoesIntoTheNamespaceOfTheChange) {
  const std::string unbraced =
      "<?php\n"                       // 0
      "declare(strict_types=1);\n"    // 1
      "namespace Nette\\Utils;\n"     // 2
      "use Nette\\A;\n"               // 3
      "class Html {}\n"               // 4
      "namespace Nette\\Localization;\n"  // 5
      "interface Translator {}\n"     // 6
      "$x = new Probe();\n";          // 7
  const std::string braced =
      "<?php\n"                       // 0
      "namespace A {\n"               // 1
      "    use X\\Y;\n"               // 2
      "    class C {}\n"              // 3
      "}\n"                           // 4
      "namespace B {\n"               // 5
      "    $s = 'namespace Z;';\n"    // 6
      "    class D {}\n"              // 7
      "}\n";                          // 8
  const std::string tricky =
      "<?php\n"                                 // 0
      "namespace A;\n"                          // 1
      "// namespace Fake;\n"                    // 2
      "$t = <<<EOT\nnamespace Heredoc;\nEOT;\n"  // 3-5
      "namespace\\f();\n"                       // 6
      "?>\n<p>namespace Page;</p>\n<?php\n"     // 7-9
      "namespace B;\n"                          // 10
      "f();\n";                                 // 11
  struct Row {
    const char* name;
    // A reference to one of the three strings above, which outlive the rows.
    const std::string& file;
    // The position of the change. With nullopt the first namespace is used.
    std::optional<textPos> near;
    std::string want_after;  // the text right before the inserted block
  };
  const std::vector<Row> rows = {
      {"unbraced: a change in the second namespace", unbraced, textPos{7, 3},
       "namespace Nette\\Localization;\n"},
      {"unbraced: a change in the first namespace", unbraced, textPos{4, 0}, "use Nette\\A;\n"},
      {"unbraced: a change above every namespace takes the first", unbraced, textPos{1, 0},
       "use Nette\\A;\n"},
      {"unbraced: no position takes the first", unbraced, std::nullopt, "use Nette\\A;\n"},
      {"unbraced: past the last line takes the last", unbraced, textPos{99, 0},
       "namespace Nette\\Localization;\n"},
      {"braced: a change in the second block", braced, textPos{7, 4}, "namespace B {\n"},
      {"braced: a change in the first block", braced, textPos{3, 4}, "    use X\\Y;\n"},
      {"namespace words in comments, heredocs, calls and page text are none", tricky, textPos{6, 0},
       "// namespace Fake;\n"},
      {"after page text the next namespace counts", tricky, textPos{11, 0}, "namespace B;\n"},
  };
  // All rows insert the same use and check where it landed and that PHP accepts the result.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The fourth argument passes the position of the change, which picks the namespace.
    const importInsertion plan =
        planImportInsert(r.file, "x.php", {"use Zv\\Probe;"}, r.near);
    // The same offset that Applied computes, kept here so the text before the insertion can be
    // checked.
    const size_t at = static_cast<size_t>(text::ByteOffsetAtLineChar(r.file, plan.at.line, plan.at.character));
    // The prefix ending with want_after pins the insertion point without stating its line. A
    // failure prints the whole applied file.
    EXPECT_TRUE(r.file.substr(0, at).ends_with(r.want_after)) << Applied(r.file, plan);
    // The block is the proposal alone with one line feed: no blank line is added around it.
    EXPECT_EQ(plan.text, "use Zv\\Probe;\n");
    // The applied file must not be rejected by php -l, when php is installed.
    EXPECT_NE(PhpAccepts(Applied(r.file, plan)), std::optional<bool>(false)) << Applied(r.file, plan);
  }
}

// A statement spanning lines is peeled whole by the rules of the file's language: a "#" comment
// in Python and PHP hides its brackets (JavaScript's rules would read them and cut the statement).
TEST(PeelLeadingImportLines, StatementsEndByTheFilesLanguage) {
  // A code line, so the target never stops peeling.
  const std::string body = "  return 1;\n";
  struct Row {
    const char* name;
    const char* path;
    std::string replacement;
    std::string wantRest;
    std::vector<std::string> wantPeeled;
  };
  const std::vector<Row> rows = {
      {"python: a comment holding a bracket", "m.py", "import a  # (see b\nx = 1\n", "x = 1\n",
       {"import a  # (see b"}},
      {"python: a backslash continuation", "m.py", "import a, \\\n    b\nx = 1\n", "x = 1\n",
       {"import a, \\\n    b"}},
      {"go: a group whose comment holds a bracket", "m.go", "import (\n\t\"a\" // )\n)\nvar x = 1\n",
       "var x = 1\n", {"import (\n\t\"a\" // )\n)"}},
      {"ts: a block comment spanning lines inside braces", "x.ts",
       "import {\n  a, /* }\n  */ b,\n} from \"./ab\";\nf();\n", "f();\n", {"import {\n  a, /* }\n  */ b,\n} from \"./ab\";"}},
      {"rust: a nested comment holding a brace", "lib.rs", "import {\n  a, /* /* } */ } */\n};\nf();\n", "f();\n",
       {"import {\n  a, /* /* } */ } */\n};"}},
  };
  // Each row peels with its own path's language, against the shared target.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The path, not the target, decides the reading rules.
    peeledReplacement got = mergePeelLeadingImportLines(r.replacement, body, r.path);
    EXPECT_EQ(got.rest, r.wantRest);
    EXPECT_EQ(got.peeled, r.wantPeeled);
  }
}

// A statement the file holds over several lines is one import: proposed again, as one string
// (peeled off a replacement) or one line a proposal, in any line breaking, it is dropped; a new
// statement given line by line stays whole even where its lines match lines of the file.
TEST(FilterNewImportLines, StatementsNotLines) {
  const std::string js = "import {\n  a,\n  b,\n} from \"./ab.mjs\";\n\nexport {\n  c,\n} from \"./c.mjs\";\nf(a, b);\n";
  const std::string py = "from os.path import (\n    join,\n    sep,\n)\nx = 1\n";
  const std::string rs = "use std::{\n    fs,\n    io,\n};\nfn f() {}\n";
  // Statements match whatever their line breaking: CR LF breaks, one line per proposal, all on one
  // line, or broken elsewhere. Importing only some of the names the file already takes from a
  // module is nothing new. A new statement given line by line is kept as one string joined with
  // "\n". White space inside quotes is significant ("a b" vs "a  b"), and so is a space between
  // words ("ab" vs "a b").
  const std::vector<FilterRow> rows = {
      {"the same statement as one string", js, importLangJSTS, {"import {\n  a,\n  b,\n} from \"./ab.mjs\";"}, {}},
      {"the same statement with CR LF line breaks", js, importLangJSTS,
       {"import {\r\n  a,\r\n  b,\r\n} from \"./ab.mjs\";"}, {}},
      {"the same statement one line a proposal", js, importLangJSTS,
       {"import {", "  a,", "  b,", "} from \"./ab.mjs\";"}, {}},
      {"the same statement on one line", js, importLangJSTS, {"import { a, b } from \"./ab.mjs\";"}, {}},
      {"the same statement broken otherwise", js, importLangJSTS, {"import {a,\n b} from \"./ab.mjs\""}, {}},
      {"the same re-export over lines", js, importLangJSTS, {"export { c } from \"./c.mjs\";"}, {}},
      {"some of the names the file imports from the module: nothing new", js, importLangJSTS,
       {"import {\n  a,\n} from \"./ab.mjs\";"}, {}},
      {"a new statement line by line stays whole though its lines match the file's", js, importLangJSTS,
       {"import {", "  c,", "} from \"./other.mjs\";"}, {"import {\n  c,\n} from \"./other.mjs\";"}},
      {"quoted text keeps its spaces", "import \"a b\";\n", importLangJSTS, {"import \"a  b\";"},
       {"import \"a  b\";"}},
      {"words stay apart", "import ab from \"x\";\n", importLangJSTS, {"import a b from \"x\";"},
       {"import a b from \"x\";"}},
      {"python parenthesised import, proposed on one line", py, importLangPython,
       {"from os.path import (join, sep)"}, {}},
      {"python: one name of it alone: nothing new", py, importLangPython, {"from os.path import join"}, {}},
      {"rust use list over lines", rs, importLangUnknown, {"use std::{fs, io};"}, {}},
  };
  // All rows run through the shared helper with the given language.
  ExpectFiltered(rows);
}

// The block takes the file's line ending, every line break of it (the one before it at the end
// of a last line holding text, the JS/TS empty line after it, the breaks inside a statement over
// lines); a file of mostly LF lines keeps LF even where a proposal came with CR LF.
TEST(PlanImportInsert, BlockTakesTheFilesLineEnding) {
  // The whole file expected after the block is applied.
  struct Row {
    const char* name;
    const char* path;
    std::string file;
    std::vector<std::string> proposals;
    std::string want;
  };
  // Worked rows: "import os\nx = 1\r\ny = 2\n" has two LF breaks to one CR LF, so LF is used, and
  // the proposal "import a\r\nimport b" becomes two LF lines. With more CR LF than LF, CR LF is
  // used. A file with no break at all gets LF. A CR LF file with no final break gets "\r\n" before
  // the block.
  const std::vector<Row> rows = {
      {"python CRLF", "m.py", "import os\r\n\r\nx = 1\r\n", {"import json", "import re"},
       "import os\r\n\r\nimport json\r\nimport re\r\nx = 1\r\n"},
      {"ts CRLF: the empty line before code too", "x.ts", "import a from \"a\";\r\nconst x = 1;\r\n",
       {"import b from \"b\";"}, "import a from \"a\";\r\nimport b from \"b\";\r\n\r\nconst x = 1;\r\n"},
      {"ts CRLF: a statement over lines", "x.ts", "const x = 1;\r\n", {"import {\n  b,\n} from \"b\";"},
       "import {\r\n  b,\r\n} from \"b\";\r\n\r\nconst x = 1;\r\n"},
      {"CRLF without a final line break: the break before the block", "m.py", "import os\r\nimport sys",
       {"import json"}, "import os\r\nimport sys\r\nimport json\r\n"},
      {"go CRLF into a group", "m.go", "package m\r\n\r\nimport (\r\n\t\"fmt\"\r\n)\r\n", {"import \"os\""},
       "package m\r\n\r\nimport (\r\n\t\"fmt\"\r\n\t\"os\"\r\n)\r\n"},
      {"mostly LF: LF, also for a CR LF proposal", "m.py", "import os\nx = 1\r\ny = 2\n", {"import a\r\nimport b"},
       "import os\nimport a\nimport b\nx = 1\r\ny = 2\n"},
      {"mostly CR LF", "m.py", "import os\r\nx = 1\ny = 2\r\n", {"import json"},
       "import os\r\nimport json\r\nx = 1\ny = 2\r\n"},
      {"one line without a break: LF", "m.py", "x = 1", {"import json"}, "import json\nx = 1"},
  };
  // Each row is compared as the applied file, so every line break of the block and around it
  // counts.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Applied(r.file, planImportInsert(r.file, r.path, r.proposals)), r.want);
  }
}

}  // namespace
}  // namespace imports

namespace imports {
namespace {

// An import is compared with the file's by what it imports, after the language's equivalences: a
// proposal that imports nothing new goes, one that imports some new names keeps only those, and
// no name is bound twice.
TEST(FilterNewImportLines, WhatAStatementImports) {
  // Holds a class import and a function import that the rows compare with.
  const std::string php = "<?php\nnamespace App;\n\nuse Psr\\Log\\LoggerInterface;\nuse function Foo\\helper;\n";
  // A default import and named imports with an alias, with different quote styles.
  const std::string js = "import utils from \"../utils.js\";\nimport { a, b as c } from './ab.js';\n";
  // A future import, a dotted module and an aliased from-import.
  const std::string py = "from __future__ import annotations\nimport os.path\nfrom x import y, z as w\n";
  // A plain use and a nested group with an alias.
  const std::string rs = "use std::fs;\nuse a::{B, c::D as E};\n";
  // The path goes to the filter as a fourth argument as well as setting the language.
  struct Row {
    const char* name;
    std::string path;
    std::string file;
    std::vector<std::string> proposals;
    std::vector<std::string> want;
  };
  // Worked rows: a PHP group use of one held and one new class survives as a single "use
  // Psr\\Log\\NullLogger;". "from x import (y, v)" becomes "from x import v" without the
  // parentheses, and "use a::{B, F};" becomes "use a::F;". A name the file already binds from
  // another path is dropped, so nothing is bound twice. The default plus a new name keeps just "{
  // u }", in the proposal's own quoting.
  const std::vector<Row> rows = {
      {"php: a leading backslash", "A.php", php, {"use \\Psr\\Log\\LoggerInterface;"}, {}},
      {"php: other letter case", "A.php", php, {"use psr\\log\\loggerinterface;"}, {}},
      {"php: a group use of a held and a new class", "A.php", php, {"use Psr\\Log\\{LoggerInterface, NullLogger};"},
       {"use Psr\\Log\\NullLogger;"}},
      {"php: a function import is apart from a class of the same name", "A.php", php,
       {"use function Psr\\Log\\LoggerInterface;"}, {"use function Psr\\Log\\LoggerInterface;"}},
      {"php: the name bound from elsewhere", "A.php", php, {"use Other\\LoggerInterface;"}, {}},
      {"php: a new alias is new", "A.php", php, {"use Psr\\Log\\LoggerInterface as Log;"},
       {"use Psr\\Log\\LoggerInterface as Log;"}},
      {"php: a trait use inside a class binds nothing", "A.php", "<?php\nclass A {\n    use Helper;\n}\n",
       {"use App\\Helper;"}, {"use App\\Helper;"}},
      {"js: single quotes for double", "x.js", js, {"import utils from '../utils.js';"}, {}},
      {"js: names in another order and quote", "x.js", js, {"import { b as c, a } from \"./ab.js\";"}, {}},
      {"js: a held and a new name", "x.js", js, {"import { a, d } from \"./ab.js\";"}, {"import { d } from \"./ab.js\";"}},
      {"js: the default and a new name", "x.js", js, {"import utils, { u } from '../utils.js'"},
       {"import { u } from '../utils.js'"}},
      {"js: a side-effect import of a module imported", "x.js", js, {"import './ab.js';"}, {}},
      {"js: a name bound from another module", "x.js", js, {"import { utils } from \"./other.js\";"}, {}},
      {"ts: a type import of a held name", "x.ts", js, {"import type { a } from \"./ab.js\";"}, {}},
      {"python: parentheses", "m.py", py, {"from x import (y)"}, {}},
      {"python: parentheses over lines, names in another order", "m.py", py, {"from x import (\n    z as w,\n    y,\n)"},
       {}},
      {"python: a future import in parentheses", "m.py", py, {"from __future__ import (annotations)"}, {}},
      {"python: one held and one new name", "m.py", py, {"from x import (y, v)"}, {"from x import v"}},
      {"python: a submodule is apart from its package", "m.py", py, {"import os"}, {"import os"}},
      {"python: import list with a held module", "m.py", py, {"import os.path, sys"}, {"import sys"}},
      {"rust: braces around one name", "lib.rs", rs, {"use std::{fs};"}, {}},
      {"rust: a nested group, in another order", "lib.rs", rs, {"use a::{c::{D as E}, B};"}, {}},
      {"rust: a held and a new name", "lib.rs", rs, {"use a::{B, F};"}, {"use a::F;"}},
      {"rust: the name bound from another path", "lib.rs", rs, {"use other::B;"}, {}},
      {"rust: self", "lib.rs", "use std::io;\n", {"use std::io::{self};"}, {}},
      {"two proposals of one import in two spellings: once", "x.js", "", {"import z from 'z';", "import z from \"z\";"},
       {"import z from 'z';"}},
  };
  // Unlike ExpectFiltered, the language comes from importLanguageForPath, and the path is passed
  // on too.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The fourth argument gives the filter the path as well as the derived language.
    EXPECT_EQ(internal::filterNewImportLines(r.file, r.proposals, importLanguageForPath(r.path), r.path), r.want);
  }
}

// A use group nested far deeper than real code is not read for its names (it would cost a split of
// the rest of the line a level, and a level of stack): the proposal is compared with it as text.
TEST(ImportPlacement, DeeplyNestedRustGroupsAreNotReadForNames) {
  // levels is the depth of "b::{" groups, and added is how many proposals survive: 0 when the
  // group is read and already binds Probe, 1 when it is compared as text.
  struct Row {
    size_t levels;
    size_t added;  // 0: the file's group is read and binds Probe already
  };
  // At 12 levels the file's group is read, so Probe is held and nothing is added. At 100000 levels
  // it is not read, so the proposal differs as text and survives.
  for (const Row& row : {Row{12, 0}, Row{100000, 1}}) {
    SCOPED_TRACE(row.levels);
    // Builds "use a::" then levels of "b::{", Probe and as many "}". At 2 levels that is "use
    // a::b::{b::{Probe}};" followed by a function line.
    std::string file = "use a::";
    for (size_t i = 0; i < row.levels; ++i) file += "b::{";
    file += "Probe";
    file += std::string(row.levels, '}') + ";\nfn f() {}\n";
    // Only the count of survivors is checked, not their text.
    EXPECT_EQ(internal::filterNewImportLines(file, {"use zv::{Probe};"}, importLanguageForPath("lib.rs"), "lib.rs").size(),
              row.added);
  }
}

// Every Go import the block adds is a declaration or a group spec, whatever shape the file's
// imports and the proposal have.
TEST(ImportPlacement, GoBlocksAreDeclarationsOrSpecs) {
  // A file with no imports at all.
  const std::string none = "package a\n\nfunc F() {}\n";
  // A file with a single import declaration.
  const std::string single = "package a\n\nimport \"fmt\"\n\nfunc F() { fmt.Println() }\n";
  // A file with a one-entry import group.
  const std::string group = "package a\n\nimport (\n\t\"fmt\"\n)\n\nfunc F() { fmt.Println() }\n";
  // A group whose only spec binds the name zvb, which the rows reuse for other packages.
  const std::string named = "package a\n\nimport (\n\tzvb \"zv/x\"\n)\n\nfunc F() { zvb.X() }\n";
  struct Row {
    const char* name;
    const std::string& file;
    std::vector<std::string> proposals;
    std::string want_block;
  };
  // Worked rows: into a file with a single declaration or none, specs and groups become one
  // "import" declaration each. Into a group file a declaration becomes a tab-indented spec. A
  // proposed name the file already gives another package is dropped. Of two proposals binding one
  // name the first wins. The file's own spec followed by its name for another package gives empty
  // text.
  const std::vector<Row> rows = {
      {"single: a bare path", single, {"\"zv/r4a\""}, "import \"zv/r4a\"\n"},
      {"single: an alias", single, {"zvb \"zv/r4b\""}, "import zvb \"zv/r4b\"\n"},
      {"single: a group whole", single, {"import (\n\t\"zv/r4c\"\n\tzvd \"zv/r4d\"\n)"},
       "import \"zv/r4c\"\nimport zvd \"zv/r4d\"\n"},
      {"single: a group line by line", single, {"import (", "\"zv/r4c\"", "zvd \"zv/r4d\"", ")"},
       "import \"zv/r4c\"\nimport zvd \"zv/r4d\"\n"},
      {"none: an alias", none, {"zvb \"zv/r4b\""}, "import zvb \"zv/r4b\"\n"},
      {"none: a group line by line", none, {"import (", "\t_ \"zv/r4c\"", ")"}, "import _ \"zv/r4c\"\n"},
      {"group: an alias declaration", group, {"import zvb \"zv/r4b\""}, "\tzvb \"zv/r4b\"\n"},
      {"group: a group line by line", group, {"import (", "\"zv/r4c\"", ". \"zv/r4d\"", ")"},
       "\t\"zv/r4c\"\n\t. \"zv/r4d\"\n"},
      {"group: a held spec inside a proposed group", group, {"import (\n\t\"fmt\"\n\t\"os\"\n)"}, "\t\"os\"\n"},
      {"group: a name the file gives another package", named, {"zvb \"zv/r4b\"", "_ \"zv/r4e\""}, "\t_ \"zv/r4e\"\n"},
      {"single: one name for two packages proposed: the first", single, {"zvb \"zv/r4b\"", "zvb \"zv/r4x\""},
       "import zvb \"zv/r4b\"\n"},
      {"group: the file's own spec proposed, then its name for another package", named,
       {"zvb \"zv/x\"", "zvb \"zv/other\""}, ""},
  };
  // Only the block text is checked here. Where it goes is left to the other tests.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(planImportInsert(r.file, "a.go", r.proposals).text, r.want_block);
  }
}


// Where a block created "at the beginning" goes: after what the language wants before every other
// statement. `^` in the text marks the offset; a row without one wants 0 (the file's first byte).
TEST(CreateBeginning, AfterWhatTheLanguageWantsFirst) {
  // Prefixed to a Python file to show that the kept region starts after it.
  const std::string bom = "\xEF\xBB\xBF";
  struct Row {
    const char* name;
    const char* path;
    // The text with an optional "^" marking the expected end of the kept region.
    std::string text;
  };
  // Worked rows: in "\"\"\"Doc.\"\"\"^\nimport os\n" the docstring is 10 bytes, so 10 is expected.
  // In "\"use strict\"; ^let a = 1;" the mark is at 14, after the space that follows the
  // semicolon. A future import after other code, an outer Rust attribute, or a .md or .txt file
  // keep nothing, so 0 is expected.
  const std::vector<Row> rows = {
      {"python: plain code", "a.py", "import os\nx = 1\n"},
      {"python: a comment only", "a.py", "# note\nx = 1\n"},
      {"python: docstring", "a.py", "\"\"\"Doc.\"\"\"^\nimport os\n"},
      {"python: docstring over lines, then code", "a.py", "'''Doc\nmore.'''^\nx = 1\n"},
      {"python: docstring and future imports with comments between", "a.py",
       "# head\n\"\"\"Doc.\"\"\"\n# why\nfrom __future__ import annotations\nfrom __future__ import (\n    division,\n)^\n\nimport os\n"},
      {"python: only a future import", "a.py", "from __future__ import annotations^\nimport os\n"},
      {"python: a comment after the future import on its line", "a.py",
       "from __future__ import annotations  # typing^\nx = 1\n"},
      {"python: code after the docstring on its line", "a.py", "\"\"\"Doc.\"\"\"; ^x = 1\n"},
      {"python: a future import after other code is not the beginning", "a.py",
       "import os\nfrom __future__ import annotations\n"},
      {"python: encoding line, then docstring", "a.py", "# -*- coding: utf-8 -*-\n\"\"\"Doc.\"\"\"^\nx = 1\n"},
      {"python: byte order mark and docstring", "a.py", bom + "\"\"\"Doc.\"\"\"^\nx = 1\n"},
      {"python: an encoding line only", "a.py", "# -*- coding: latin-1 -*-^\nx = 1\n"},
      {"markdown: a heading that reads like an encoding line is only a heading", "a.md", "# Decoding: a guide\ntext\n"},
      {"shell: after the `#!` line, a comment that names a coding is only a comment", "a.sh",
       "#!/bin/sh^\n# coding: none\necho\n"},
      {"python: the docstring ends the file", "a.py", "\"\"\"Doc.\"\"\"^"},
      {"rust: plain code", "lib.rs", "use std::io;\nfn f() {}\n"},
      {"rust: an outer attribute is the item's", "lib.rs", "#[derive(Debug)]\nstruct A;\n"},
      {"rust: inner attribute and inner docs", "lib.rs",
       "#![allow(\n    dead_code,\n)]\n//! Crate docs.\n/*! More. */^\n\nuse std::io;\n"},
      {"rust: a `#!` line and an inner attribute", "main.rs", "#!/usr/bin/env rust-script\n#![allow(x)]^\nfn main() {}\n"},
      {"js: plain code", "a.js", "import a from \"a\";\n"},
      {"js: a directive prologue", "a.js", "// App.\n'use strict';\n\"use client\"^\n\nconst a = 1;\n"},
      {"ts: a directive and code on one line", "a.ts", "\"use strict\"; ^let a = 1;\n"},
      {"js: a string that starts an expression is code", "a.js", "\"use strict\".length;\n"},
      {"js: a `#!` line", "a.mjs", "#!/usr/bin/env node^\nconsole.log(1);\n"},
      {"go: no package clause", "a.go", "func f() {}\n"},
      {"go: package clause and its doc comment", "a.go", "// Package p does.\npackage p^\n\nfunc f() {}\n"},
      {"go: build line, package clause and imports", "a.go",
       "//go:build linux\n\npackage p\n\nimport \"os\"\nimport (\n\t\"io\"\n)^\n\nvar x = os.Args\n"},
      {"go: package clause with a comment on its line", "a.go", "package p // the p^\nfunc f() {}\n"},
      {"php: keeps the opening tag and declare", "a.php", "<?php\ndeclare(strict_types=1);^\n\nnamespace A;\n"},
      {"text: a `#!` line", "run.sh", "#!/bin/sh^\necho 1\n"},
      {"text: nothing to keep", "notes.txt", "\"\"\"Doc.\"\"\"\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A copy, so the "^" can be removed without touching the table.
    std::string text = r.text;
    // The first "^" is the mark. None of the texts holds another one.
    const size_t mark = text.find('^');
    // With no mark the expected offset is 0, the file's first byte.
    const size_t want = mark == std::string::npos ? 0 : mark;
    // The mark is removed so createBeginningEnd sees the real text, and the expected offset still
    // points to the same byte.
    if (mark != std::string::npos) text.erase(mark, 1);
    // createBeginningEnd returns a byte offset into the text without the mark.
    const size_t got = createBeginningEnd(text, r.path);
    // On failure the text up to the returned offset is printed, which shows what was taken as the
    // beginning.
    EXPECT_EQ(got, want) << "after: " << text.substr(0, got);
  }
}

}  // namespace
}  // namespace imports
