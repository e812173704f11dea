// Edits and creates judged by the code they leave on disk: the real daemon on real pipes, the
// model service stood in for by a local HTTP server, and a host that really applies every
// directive to a temporary workspace (UTF-16 columns, expectedSha256, positions refused or
// clamped) in each of the ways editors differ. Each row is one spoken change to one file in Go,
// JavaScript/TypeScript, Python or Java, and the file's final text is compared byte for byte.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "support/host_replies.h"
#include "support/applying_host.h"
#include "support/applying_workspace.h"
#include "support/scripted_model.h"

// The file as the language's own parser reads it (gofmt for Go, too).
void ExpectCheckedStrictly(const std::string& file, const std::string& text);

namespace {

using testsupport::ApplyMode;
using testsupport::ClassifierReply;
using testsupport::CreateReply;
using testsupport::EditReply;
using testsupport::kAllModes;
using testsupport::Selection;
using testsupport::Quoted;

// The program every Run launches through Start, taken from the ZV_DAEMON macro.
const char kDaemon[] = ZV_DAEMON;

// How the drivers speak a row: kEdit says "find the marker" and then "change the code"; kCreate
// says "add the code"; kCreateThenDelete adds and then says "delete it" before the disk is read;
// kDelete, used by the guard cases, says "find the marker" and then "delete it".
enum class Turn { kEdit, kCreate, kCreateThenDelete, kDelete };

// Rows are written as positional aggregates, so their members must come in this order. The two
// trailing members default to empty, and only the create rows that test the reveal set
// want_selected.
struct Row {
  const char* name;
  Turn turn;
  std::string file;    // under the workspace root
  std::string before;  // its text
  std::string extra;   // request members for the change (the selection)
  std::string reply;   // the edit model's reply (or the create plan)
  std::string want;    // the file's text afterwards
  // RunRows looks for "message": followed by this text quoted, and Quoted closes the string, so
  // the daemon's message must equal it whole. The disk is still compared with want, so error rows
  // set want to their before text.
  std::string want_error = "";     // non-empty: the change fails with this message, nothing changes
  // Compared with the host's last selection right after the create turn, before any delete turn
  // can change it.
  std::string want_selected = "";  // create: the text the reveal selects
};

// One workspace, one daemon and one applying host for one row under one mode.
class Run : public testsupport::ApplyingWorkspace {
 public:
  // Builds a fresh workspace under the given mode, fills it and starts the daemon. When the base
  // yields no root, the constructor stops here, writing nothing and starting nothing; every caller
  // asserts ok() before speaking.
  Run(const Row& row, const ApplyMode& mode) : ApplyingWorkspace("zv-safety", mode), row_(row) {
    if (root().empty()) return;
    // The row's file and a marker file whose text is the one the workspace_select reply names, so
    // "find the marker" has something to select before edits and deletes.
    Write(row.file, row.before);
    Write("marker.txt", "zvmarker\n");

    // Classifier answers keyed by utterance. At the root, "find the marker" selects in the
    // workspace and "add the code" creates; from the workspace-select classifier, "change the
    // code" edits and "delete it" deletes. An edit or a delete therefore needs the marker turn
    // first.
    Classify(testsupport::kRootClassifier, "find the marker", ClassifierReply("workspace_select", "zvmarker"));
    Classify(testsupport::kRootClassifier, "add the code", ClassifierReply("create"));
    Classify(testsupport::kWorkspaceSelectClassifier, "change the code", ClassifierReply("edit"));
    Classify(testsupport::kWorkspaceSelectClassifier, "delete it", ClassifierReply("delete"));
    // Both model roles are answered with the same row.reply, matched by the start of their system
    // prompt. One row string thus serves as an edit reply or a create plan, depending on which
    // role the turn reaches.
    OnSystemPrefix("You are Parlix's scoped edit model", row.reply);
    OnSystemPrefix("You are Parlix's file-create helper", row.reply);
    // Started last, once the files and every scripted answer are in place.
    Start(kDaemon);
  }

  // Sends one utterance about the row's file; the reply line.
  std::string Say(int id, const std::string& text, const std::string& extra = "") {
    // The request is assembled as raw JSON. The text, the root and the active file's path go
    // through Quoted, while extra is pasted verbatim just before the closing braces of params, so
    // it must be empty or start with a comma and a member. Every utterance of a Run carries the
    // contextSessionId "safety".
    daemon().host().Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"voice.transcript","params":{"text":)" + Quoted(text) +
                         R"(,"contextSessionId":"safety","workspaceRoot":)" + Quoted(root()) + R"(,"activeFile":)" +
                         Quoted(root() + "/" + row_.file) + extra + "}}");
    // A missing reply becomes "(no reply)", which Succeeded never matches and which failure output
    // prints plainly.
    return daemon().host().NextReply().value_or("(no reply)");
  }

 private:
  // Held by reference, so the Row must outlive the Run. The locals in RunRows, in the placement
  // loop and in RunGuardCases all do.
  const Row& row_;
};

// A plain substring test: the reply must hold "result":{"success":true with no spaces. A result
// formatted any other way, or a reply that carries only an error, counts as a failure.
bool Succeeded(const std::string& reply) { return reply.find(R"("result":{"success":true)") != std::string::npos; }

// Each row runs once per mode, each time in its own workspace and daemon, so nothing carries over
// between rows or modes. Within a run the order is fixed: the marker turn for edits, the change,
// the reply check, the refusal and selection checks, the delete turn of kCreateThenDelete, and
// last the comparison with the disk.
void RunRows(const std::vector<Row>& rows, const std::vector<ApplyMode>& modes) {
  for (const Row& row : rows) {
    for (const ApplyMode& mode : modes) {
      // Each failure names both the row and the mode, since every row repeats under each mode.
      SCOPED_TRACE(std::string(row.name) + " [" + mode.name + "]");
      Run run(row, mode);
      // An ASSERT failure returns from RunRows itself, so the remaining rows and modes of that
      // test do not run.
      ASSERT_TRUE(run.ok());
      std::string reply;
      if (row.turn == Turn::kEdit) {
        // The marker turn uses id 1 and must succeed, because it makes the selection the edit
        // classifier works from. The change then goes as id 2 with the row's extra members.
        ASSERT_TRUE(Succeeded(run.Say(1, "find the marker")));
        reply = run.Say(2, "change the code", row.extra);
      } else {
        // Every other turn kind says "add the code" as id 1, which the root classifier routes to
        // create.
        reply = run.Say(1, "add the code", row.extra);
      }
      if (row.want_error.empty()) {
        EXPECT_TRUE(Succeeded(reply)) << reply;
      } else {
        EXPECT_THAT(reply, ::testing::HasSubstr(R"("message":)" + Quoted(row.want_error)));
      }
      // Error rows expect no refusals either. A reply the daemon cannot decode must stop before
      // any directive reaches the host, and no row here changes the file under it.
      EXPECT_THAT(run.host().Refusals(), ::testing::IsEmpty());
      if (!row.want_selected.empty()) {
        EXPECT_EQ(run.host().LastSelectedText(), row.want_selected);
      }
      // The delete removes exactly the revealed text. In the JavaScript row "    foo();" is
      // created but only "foo();" is selected, so the four spaces stay behind on a line of their
      // own.
      if (row.turn == Turn::kCreateThenDelete) {
        EXPECT_TRUE(Succeeded(run.Say(2, "delete it")));
      }
      // A file the host no longer holds compares as "(missing)", which no want equals.
      EXPECT_EQ(run.host().Disk(row.file).value_or("(missing)"), row.want);
    }
  }
}

// kAllModes is an array and RunRows takes a vector, so the modes are copied whole, in the array's
// order.
std::vector<ApplyMode> AllModes() { return {std::begin(kAllModes), std::end(kAllModes)}; }

// ---- Whole-file and import-covering targets keep their imports ----

TEST(EditSafetyEndToEnd, WholeFileTargetsKeepTheirImports) {
  const std::string py = "import os\n\nprint(os.name)\n";
  const std::string go =
      "package main\n\nimport (\n\t\"fmt\"\n)\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n";
  const std::string go_want =
      "package main\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc main() {\n\tfmt.Println(\"hi\", os.Args)\n}\n";
  // The code below the import group, shared so that the Go row listing "os" apart can rebuild its
  // replacement around the one-spec group.
  const std::string go_body = "\nfunc main() {\n\tfmt.Println(\"hi\", os.Args)\n}\n";
  const std::string ts = "import { a } from \"./a\";\n\nexport const x = a;\n";
  const std::string ts_want = "import { a } from \"./a\";\nimport { b } from \"./b\";\n\nexport const x = a + b;\n";
  const std::string java = "import java.util.List;\n\nclass A { List<String> l; }\n";
  // Whole-file replacements keep their imports, or take new ones listed apart. In the second row
  // the model lists "import sys" separately, and the want puts it below the import block and its
  // blank line, right above the first code line: "import os\n\nimport sys\nprint(...)". In Go, a
  // listed declaration becomes a tab-indented spec inside the replacement's own group.
  const std::vector<Row> rows = {
      {"python: the model keeps the imports in its replacement", Turn::kEdit, "app.py", py, "",
       EditReply("import os\nimport sys\n\nprint(os.name, sys.argv)\n", {}),
       "import os\nimport sys\n\nprint(os.name, sys.argv)\n"},
      {"python: the model lists the new import apart", Turn::kEdit, "app.py", py, "",
       EditReply("import os\n\nprint(os.name, sys.argv)\n", {"import sys"}),
       "import os\n\nimport sys\nprint(os.name, sys.argv)\n"},
      {"go: the group kept in the replacement", Turn::kEdit, "main.go", go, "", EditReply(go_want, {}), go_want},
      {"go: the new import goes into the replacement's group", Turn::kEdit, "main.go", go, "",
       EditReply("package main\n\nimport (\n\t\"fmt\"\n)\n" + go_body, {"import \"os\""}), go_want},
      {"ts: the imports kept in the replacement", Turn::kEdit, "x.ts", ts, "", EditReply(ts_want, {}), ts_want},
      {"ts: the new import listed apart", Turn::kEdit, "x.ts", ts, "",
       EditReply("import { a } from \"./a\";\n\nexport const x = a + b;\n", {"import { b } from \"./b\";"}), ts_want},
      {"java: the new import listed apart", Turn::kEdit, "A.java", java, "",
       EditReply("import java.util.List;\n\nclass A { List<String> l; Map<String, String> m; }\n",
                 {"import java.util.Map;"}),
       "import java.util.List;\n\nimport java.util.Map;\nclass A { List<String> l; Map<String, String> m; }\n"},
      {"python: a selection covering the imports and the code", Turn::kEdit, "app.py", py, Selection(0, 0, 2, 14),
       EditReply("import os\n\nprint(os.name, sys.argv)", {"import sys"}),
       "import os\n\nimport sys\nprint(os.name, sys.argv)\n"},
  };
  RunRows(rows, AllModes());
}

// ---- No position past the last line ----

TEST(EditSafetyEndToEnd, NothingGoesPastTheLastLine) {
  // This body has no final line feed. The beginning row keeps it bare, while the end row gains
  // one.
  const std::string body = "def f():\n    return json.dumps(1)";
  // When the file lacks a final line feed, each row ends its last line before adding anything, so
  // nothing is glued to "import sys". An added import line ends in a line feed of its own. Created
  // code keeps the ending its plan gave it, except at "end", where a line feed is appended.
  const std::vector<Row> rows = {
      {"python: file without a final line feed takes the import on a line of its own", Turn::kEdit, "app.py",
       "import os\nimport sys", Selection(0, 0, 0, 9), EditReply("import os", {"import json"}),
       "import os\nimport sys\nimport json\n"},
      {"python: create at the beginning of an empty file", Turn::kCreate, "app.py", "", "",
       CreateReply("beginning", 0, body, {"import json"}), "import json\n" + body},
      {"python: create at the end of an empty file", Turn::kCreate, "app.py", "", "",
       CreateReply("end", 0, body, {"import json"}), "import json\n" + body + "\n"},
      {"python: create after the last line of a file without a final line feed", Turn::kCreate, "app.py",
       "import os\nimport sys", "", CreateReply("after_line", 2, "print(json.dumps(1))", {"import json"}),
       "import os\nimport sys\nimport json\nprint(json.dumps(1))"},
      {"python: append to a file without a final line feed", Turn::kCreate, "app.py", "import os\nimport sys", "",
       CreateReply("end", 0, "print(json.dumps(1))", {"import json"}),
       "import os\nimport sys\nimport json\nprint(json.dumps(1))\n"},
      {"ts: imports only, no final line feed", Turn::kCreate, "x.ts", "import { a } from \"./a\";", "",
       CreateReply("end", 0, "export const y = b;", {"import { b } from \"./b\";"}),
       "import { a } from \"./a\";\nimport { b } from \"./b\";\nexport const y = b;\n"},
      {"go: a file of imports only, no final line feed", Turn::kCreate, "main.go", "package main\n\nimport \"fmt\"",
       "", CreateReply("end", 0, "var _ = os.Args", {"import \"os\""}),
       "package main\n\nimport \"fmt\"\nimport \"os\"\nvar _ = os.Args\n"},
  };
  RunRows(rows, AllModes());
}

// ---- Import lines, comparisons and groups ----

TEST(EditSafetyEndToEnd, ImportWordsWholeLinesAndGoGroups) {
  // Indented with four spaces rather than a tab, so the Go row shows an added spec copying the
  // group's own indentation.
  const std::string go = "package main\n\nimport (\n    \"fmt\"\n)\n\nfunc main() {\n    fmt.Println(1)\n}\n";
  // Columns are UTF-16 units. In the line "    s = \"<four-byte character>\"; x = 0", the x sits
  // at UTF-8 byte 16 but at UTF-16 column 14, because a character outside the BMP counts as two
  // units. Selection(1, 14, 2, 12) therefore starts exactly at x and ends after "    return x". In
  // the Go group row, "fmt" proposed in two spellings is dropped, and "os" is added once, indented
  // with four spaces.
  const std::vector<Row> rows = {
      // An identifier that starts with "import" is code.
      {"python: important is code", Turn::kEdit, "app.py", "def f():\n    x = 0\n    return x\n",
       Selection(1, 0, 2, 12), EditReply("    important = 1\n    return important", {}),
       "def f():\n    important = 1\n    return important\n"},
      {"python: important is code after a character outside the BMP (UTF-16 columns)", Turn::kEdit, "app.py",
       "def f():\n    s = \"\xF0\x9F\x98\x80\"; x = 0\n    return x\n", Selection(1, 14, 2, 12),
       EditReply("important = 1\n    return important", {}),
       "def f():\n    s = \"\xF0\x9F\x98\x80\"; important = 1\n    return important\n"},
      {"go: imports is code", Turn::kEdit, "main.go", "package main\n\nfunc f() int {\n\tx := 0\n\treturn x\n}\n",
       Selection(3, 0, 4, 9), EditReply("\timports := 2\n\treturn imports", {}),
       "package main\n\nfunc f() int {\n\timports := 2\n\treturn imports\n}\n"},
      {"js: importance is code", Turn::kEdit, "x.js", "function f(x) {\n  return x;\n}\n", Selection(1, 0, 1, 11),
       EditReply("  importance = x * 2\n  return importance;", {}),
       "function f(x) {\n  importance = x * 2\n  return importance;\n}\n"},
      // Whole lines are compared, never parts of lines.
      {"python: import re is not import requests", Turn::kEdit, "app.py", "import requests\n\nx = 1\n",
       Selection(2, 0, 2, 5), EditReply("x = re.match(p, s)", {"import re"}),
       "import requests\n\nimport re\nx = re.match(p, s)\n"},
      {"java: List is not ListIterator", Turn::kEdit, "A.java",
       "import java.util.ListIterator;\n\nclass A {}\n", Selection(2, 0, 2, 10),
       EditReply("class A { List<String> l; }", {"import java.util.List;"}),
       "import java.util.ListIterator;\n\nimport java.util.List;\nclass A { List<String> l; }\n"},
      // Go groups take spec lines indented like theirs, and nothing twice.
      {"go: a declaration goes into the group as a spec", Turn::kEdit, "main.go", go, Selection(7, 0, 7, 18),
       EditReply("    fmt.Println(os.Args)", {"import \"os\"", "import \"fmt\"", "\"fmt\""}),
       "package main\n\nimport (\n    \"fmt\"\n    \"os\"\n)\n\nfunc main() {\n    fmt.Println(os.Args)\n}\n"},
      // A brace inside a string ends no statement early and opens none.
      {"ts: a brace inside an import's string", Turn::kEdit, "x.ts",
       "import \"./a{.css\";\nimport x from \"./x\";\n\nconst y = x;\n", Selection(3, 0, 3, 12),
       EditReply("const y = x + z;", {"import z from \"./z\";"}),
       "import \"./a{.css\";\nimport x from \"./x\";\nimport z from \"./z\";\n\nconst y = x + z;\n"},
  };
  RunRows(rows, AllModes());
}

// ---- A missing replacement deletes nothing ----

TEST(EditSafetyEndToEnd, MissingReplacementIsADecodeFailure) {
  const std::string py = "import os\n\nprint(os.name)\n";
  // The whole message with the daemon's chain of prefixes, since RunRows compares it exactly. Both
  // failing rows expect the file untouched.
  const std::string missing = "edit model: decode model json: json: replacementText is missing";
  const std::vector<Row> rows = {
      {"absent", Turn::kEdit, "app.py", py, Selection(2, 0, 2, 14), R"({"importLines":[]})", py, missing},
      {"null", Turn::kEdit, "app.py", py, Selection(2, 0, 2, 14), R"({"replacementText":null,"importLines":[]})", py,
       missing},
      {"an explicit empty text still deletes", Turn::kEdit, "app.py", py, Selection(2, 0, 2, 14), EditReply("", {}),
       "import os\n\n\n"},
  };
  RunRows(rows, AllModes());
}

// ---- The create reveal selects the created text ----

TEST(EditSafetyEndToEnd, CreateRevealSelectsTheCreatedText) {
  // after_line counts lines from 1: after_line 1 puts the code below "function g() {". The reveal
  // selects the code without its leading spaces, and the delete turn removes only that selection.
  const std::vector<Row> rows = {
      {"js: the indented call is selected, and delete removes exactly it", Turn::kCreateThenDelete, "x.js",
       "function g() {\n}\n", "", CreateReply("after_line", 1, "    foo();", {}), "function g() {\n    \n}\n", "",
       "foo();"},
      {"python: appended method body line", Turn::kCreateThenDelete, "app.py", "class A:\n    x = 1\n", "",
       CreateReply("end", 0, "    y = 2", {}), "class A:\n    x = 1\n    \n", "", "y = 2"},
  };
  RunRows(rows, AllModes());
}

// ---- Imports go where each language allows them ----

// Go's structure as far as imports go: an optional package clause, then import declarations
// (single specs, or groups of specs however written), and no import declaration after any
// other top-level declaration; a cgo preamble (a comment holding #include or #cgo) ends on the
// line right above `import "C"`. Comments and string literals are read as such.
bool GoImportsWellFormed(const std::string& src, std::string* why) {
  // Tokens carry the 0-based line they start on, which the cgo check compares with the line the
  // preamble ends on.
  struct Tok {
    std::string text;  // an identifier, a string literal, punctuation; "\n" for a line end
    int line;
  };
  std::vector<Tok> toks;
  // The current 0-based line. Every newline consumed advances it, including those inside comments
  // and raw strings.
  int line = 0;
  int preamble_end = -1;  // the line the last cgo preamble comment ends on
  for (size_t i = 0; i < src.size();) {
    const char c = src[i];
    // Comments are handled first, so quotes, brackets or the word import inside them never reach
    // the parser; the cgo preamble holding "import (" depends on this. A line comment stops before
    // its newline, which the general branch then emits and counts.
    if (src.compare(i, 2, "//") == 0 || src.compare(i, 2, "/*") == 0) {
      const bool block = src[i + 1] == '*';
      const size_t e = block ? src.find("*/", i + 2) : src.find('\n', i);
      // The comma expression stores the reason and returns false. Every failure below uses the
      // same form.
      if (block && e == std::string::npos) return *why = "unclosed comment", false;
      const std::string body = src.substr(i, e == std::string::npos ? std::string::npos : e - i);
      // A block comment that spans lines leaves one "\n" token, so it separates statements like a
      // line break, and it moves line on by its newline count. A line comment's body never holds a
      // newline, so it adds nothing here.
      const int lines = static_cast<int>(std::count(body.begin(), body.end(), '\n'));
      if (lines > 0) toks.push_back({"\n", line});
      line += lines;
      if (body.find("#include") != std::string::npos || body.find("#cgo") != std::string::npos) preamble_end = line;
      // A line comment that runs to the end of the text ends the scan.
      if (e == std::string::npos) break;
      i = block ? e + 2 : e;
      continue;
    }
    // Interpreted strings end at their quote and may not cross a line; a backslash skips the next
    // byte, so an escaped quote stays inside. Raw backtick strings may span lines and have no
    // escapes.
    if (c == '"' || c == '`') {
      size_t k = i + 1;
      while (k < src.size() && src[k] != c && (c == '`' || src[k] != '\n')) k += (src[k] == '\\' && c == '"') ? 2 : 1;
      // Running off the text, or meeting a newline inside a double-quoted string, counts as an
      // unclosed string.
      if (k >= src.size() || src[k] != c) return *why = "unclosed string", false;
      // The token keeps its quotes, so is_str recognises it and the "C" check can compare it
      // literally. The line recorded is the one the literal starts on.
      const std::string lit = src.substr(i, k + 1 - i);
      toks.push_back({lit, line});
      line += static_cast<int>(std::count(lit.begin(), lit.end(), '\n'));
      i = k + 1;
      continue;
    }
    // Identifiers, keywords and numbers all become one run of letters, digits and underscores.
    if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t k = i;
      while (k < src.size() && (isalnum(static_cast<unsigned char>(src[k])) || src[k] == '_')) ++k;
      toks.push_back({src.substr(i, k - i), line});
      i = k;
      continue;
    }
    // Any other byte is a one-character punctuation token. Line feeds are kept as "\n" tokens, and
    // all other whitespace, CR included, is dropped, so CR LF text reads like LF.
    if (c == '\n' || !isspace(static_cast<unsigned char>(c))) toks.push_back({std::string(1, c), line});
    if (c == '\n') ++line;
    ++i;
  }
  size_t t = 0;
  // Past the last token, at yields a sentinel. Lookahead such as at(t + 1) then needs no bounds
  // check, never equals a keyword or punctuation, and shows up readably in the reasons.
  const auto at = [&](size_t k) -> const std::string& {
    static const std::string end_of_text = "(end of text)";
    return k < toks.size() ? toks[k].text : end_of_text;
  };
  // Line ends and semicolons both end Go statements, so runs of either, blank lines included, are
  // skipped between declarations.
  const auto skip_ends = [&] {
    while (t < toks.size() && (at(t) == "\n" || at(t) == ";")) ++t;
  };
  const auto is_str = [&](size_t k) { return k < toks.size() && (at(k)[0] == '"' || at(k)[0] == '`'); };
  // "." counts as a name for dot imports, and the leading underscore covers blank ones. "=" does
  // not count, which is how "import = \"os\"" fails as "not an import spec: =".
  const auto is_name = [&](size_t k) {
    return k < toks.size() && (at(k) == "." || isalpha(static_cast<unsigned char>(at(k)[0])) || at(k)[0] == '_');
  };
  // One spec: an optional name, then the path.
  const auto spec = [&]() -> bool {
    // A name is taken only when a string follows it. A lone name, such as foo at the end of an
    // unclosed group, is therefore reported as not a spec.
    if (is_name(t) && is_str(t + 1)) ++t;
    if (!is_str(t)) return *why = "not an import spec: " + at(t), false;
    // Checked only once some cgo comment has been seen. import "C" must start on the line right
    // below the one where that comment ends, so a blank line or another import between them fails.
    if (at(t) == "\"C\"" && preamble_end >= 0 && preamble_end + 1 != toks[t].line) {
      return *why = "the cgo preamble is not right above import \"C\"", false;
    }
    ++t;
    return true;
  };
  // The package clause is optional; when present, it needs a real name, not a dot.
  skip_ends();
  if (at(t) == "package") {
    if (!is_name(t + 1) || at(t + 1) == ".") return *why = "no package name", false;
    t += 2;
  }
  skip_ends();
  // Each import declaration is a parenthesised group or a single spec. The loop ends at the first
  // token that is not import.
  while (at(t) == "import") {
    ++t;
    if (at(t) == "(") {
      ++t;
      while (true) {
        skip_ends();
        // Checked after skipping separators, so a group whose ")" never comes fails here instead
        // of reading past the text.
        if (t >= toks.size()) return *why = "unclosed import group", false;
        if (at(t) == ")") break;
        if (!spec()) return false;
        // After each spec, only a separator or the closing parenthesis may follow. Two specs on
        // one line therefore fail as junk after a spec.
        if (at(t) != "\n" && at(t) != ";" && at(t) != ")") return *why = "junk after a spec: " + at(t), false;
      }
      ++t;
    } else if (!spec()) {
      return false;
    }
    // The declaration must end its line. "import (\"fmt\")\n" passes, while anything after the
    // closing parenthesis on the same line fails; the end of the text also passes.
    if (t < toks.size() && at(t) != "\n" && at(t) != ";") return *why = "junk after an import: " + at(t), false;
    skip_ends();
  }
  // Past the imports only top-level lines matter. depth counts open brackets of any kind, and
  // line_start begins true because skip_ends left t at the head of a line.
  int depth = 0;
  bool line_start = true;
  for (; t < toks.size(); ++t) {
    const std::string& k = at(t);
    if (k == "(" || k == "{" || k == "[") ++depth;
    if (k == ")" || k == "}" || k == "]") --depth;
    // At depth 0, a line that starts with import or package is a declaration after others. A line
    // that starts with a string is a stray spec, such as "\t\"os\"" left below a group that
    // already closed.
    if (depth == 0 && line_start && (k == "import" || k == "package")) return *why = k + " after declarations", false;
    if (is_str(t) && depth == 0 && line_start) return *why = "stray string " + k, false;
    line_start = k == "\n" || k == ";";
  }
  return true;
}

// The Go check itself rejects what breaks Go and keeps what is Go, or the rows prove nothing.
TEST(GoImportsWellFormed, TellsBrokenGoFromGo) {
  struct Case {
    const char* name;
    std::string src;
    bool ok;
  };
  // Each shape the daemon can produce appears as valid Go and as a near miss, so the checker used
  // on Go wants is shown to accept what Go accepts and to refuse what Go refuses, the cgo
  // placements included.
  const std::vector<Case> cases = {
      {"one-line group with a spec after it", "package main\n\nimport (\"fmt\"\n\t\"os\"\n)\n\nfunc main() {}\n", true},
      {"names, blank and dot imports, comments", "package m\nimport (\n\tf \"fmt\" // x (\n\t_ \"embed\"\n\t. \"os\"\n)\n", true},
      {"cgo preamble right above import C", "package p\n\n/*\n#include <stdio.h>\n*/\nimport \"C\"\n\nimport \"os\"\n", true},
      {"line-comment cgo preamble", "package p\n// #include <stdio.h>\nimport \"C\"\nfunc f() {}\n", true},
      {"a bare spec above a group", "package main\n\"os\"\nimport (\n\t\"fmt\"\n)\n", false},
      {"a spec after the group closed", "package main\nimport (\"fmt\")\n\t\"os\"\n)\n", false},
      {"two specs on one line of a group", "package main\nimport (\n\t\"fmt\" \"os\"\n)\n", false},
      {"an import after a declaration", "package main\nfunc f() {}\nimport \"os\"\n", false},
      {"a group that never closes", "package main\nimport (\n\t\"fmt\"\n", false},
      {"a group ending in a name", "package main\nimport (\n\t\"fmt\"\n\tfoo", false},
      {"an import with no path", "package main\nimport\n", false},
      {"a name that is no name", "package main\nimport = \"os\"\n", false},
      {"an import between the cgo preamble and import C",
       "package p\n\n/*\n#include <stdio.h>\n*/\nimport \"os\"\nimport \"C\"\n", false},
      {"a blank line between the cgo preamble and import C", "package p\n/*\n#include <stdio.h>\n*/\n\nimport \"C\"\n", false},
      {"an unclosed comment", "package p\n/* x\nimport \"os\"\n", false},
      {"an unclosed string", "package p\nimport \"os\nfunc f() {}\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // The reason is printed when the verdict differs. It names the token where a broken case
    // stopped, or shows why a valid one was refused.
    EXPECT_EQ(GoImportsWellFormed(c.src, &why), c.ok) << why;
  }
}

// The language's own checker on a file's final text, where one is at hand here.
void ExpectChecked(const std::string& file, const std::string& text) {
  // mkdtemp needs a writable array ending in six X characters and replaces them in place, so dir
  // then names the new directory.
  char dir[] = "/tmp/zv-check-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Only the file name is kept, so the temporary copy keeps the extension that chooses the checker
  // below.
  const std::string path = std::string(dir) + "/" + std::filesystem::path(file).filename().string();
  // Written in binary mode, so the bytes on disk match the text, CR LF and a byte order mark
  // included.
  std::ofstream(path, std::ios::binary) << text;
  // Python's own compile parses the raw bytes, honouring a byte order mark and an encoding line,
  // and it refuses a future import below other statements; any error makes the exit status
  // non-zero. Unlike node and php, python3 is not probed first, so the check fails where it is
  // absent.
  if (file.ends_with(".py")) {
    const std::string cmd = "python3 -c 'import ast,sys; src=open(sys.argv[1],\"rb\").read(); compile(src,sys.argv[1],\"exec\")' " + path;
    EXPECT_EQ(system((cmd + " 2>&1").c_str()), 0) << "python compile: " << text;
  } else if ((file.ends_with(".mjs") || file.ends_with(".js")) && system("node --version >/dev/null 2>&1") == 0) {
    EXPECT_EQ(system(("node --check " + path + " 2>&1").c_str()), 0) << "node --check: " << text;
  } else if (file.ends_with(".go")) {
    // Go is judged by GoImportsWellFormed rather than a compiler, so only the package clause, the
    // imports and their order are checked.
    std::string why;
    EXPECT_TRUE(GoImportsWellFormed(text, &why)) << why << ": " << text;
  } else if (file.ends_with(".php") && system("php --version >/dev/null 2>&1") == 0) {
    EXPECT_EQ(system(("php -l " + path + " >/dev/null 2>&1").c_str()), 0) << "php -l: " << text;
  }
  // Removes the directory and the copy inside it whether or not a check failed.
  std::filesystem::remove_all(dir);
}

TEST(EditSafetyEndToEnd, ImportsGoWhereEachLanguageAllowsThem) {
  const std::string bom = "\xEF\xBB\xBF";
  // A parenthesised from-import over four lines, so the new import must go below its closing
  // parenthesis, not inside it.
  const std::string py_paren = "from os.path import (\n    join,\n    sep,\n)\n\nprint(join(sep))\n";
  // A docstring, then a future import. Both must stay above anything added.
  const std::string py_future = "\"\"\"Tools.\"\"\"\nfrom __future__ import annotations\n\nimport os\n\nx = os.sep\n";
  const std::string js_bang = "#!/usr/bin/env node\nimport { a } from \"./a.mjs\";\n\nconsole.log(a);\n";
  // A block comment whose inner lines have no leading stars, so telling it apart from code cannot
  // rely on them.
  const std::string licence = "/*\nCopyright 2024 Example Ltd.\n*/\n";
  // Comments inside the import's braces hold a semicolon, a closing brace and from. The statement
  // still ends only at the real "} from \"./ab.mjs\";".
  const std::string js_multi = "import {\n  a, // the first; really\n  b, /* } from \"z\"; */\n} from \"./ab.mjs\";\nconsole.log(a, b);\n";
  const std::string js_greeting = "import { a } from \"./a.mjs\";\nconst name = a;\nexport const greeting = \"hello \" + name;\n";
  const std::string go_main = "\nfunc main() {\n\tfmt.Println(1)\n}\n";
  // The cgo preamble itself holds "import (", which must be read as comment text, not as an import
  // group.
  const std::string go_cgo = "package p\n\n/*\n#include <stdio.h>\nimport (\n*/\nimport \"C\"\n\nfunc f() {}\n";
  // Annotations spanning lines sit above the class, so an import must go above them, not between
  // them and the class.
  const std::string java_ann = "package a;\n\n@Entity\n@Table(\n  name = \"a\")\nclass A {}\n";
  // An inner attribute over three lines must stay first, and the outer #[cfg(test)] must stay on
  // its item.
  const std::string rust = "#![allow(\n    dead_code,\n)]\n\nuse std::io;\n\n#[cfg(test)]\nmod tests;\n";
  // declare must stay the first statement, and namespace must come before any use.
  const std::string php = "<?php\n\ndeclare(strict_types=1);\n\nnamespace App;\n\nuse Foo\\Bar;\n\nclass A {}\n";
  // Two namespaces in one file, as Nette's compatibility.php has them.
  const std::string php_two_ns =
      "<?php\ndeclare(strict_types=1);\n\nnamespace Nette\\Utils;\n\ninterface Html {}\n\nnamespace "
      "Nette\\Localization;\n\nfunction probe() {\n    return 1;\n}\n";
  // In the edit of the two-namespace PHP file, Selection(10, 4, 10, 13) covers "return 1;" inside
  // probe, in the second namespace, so the use goes below that namespace's line. In the "?>" rows,
  // the open tag's comment or declare stops at ?>: the use goes below it and the ?> moves to a
  // line of its own, and the declare gains its semicolon.
  const std::vector<Row> rows = {
      {"python: parenthesised import spanning lines", Turn::kEdit, "app.py", py_paren, Selection(5, 0, 5, 16),
       EditReply("print(join(sep), json.dumps(1))", {"import json"}),
       "from os.path import (\n    join,\n    sep,\n)\n\nimport json\nprint(join(sep), json.dumps(1))\n"},
      {"python: docstring and __future__ stay first (edit)", Turn::kEdit, "app.py", py_future, Selection(5, 0, 5, 10),
       EditReply("x = json.dumps(os.sep)", {"import json"}),
       "\"\"\"Tools.\"\"\"\nfrom __future__ import annotations\n\nimport os\n\nimport json\nx = json.dumps(os.sep)\n"},
      {"python: docstring and __future__ stay first (create)", Turn::kCreate, "app.py", py_future, "",
       CreateReply("end", 0, "y = json.dumps(1)", {"import json"}),
       "\"\"\"Tools.\"\"\"\nfrom __future__ import annotations\n\nimport os\n\nimport json\nx = os.sep\ny = json.dumps(1)\n"},
      {"python: whole-file replacement that repeats the byte order mark", Turn::kEdit, "app.py",
       bom + "import os\n\nprint(os.name)\n", "", EditReply(bom + "import os\n\nprint(os.name, json.dumps(1))\n", {"import json"}),
       bom + "import os\n\nimport json\nprint(os.name, json.dumps(1))\n"},
      {"python: byte order mark before code stays first", Turn::kCreate, "app.py", bom + "x = 1\n", "",
       CreateReply("end", 0, "y = json.dumps(x)", {"import json"}), bom + "import json\nx = 1\ny = json.dumps(x)\n"},
      {"js: #! line stays first", Turn::kCreate, "cli.mjs", js_bang, "",
       CreateReply("end", 0, "console.log(b);", {"import { b } from \"./b.mjs\";"}),
       "#!/usr/bin/env node\nimport { a } from \"./a.mjs\";\nimport { b } from \"./b.mjs\";\n\nconsole.log(a);\nconsole.log(b);\n"},
      {"js: licence block without stars", Turn::kEdit, "x.mjs", licence + "import { a } from \"./a.mjs\";\n\nconsole.log(a);\n",
       Selection(5, 0, 5, 15), EditReply("console.log(a, b);", {"import { b } from \"./b.mjs\";"}),
       licence + "import { a } from \"./a.mjs\";\nimport { b } from \"./b.mjs\";\n\nconsole.log(a, b);\n"},
      {"js: import spanning lines with comments inside", Turn::kEdit, "x.mjs", js_multi, Selection(4, 0, 4, 18),
       EditReply("console.log(a, b, c);", {"import c from \"./c.mjs\";"}),
       "import {\n  a, // the first; really\n  b, /* } from \"z\"; */\n} from \"./ab.mjs\";\nimport c from \"./c.mjs\";\n\n"
       "console.log(a, b, c);\n"},
      {"js: an export whose string holds from is replaced in place", Turn::kEdit, "x.mjs", js_greeting,
       Selection(2, 0, 2, 40), EditReply("export const greeting = \"hello from \" + name;", {}),
       "import { a } from \"./a.mjs\";\nconst name = a;\nexport const greeting = \"hello from \" + name;\n"},
      {"js: directive in single quotes without a semicolon", Turn::kCreate, "x.mjs", "'use strict'\n\nconsole.log(1);\n", "",
       CreateReply("end", 0, "console.log(b);", {"import { b } from \"./b.mjs\";"}),
       "'use strict'\n\nimport { b } from \"./b.mjs\";\n\nconsole.log(1);\nconsole.log(b);\n"},
      {"go: one-line group", Turn::kEdit, "main.go", "package main\n\nimport (\"fmt\")\n" + go_main, Selection(5, 0, 5, 15),
       EditReply("\tfmt.Println(os.Args)", {"import \"os\""}),
       "package main\n\nimport (\"fmt\"\n\t\"os\"\n)\n\nfunc main() {\n\tfmt.Println(os.Args)\n}\n"},
      {"go: empty group", Turn::kCreate, "main.go", "package main\n\nimport ()\n\nfunc main() {}\n", "",
       CreateReply("end", 0, "var _ = os.Args", {"import \"os\""}),
       "package main\n\nimport (\n\t\"os\"\n)\n\nfunc main() {}\nvar _ = os.Args\n"},
      {"go: an import known by path whatever follows it", Turn::kEdit, "main.go",
       "package main\n\nimport (\n\t\"fmt\" // printing\n)\n" + go_main, Selection(7, 0, 7, 15),
       EditReply("\tfmt.Println(2)", {"import \"fmt\""}),
       "package main\n\nimport (\n\t\"fmt\" // printing\n)\n\nfunc main() {\n\tfmt.Println(2)\n}\n"},
      {"go: licence block without stars", Turn::kCreate, "main.go", licence + "\npackage main\n" + go_main, "",
       CreateReply("end", 0, "var _ = os.Args", {"import \"os\""}),
       licence + "\npackage main\n\nimport \"os\"\nfunc main() {\n\tfmt.Println(1)\n}\nvar _ = os.Args\n"},
      {"go: cgo preamble stays on import \"C\"", Turn::kEdit, "p.go", go_cgo, Selection(8, 0, 8, 11),
       EditReply("func f() { _ = os.Args }", {"import \"os\""}),
       "package p\n\n/*\n#include <stdio.h>\nimport (\n*/\nimport \"C\"\n\nimport \"os\"\nfunc f() { _ = os.Args }\n"},
      {"java: licence block without stars", Turn::kEdit, "A.java", licence + "package a;\n\nclass A {}\n",
       Selection(5, 0, 5, 10), EditReply("class A { List<String> l; }", {"import java.util.List;"}),
       licence + "package a;\n\nimport java.util.List;\nclass A { List<String> l; }\n"},
      {"java: an annotation stays on its class", Turn::kCreate, "A.java", java_ann, "",
       CreateReply("end", 0, "class B { List<String> l; }", {"import java.util.List;"}),
       "package a;\n\nimport java.util.List;\n@Entity\n@Table(\n  name = \"a\")\nclass A {}\nclass B { List<String> l; }\n"},
      {"rust: inner attribute spanning lines, outer attribute on its item", Turn::kCreate, "lib.rs", rust, "",
       CreateReply("end", 0, "pub fn f() -> fs::File { todo!() }", {"use std::fs;"}),
       "#![allow(\n    dead_code,\n)]\n\nuse std::io;\n\nuse std::fs;\n#[cfg(test)]\nmod tests;\npub fn f() -> fs::File { todo!() }\n"},
      {"php: <?php, declare and namespace stay first", Turn::kEdit, "A.php", php, Selection(8, 0, 8, 10),
       EditReply("class A { public Baz $b; }", {"use Foo\\Baz;"}),
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App;\n\nuse Foo\\Bar;\n\nuse Foo\\Baz;\nclass A { public Baz $b; }\n"},
      {"php: page text before the open tag stays page text", Turn::kEdit, "page.php",
       "<html>\n<?php\nuse Foo\\Bar;\necho f();\n?>\n</html>\n", Selection(3, 0, 3, 9),
       EditReply("echo f(new Baz());", {"use Foo\\Baz;"}),
       "<html>\n<?php\nuse Foo\\Bar;\nuse Foo\\Baz;\necho f(new Baz());\n?>\n</html>\n"},
      {"python: a docstring in parentheses over lines, then __future__", Turn::kCreate, "app.py",
       "(\"Tools \"\n \"more.\")\nfrom __future__ import annotations\nx = 1\n", "",
       CreateReply("end", 0, "y = json.dumps(x)", {"import json"}),
       "(\"Tools \"\n \"more.\")\nfrom __future__ import annotations\nimport json\nx = 1\ny = json.dumps(x)\n"},
      {"c#: global using directives stay first", Turn::kCreate, "A.cs",
       "global using System;\nusing static System.Math;\n\nclass A {}\n", "",
       CreateReply("end", 0, "class B { int[] b = new[] { 1 }.ToArray(); }", {"using System.Linq;"}),
       "global using System;\nusing static System.Math;\n\nusing System.Linq;\nclass A {}\nclass B { int[] b = new[] { 1 "
       "}.ToArray(); }\n"},
      {"php: an edit in a file's second namespace takes its use there", Turn::kEdit, "compatibility.php", php_two_ns,
       Selection(10, 4, 10, 13), EditReply("return new Probe();", {"use Zv\\Probe;"}),
       "<?php\ndeclare(strict_types=1);\n\nnamespace Nette\\Utils;\n\ninterface Html {}\n\nnamespace "
       "Nette\\Localization;\n\nuse Zv\\Probe;\nfunction probe() {\n    return new Probe();\n}\n"},
      {"php: a create at the end goes with the last namespace", Turn::kCreate, "compatibility.php", php_two_ns, "",
       CreateReply("end", 0, "function g() { return new Probe(); }", {"use Zv\\Probe;"}),
       "<?php\ndeclare(strict_types=1);\n\nnamespace Nette\\Utils;\n\ninterface Html {}\n\nnamespace "
       "Nette\\Localization;\n\nuse Zv\\Probe;\nfunction probe() {\n    return 1;\n}\nfunction g() { return new Probe(); }\n"},
      {"php: ?> ends the comment on the open tag's line", Turn::kCreate, "view.php", "<?php // View ?>\n<p>hi</p>\n", "",
       CreateReply("end", 0, "<?= new Baz() ?>", {"use Foo\\Baz;"}),
       "<?php // View \nuse Foo\\Baz;\n?>\n<p>hi</p>\n<?= new Baz() ?>\n"},
      {"php: a declare that ?> ends stays first and gets its ;", Turn::kCreate, "view.php",
       "<?php declare(strict_types=1) ?>\n<p>hi</p>\n", "", CreateReply("end", 0, "<?= new Baz() ?>", {"use Foo\\Baz;"}),
       "<?php declare(strict_types=1);\nuse Foo\\Baz;\n ?>\n<p>hi</p>\n<?= new Baz() ?>\n"},
      {"rust: a raw string in the crate's doc attribute", Turn::kEdit, "lib.rs",
       "#![doc = r#\"say \"hi\"#]\n\npub fn f() -> u8 {\n    1\n}\n", Selection(3, 0, 3, 5),
       EditReply("    fs::read(\"x\").unwrap()[0]", {"use std::fs;"}),
       "#![doc = r#\"say \"hi\"#]\n\nuse std::fs;\npub fn f() -> u8 {\n    fs::read(\"x\").unwrap()[0]\n}\n"},
      {"c#: extern alias stays above the usings", Turn::kEdit, "A.cs",
       "extern alias Legacy;\nusing System;\n\nclass A { int n = 1; }\n", Selection(3, 10, 3, 20),
       EditReply("int n = new[] { 1 }.Count();", {"using System.Linq;"}),
       "extern alias Legacy;\nusing System;\n\nusing System.Linq;\nclass A { int n = new[] { 1 }.Count(); }\n"},
  };
  // Every row runs under every mode first. Each want is then given to the language's checker, so
  // an expected text the language would refuse fails on its own.
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectChecked(row.file, row.want);
  }
}

// ---- Imports the file holds as statements, and the file's line ending ----

// An import the file holds as a statement over several lines is not added again, however the
// model repeats it: at the head of its replacement, one line a proposal, or on one line.
TEST(EditSafetyEndToEnd, ImportsTheFileHoldsOverSeveralLinesAreNotAddedAgain) {
  // One import statement over four lines, held exactly as the proposals below repeat it in several
  // shapes.
  const std::string ab = "import {\n  a,\n  b,\n} from \"./ab.mjs\";\n";
  const std::string js = ab + "\nconsole.log(a, b);\n";
  const std::string want = ab + "\nconsole.log(a, b, 1);\n";
  // Each row proposes the held statement again: at the head of the replacement, as four separate
  // listed lines, on one line, or in a create plan. Each want is the file with only the code
  // changed. Selection(5, 0, 5, 18) covers "console.log(a, b);", the line after the blank one.
  const std::vector<Row> rows = {
      {"the replacement starts with the statement", Turn::kEdit, "x.mjs", js, Selection(5, 0, 5, 18),
       EditReply(ab + "console.log(a, b, 1);", {}), want},
      {"the statement listed one line an entry", Turn::kEdit, "x.mjs", js, Selection(5, 0, 5, 18),
       EditReply("console.log(a, b, 1);", {"import {", "  a,", "  b,", "} from \"./ab.mjs\";"}), want},
      {"the statement listed on one line", Turn::kEdit, "x.mjs", js, Selection(5, 0, 5, 18),
       EditReply("console.log(a, b, 1);", {"import { a, b } from \"./ab.mjs\";"}), want},
      {"a create lists the statement", Turn::kCreate, "x.mjs", js, "",
       CreateReply("end", 0, "console.log(b);", {"import {\n  a,\n  b,\n} from \"./ab.mjs\";"}),
       js + "console.log(b);\n"},
  };
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectChecked(row.file, row.want);
  }
}

// Whether every line break of the text is CR LF.
bool OnlyCrLf(const std::string& text) {
  // Visits every LF; one at the very start, or one not preceded by CR, fails. Text without any LF
  // passes, and a lone CR is never looked at.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    if (i == 0 || text[i - 1] != '\r') return false;
  }
  return true;
}

// In a CR LF file the inserted import lines end in CR LF too, whether the model listed them or
// put them at the head of its replacement, in an edit and in a create.
TEST(EditSafetyEndToEnd, ImportLinesTakeTheFilesLineEnding) {
  const std::string py = "import os\r\n\r\nx = os.sep\r\n";
  const std::string ts = "import { a } from \"./a\";\r\n\r\nexport const x = a;\r\n";
  const std::string ts_want = "import { a } from \"./a\";\r\nimport { b } from \"./b\";\r\n\r\nexport const x = a + b;\r\n";
  // Listed imports come back with CR LF. A replacement that begins with an import, written with LF
  // or with CR LF, has that line moved into the block with CR LF. In the create row, the plan's
  // own trailing CR LF is not doubled: "y = json.dumps(1)\r\n" becomes one line, placed above "x =
  // os.sep" after the new import.
  const std::vector<Row> rows = {
      {"python: listed apart", Turn::kEdit, "app.py", py, Selection(2, 0, 2, 10),
       EditReply("x = json.dumps(os.sep)", {"import json", "import re"}),
       "import os\r\n\r\nimport json\r\nimport re\r\nx = json.dumps(os.sep)\r\n"},
      {"ts: at the head of the replacement, CR LF", Turn::kEdit, "x.ts", ts, Selection(2, 0, 2, 19),
       EditReply("import { b } from \"./b\";\r\nexport const x = a + b;", {}), ts_want},
      {"ts: at the head of the replacement, LF", Turn::kEdit, "x.ts", ts, Selection(2, 0, 2, 19),
       EditReply("import { b } from \"./b\";\nexport const x = a + b;", {}), ts_want},
      {"ts: a statement over lines", Turn::kEdit, "x.ts", ts, Selection(2, 0, 2, 19),
       EditReply("export const x = a + b;", {"import {\n  b,\n} from \"./b\";"}),
       "import { a } from \"./a\";\r\nimport {\r\n  b,\r\n} from \"./b\";\r\n\r\nexport const x = a + b;\r\n"},
      {"python: a create", Turn::kCreate, "app.py", py, "",
       CreateReply("before_line", 3, "y = json.dumps(1)\r\n", {"import json"}),
       "import os\r\n\r\nimport json\r\ny = json.dumps(1)\r\nx = os.sep\r\n"},
  };
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The wants themselves must be pure CR LF, so a row mistyped with a bare LF cannot pass by
    // matching a daemon that mixes endings.
    EXPECT_TRUE(OnlyCrLf(row.want));
  }
}

// ---- An insert lands only where the text it was planned against still is ----

// The file with its 0-based line k replaced by text (the line feed kept).
std::string WithLine(const std::string& file, size_t k, const std::string& text) {
  // Moves at to the start of line k by skipping k line feeds.
  size_t at = 0;
  for (size_t i = 0; i < k; ++i) at = file.find('\n', at) + 1;
  // The line ends at its first CR or LF, so a CR LF ending survives: WithLine("a = 1\r\nb =
  // 2\r\n", 1, "typed = 0") gives "a = 1\r\ntyped = 0\r\n". A last line with no ending is replaced
  // up to the end of the file.
  const size_t end = file.find_first_of("\r\n", at);
  return file.substr(0, at) + text + file.substr(end == std::string::npos ? file.size() : end);
}

TEST(EditSafetyEndToEnd, InsertsLandOnlyWhereTheTextTheyWerePlannedAgainstStillIs) {
  // The message a refused turn must carry, after "edit: " or "create: " according to its route.
  const std::string changed = "the file changed while the model was answering; say it again";
  const std::string py = "a = 1\nb = 2\n\nc = 3\n";
  const std::string crlf = "a = 1\r\nb = 2\r\n\r\nc = 3\r\n";
  // One insert per row: where it goes, what it makes of the file, and the line it joins (the one
  // a user typing next to it changes).
  struct Placement {
    const char* name;
    Turn turn;
    std::string before;
    std::string extra;
    std::string reply;
    std::string want;
    size_t joins;
    // The line it joins is guarded by the batch's second action (the import block's guard is
    // elsewhere): a host applying action by action has applied the first when it refuses.
    bool joins_second_action = false;
  };
  // before_line 3 names the empty third line, which the block takes over, giving "a = 1\nb = 2\nx
  // = 9\nc = 3\n". after_line 5 lies beyond the four lines and lands after the final line feed,
  // without one of its own. In the CR LF rows the created line ends in LF alone, and after a lone
  // CR at the end the block follows directly.
  const std::vector<Placement> placements = {
      {"create before a line (an empty one)", Turn::kCreate, py, "", CreateReply("before_line", 3, "x = 9", {}),
       "a = 1\nb = 2\nx = 9\nc = 3\n", 2},
      {"create after a line", Turn::kCreate, py, "", CreateReply("after_line", 1, "x = 9", {}),
       "a = 1\nx = 9\nb = 2\n\nc = 3\n", 1},
      {"create at the beginning", Turn::kCreate, py, "", CreateReply("beginning", 0, "x = 9", {}),
       "x = 9\na = 1\nb = 2\n\nc = 3\n", 0},
      {"create after the last line (after the final line feed)", Turn::kCreate, py, "",
       CreateReply("after_line", 5, "x = 9", {}), "a = 1\nb = 2\n\nc = 3\nx = 9", 3},
      {"create after the last line of a file without a final line feed", Turn::kCreate, "a = 1\nb = 2", "",
       CreateReply("after_line", 2, "x = 9", {}), "a = 1\nb = 2\nx = 9\n", 1},
      {"create at the end", Turn::kCreate, py, "", CreateReply("end", 0, "x = 9", {}), py + "x = 9\n", 3},
      {"create at the end of a file without a final line feed", Turn::kCreate, "a = 1\nb = 2", "",
       CreateReply("end", 0, "x = 9", {}), "a = 1\nb = 2\nx = 9\n", 1},
      {"create with CR LF line endings", Turn::kCreate, crlf, "", CreateReply("before_line", 2, "x = 9", {}),
       "a = 1\r\nx = 9\nb = 2\r\n\r\nc = 3\r\n", 1},
      {"create at the end of a file with CR LF line endings", Turn::kCreate, crlf, "",
       CreateReply("end", 0, "x = 9", {}), crlf + "x = 9\n", 3},
      {"create at the end of a file ending in a lone CR", Turn::kCreate, "a = 1\r", "",
       CreateReply("end", 0, "x = 9", {}), "a = 1\rx = 9\n", 0},
      {"create at the end of a file that is only a line feed", Turn::kCreate, "\n", "",
       CreateReply("end", 0, "x = 9", {}), "\nx = 9\n", 0},
      {"create after a line of an emoji and a combining mark", Turn::kCreate,
       "s = '\xF0\x9F\x98\x80" "e\xCC\x81'\nb = 2\n", "", CreateReply("after_line", 1, "x = 9", {}),
       "s = '\xF0\x9F\x98\x80" "e\xCC\x81'\nx = 9\nb = 2\n", 1},
      {"import block of a create (the line it joins)", Turn::kCreate, py, "",
       CreateReply("before_line", 3, "x = os.sep", {"import os"}), "import os\na = 1\nb = 2\nx = os.sep\nc = 3\n", 0},
      {"import block of a create at the end", Turn::kCreate, py, "", CreateReply("end", 0, "x = os.sep", {"import os"}),
       "import os\na = 1\nb = 2\n\nc = 3\nx = os.sep\n", 0},
      {"import block of a create (the line the create joins)", Turn::kCreate, py, "",
       CreateReply("before_line", 3, "x = os.sep", {"import os"}), "import os\na = 1\nb = 2\nx = os.sep\nc = 3\n", 2,
       true},
      {"import block of an edit (the line it joins)", Turn::kEdit, py, Selection(3, 0, 3, 5),
       EditReply("c = os.sep", {"import os"}), "import os\na = 1\nb = 2\n\nc = os.sep\n", 0},
      {"import block of an edit below a docstring", Turn::kEdit, "\"\"\"Doc.\"\"\"\nc = 3\n", Selection(1, 0, 1, 5),
       EditReply("c = os.sep", {"import os"}), "\"\"\"Doc.\"\"\"\nimport os\nc = os.sep\n", 0},
  };
  // Each change stands for what the user does while the model answers. refused says whether the
  // host must refuse the batch, joins_line marks the change that rewrites the joined line, and
  // apply returns the file the host is given just before applying.
  struct Change {
    const char* name;
    bool refused;
    bool joins_line;
    std::function<std::string(const Placement&)> apply;  // the file as the user leaves it
  };
  // Adding a line at the top shifts every line down, so the text a directive was planned against
  // no longer stands at its position. Rewriting the joined line changes the very text beside the
  // insert.
  const std::vector<Change> changes = {
      {"nothing changes", false, false, [](const Placement& p) { return p.before; }},
      {"a line added at the top", true, false, [](const Placement& p) { return "# edited elsewhere\n" + p.before; }},
      {"the line the insert joins changed", true, true,
       [](const Placement& p) { return WithLine(p.before, p.joins, "typed = 0"); }},
  };
  for (const Placement& p : placements) {
    for (const Change& c : changes) {
      for (const ApplyMode& mode : kAllModes) {
        // A host that checks nothing applies anything it is sent.
        if (c.refused && !mode.checkHashes) continue;
        // Some rows have their joined line guarded only by the second action. Under a host that
        // applies action by action, the first action, the import block, is already on disk when
        // the refusal comes, so the disk could not equal the user's text; those combinations are
        // skipped.
        if (c.refused && p.joins_second_action && c.joins_line && !mode.allAtOnce) continue;
        SCOPED_TRACE(std::string(p.name) + ", " + c.name + " [" + mode.name + "]");
        const std::string file = "app.py";
        // want is left empty because nothing reads it. The Row lives through this iteration, as
        // long as the Run that refers to it.
        Row row{p.name, p.turn, file, p.before, p.extra, p.reply, ""};
        class Run run(row, mode);
        ASSERT_TRUE(run.ok());
        if (p.turn == Turn::kEdit) {
          ASSERT_TRUE(Succeeded(run.Say(1, "find the marker")));
        }
        const std::string user_text = c.apply(p);
        // The host swaps in the user's file just before it applies the next directive. The lambda
        // ignores the text it is handed and returns the user's text.
        run.host().ChangeBeforeNextApply(file, [user_text](std::string) { return user_text; });
        // Edits follow the marker turn and so speak with id 2; creates speak first, with id 1.
        const std::string reply =
            p.turn == Turn::kEdit ? run.Say(2, "change the code", p.extra) : run.Say(1, "add the code", p.extra);
        const std::string route = p.turn == Turn::kEdit ? "edit: " : "create: ";
        // Only "nothing changes" is unrefused here, so the placement's want is the expected file,
        // and it must also pass the language's checker.
        if (!c.refused) {
          EXPECT_TRUE(Succeeded(reply)) << reply;
          EXPECT_THAT(run.host().Refusals(), ::testing::IsEmpty());
          EXPECT_EQ(run.host().Disk(file).value_or("(missing)"), p.want);
          ExpectChecked(file, p.want);
          continue;
        }
        // A refused turn must fail with the route's prefix and the changed message, record at
        // least one refusal on the host, and leave the disk holding exactly the user's text.
        EXPECT_THAT(reply, ::testing::HasSubstr(R"("message":)" + Quoted(route + changed))) << reply;
        EXPECT_THAT(run.host().Refusals(), ::testing::Not(::testing::IsEmpty()));
        EXPECT_EQ(run.host().Disk(file).value_or("(missing)"), user_text) << "nothing but the user's change";
      }
    }
  }
}

// ---- Guards that tell a line from its twin, and text typed at the end of the file ----

// Each guarded change (an edit, a delete, every create placement, the import block) next to a
// line that reads the same one line up or down, applied while the user keeps typing: a line added
// or deleted above makes the host refuse the change (the twin then stands where the change was
// planned), text typed at the very end is never split or glued to, and a file nobody touched comes
// out byte for byte as before. What must stay first in a file (a byte order mark, a `#!` line,
// PHP's opening tag and its declare, a Python docstring and future imports, Rust's inner
// attributes, a "use strict" prologue, Go's package clause and imports) stays first. Judged by the file on disk and, where one is at
// hand, by the language's checker.
enum class GuardGroup { kEditsAndDeletes, kCreates, kTheEnd, kImportsAndFirstBytes };

void RunGuardCases(GuardGroup group) {
  const std::string changed = "the file changed while the model was answering; say it again";
  const std::string bom = "\xEF\xBB\xBF";
  // Two lines alike but for their arguments. In each, four spaces, "assert_eq!(" and "Flags::"
  // fill columns 0 to 21, so columns 22 to 31 hold "from_bits" on both; a guard that compared only
  // the selected word could not tell them apart.
  const std::string rs = "fn t() {\n    assert_eq!(Flags::from_bits(0), None);\n    assert_eq!(Flags::from_bits(1), Some(Flags::A));\n}\n";
  // "x = 1" stands three times, twice on adjacent lines, so a guard must look beyond the target
  // line itself.
  const std::string twins = "x = 1\nx = 1\ny = 2\nx = 1\n";
  // No final line feed, for the rows about text typed at the very end.
  const std::string ab = "a = 1\nb = 2";
  const std::string ab_lf = "a = 1\nb = 2\n";
  const std::string php = "<?php\ndeclare(strict_types=1);\n\nnamespace A;\n\nfunction f(): int { return 1; }\n";
  struct Case {
    const char* name;
    Turn turn;
    std::string file;
    std::string before;
    std::string extra;
    std::string reply;
    std::string want;              // nobody touched the file
    int del_line;                  // a line above the change the user deletes (-1: none above)
    std::string typed;             // typed on the last line; the file it leaves
    std::string want_typed;
    std::string new_line;          // a new line typed after the last; the file it leaves
    std::string want_new_line;
    bool several_actions = false;  // the import block's guard is a separate action
    // Defaults to kCreates; the loop below reassigns it from the case name.
    GuardGroup group = GuardGroup::kCreates;
  };
  // The default result of the two typing changes: the planned change lands, and the user's text
  // stays at the end, after everything.
  const auto same_after = [](const std::string& want, const std::string& tail) { return want + tail; };
  // Rows that set want_typed or want_new_line show where typed text and the block meet. In
  // "a\n}\n}" with a block created at the end, typing " // end" leaves "} // end" whole with "z"
  // after it, and a new line "\nq" puts "q" before "z". In the Python delete, Selection(1, 1, 1,
  // 5) removes " = 1", leaving "x".
  std::vector<Case> cases = {
      // An edit of a short word whose twin stands one line up, and one whose twin is one line down.
      {"edit, twin one line up (the issue's example)", Turn::kEdit, "t.rs", rs, Selection(2, 22, 2, 31),
       EditReply("from_bitsZv", {}),
       "fn t() {\n    assert_eq!(Flags::from_bits(0), None);\n    assert_eq!(Flags::from_bitsZv(1), Some(Flags::A));\n}\n",
       1, "// end", "", "#[test]\n", ""},
      {"edit, twin one line down", Turn::kEdit, "t.rs", rs, Selection(1, 22, 1, 31), EditReply("from_bitsZv", {}),
       "fn t() {\n    assert_eq!(Flags::from_bitsZv(0), None);\n    assert_eq!(Flags::from_bits(1), Some(Flags::A));\n}\n",
       0, "// end", "", "#[test]\n", ""},
      {"edit of a whole line with twins above and below", Turn::kEdit, "m.py", twins, Selection(1, 0, 1, 5),
       EditReply("x = 7", {}), "x = 1\nx = 7\ny = 2\nx = 1\n", 0, "  # end", "", "z = 3\n", ""},
      {"delete, twin one line up", Turn::kDelete, "t.rs", rs, Selection(2, 22, 2, 31), "",
       "fn t() {\n    assert_eq!(Flags::from_bits(0), None);\n    assert_eq!(Flags::(1), Some(Flags::A));\n}\n", 1,
       "// end", "", "#[test]\n", ""},
      {"delete, twin one line down", Turn::kDelete, "m.py", "y = 0\nx = 1\nx = 1\n", Selection(1, 1, 1, 5), "",
       "y = 0\nx\nx = 1\n", 0, "  # end", "", "z = 3\n", ""},
      {"create before a line between twins", Turn::kCreate, "m.py", twins, "", CreateReply("before_line", 2, "z = 9", {}),
       "x = 1\nz = 9\nx = 1\ny = 2\nx = 1\n", 0, "  # end", "", "z = 3\n", ""},
      {"create after a line with its twin below", Turn::kCreate, "m.py", twins, "",
       CreateReply("after_line", 1, "z = 9", {}), "x = 1\nz = 9\nx = 1\ny = 2\nx = 1\n", -1, "  # end", "", "z = 3\n",
       ""},
      {"create at the beginning of twin lines", Turn::kCreate, "m.py", twins, "", CreateReply("beginning", 0, "z = 9", {}),
       "z = 9\nx = 1\nx = 1\ny = 2\nx = 1\n", -1, "  # end", "", "z = 3\n", ""},
      // `}` and the `}\n` above it are alike at the end of a file without a final line feed.
      {"create at the end after `}` and `}`", Turn::kCreate, "b.txt", "a\n}\n}", "", CreateReply("end", 0, "z", {}),
       "a\n}\n}\nz\n", 0, " // end", "a\n}\n} // end\nz\n", "\nq", "a\n}\n}\nq\nz\n"},
      {"create after the last line after `}` and `}`", Turn::kCreate, "b.txt", "a\n}\n}", "",
       CreateReply("after_line", 3, "z", {}), "a\n}\n}\nz\n", 0, " // end", "a\n}\n} // end\nz\n", "\nq",
       "a\n}\n}\nq\nz\n"},
      // The very end: what the user types there stays whole, and the block goes after it.
      {"create at the end, no final line feed", Turn::kCreate, "e.py", ab, "", CreateReply("end", 0, "z = 9", {}),
       "a = 1\nb = 2\nz = 9\n", 0, " + 3", "a = 1\nb = 2 + 3\nz = 9\n", "\nc = 3", "a = 1\nb = 2\nc = 3\nz = 9\n"},
      {"create after the last line, no final line feed", Turn::kCreate, "e.py", ab, "",
       CreateReply("after_line", 2, "z = 9", {}), "a = 1\nb = 2\nz = 9\n", 0, " + 3", "a = 1\nb = 2 + 3\nz = 9\n",
       "\nc = 3", "a = 1\nb = 2\nc = 3\nz = 9\n"},
      {"create after line 2 of a file ending in a line feed", Turn::kCreate, "e.py", ab_lf, "",
       CreateReply("after_line", 2, "z = 9", {}), "a = 1\nb = 2\nz = 9", 0, "c = 3\n", "a = 1\nb = 2\nc = 3\nz = 9",
       "c = 3\n", "a = 1\nb = 2\nc = 3\nz = 9"},
      {"create at the end of a file ending in a line feed", Turn::kCreate, "e.py", ab_lf, "",
       CreateReply("end", 0, "z = 9", {}), "a = 1\nb = 2\nz = 9\n", 0, "c = 3", "a = 1\nb = 2\nz = 9\nc = 3",
       "c = 3\n", "a = 1\nb = 2\nz = 9\nc = 3\n"},
      // The import block, above the change and at the end of a file.
      {"import block of an edit between twins", Turn::kEdit, "m.py", twins, Selection(3, 0, 3, 5),
       EditReply("x = os.sep", {"import os"}), "import os\nx = 1\nx = 1\ny = 2\nx = os.sep\n", 1, "  # end", "",
       "z = 3\n", "", true},
      {"import block of a create between twins", Turn::kCreate, "m.py", twins, "",
       CreateReply("before_line", 2, "z = os.sep", {"import os"}), "import os\nx = 1\nz = os.sep\nx = 1\ny = 2\nx = 1\n",
       0, "  # end", "", "z = 3\n", "", true},
      {"import block at the end of a file", Turn::kCreate, "d.py", "\"\"\"Doc.\"\"\"", "",
       CreateReply("beginning", 0, "z = os.sep", {"import os"}), "\"\"\"Doc.\"\"\"\nimport os\nz = os.sep", -1,
       "  # end", "\"\"\"Doc.\"\"\"  # end\nimport os\nz = os.sep", "\nq = 1", "\"\"\"Doc.\"\"\"\nq = 1\nimport os\nz = os.sep",
       true},
      // The beginning is after what must stay first.
      {"create at the beginning of a file with a byte order mark", Turn::kCreate, "m.py",
       bom + "\"\"\"Module.\"\"\"\nimport os\n", "", CreateReply("beginning", 0, "# zv note", {}),
       bom + "\"\"\"Module.\"\"\"\n# zv note\nimport os\n", -1, "  # end", "", "z = 3\n", ""},
      {"create at the beginning of a PHP file with declare", Turn::kCreate, "a.php", php, "",
       CreateReply("beginning", 0, "// zv note", {}),
       "<?php\ndeclare(strict_types=1);\n// zv note\nnamespace A;\n\nfunction f(): int { return 1; }\n", 0, " // end", "",
       "echo 1;\n", ""},
      {"create at the beginning of a file of only a byte order mark", Turn::kCreate, "m.py", bom, "",
       CreateReply("beginning", 0, "# zv note", {}), bom + "# zv note\n", -1, "  # end", bom + "# zv note\n  # end",
       "\nz = 3", bom + "# zv note\n\nz = 3"},
      {"create at the beginning of a script with an encoding line", Turn::kCreate, "s.py",
       "#!/usr/bin/env python3\n# -*- coding: latin-1 -*-\nprint(1)\n", "", CreateReply("beginning", 0, "# zv note", {}),
       "#!/usr/bin/env python3\n# -*- coding: latin-1 -*-\n# zv note\nprint(1)\n", -1, "  # end", "", "z = 3\n", ""},
      // The second line's declaration counts after a first line that holds no code.
      {"create at the beginning of a file with a comment and an encoding line", Turn::kCreate, "l.py",
       "# Copyright\n# -*- coding: latin-1 -*-\nprint(1)\n", "", CreateReply("beginning", 0, "# zv note", {}),
       "# Copyright\n# -*- coding: latin-1 -*-\n# zv note\nprint(1)\n", -1, "  # end", "", "z = 3\n", ""},
      {"create at the beginning of a script", Turn::kCreate, "s.py", "#!/usr/bin/env python3\nprint(1)\n", "",
       CreateReply("beginning", 0, "# zv note", {}), "#!/usr/bin/env python3\n# zv note\nprint(1)\n", 0, "  # end", "",
       "z = 3\n", ""},
      // And after what the language wants before every other statement: code above it would not
      // build, or would quietly stop being a docstring, a future import, strict mode. The empty
      // line after it takes the block, as any empty line a block is created at does.
      {"create at the beginning of a Python file with a docstring and future imports", Turn::kCreate, "f.py",
       "\"\"\"Doc.\"\"\"\nfrom __future__ import annotations\n\nimport os\n", "", CreateReply("beginning", 0, "X = 1", {}),
       "\"\"\"Doc.\"\"\"\nfrom __future__ import annotations\nX = 1\nimport os\n", 1, "  # end", "", "z = 3\n", ""},
      {"create at the beginning of a Python file of future imports", Turn::kCreate, "g.py",
       "from __future__ import annotations\nimport os\n", "", CreateReply("beginning", 0, "X = 1", {}),
       "from __future__ import annotations\nX = 1\nimport os\n", 0, "  # end", "", "z = 3\n", ""},
      {"create at the beginning of a Rust file with inner attributes and docs", Turn::kCreate, "lib.rs",
       "#![allow(dead_code)]\n//! Crate docs.\n\nuse std::fmt;\n", "", CreateReply("beginning", 0, "fn zv() {}", {}),
       "#![allow(dead_code)]\n//! Crate docs.\nfn zv() {}\nuse std::fmt;\n", 1, " // end", "", "fn z() {}\n", ""},
      {"create at the beginning of a strict JavaScript file", Turn::kCreate, "app.js",
       "// App.\n\"use strict\";\n\nconst a = 1;\n", "", CreateReply("beginning", 0, "let zv = 9;", {}),
       "// App.\n\"use strict\";\nlet zv = 9;\nconst a = 1;\n", 1, " // end", "", "let z = 3;\n", ""},
      {"create at the beginning of a Go file with a package doc comment", Turn::kCreate, "p.go",
       "// Package p does.\npackage p\n\nfunc f() {}\n", "", CreateReply("beginning", 0, "var zv = 1", {}),
       "// Package p does.\npackage p\nvar zv = 1\nfunc f() {}\n", 1, " // end", "", "var z = 3\n", ""},
      // No declaration but the imports may stand between the package clause and them.
      {"create at the beginning of a Go file with imports", Turn::kCreate, "main.go",
       "// Package main runs.\npackage main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println() }\n", "",
       CreateReply("beginning", 0, "var zv = 1", {}),
       "// Package main runs.\npackage main\n\nimport \"fmt\"\nvar zv = 1\nfunc main() { fmt.Println() }\n", 3,
       " // end", "", "var z = 3\n", ""},
  };
  for (Case& c : cases) {
    const std::string_view name = c.name;
    if (name.starts_with("edit") || name.starts_with("delete")) c.group = GuardGroup::kEditsAndDeletes;
    if (name.find("`}`") != std::string_view::npos || name.find("line feed") != std::string_view::npos) {
      c.group = GuardGroup::kTheEnd;
    }
    if (name.starts_with("import") || name.find("beginning of a") != std::string_view::npos) {
      c.group = GuardGroup::kImportsAndFirstBytes;
    }
    if (c.want_typed.empty()) c.want_typed = same_after(c.want, c.typed);
    if (c.want_new_line.empty()) c.want_new_line = same_after(c.want, c.new_line);
  }
  // want may be null for refused changes, whose expected disk is the user's text. apply returning
  // nullopt marks a change that does not fit the case.
  struct Change {
    const char* name;
    bool refused;
    std::function<std::optional<std::string>(const Case&)> apply;  // the user's file; none: not for this case
    std::function<std::string(const Case&)> want;
  };
  // Removes 0-based line k together with its line feed; each case's del_line lies above its
  // change.
  const auto delete_line = [](const std::string& text, int k) {
    size_t at = 0;
    for (int i = 0; i < k; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
  };
  const std::vector<Change> changes = {
      {"nothing changes", false, [](const Case& c) { return c.before; }, [](const Case& c) { return c.want; }},
      {"a line added above", true,
       [](const Case& c) -> std::optional<std::string> {
         // Above what must stay first nothing is typed; the line goes right below it.
         if (c.before.starts_with("<?php")) return "<?php\n// typed\n" + c.before.substr(6);
         // A shebang line stays first, so the typed line goes right below it.
         if (c.before.starts_with("#!")) return c.before.substr(0, c.before.find('\n') + 1) + "# typed\n" + c.before.substr(c.before.find('\n') + 1);
         // The Rust and plain text files take a // comment, every other file a # comment. Either
         // way the turn is refused, so the result never reaches a checker.
         if (c.file.ends_with(".rs") || c.file.ends_with(".txt")) return "// typed\n" + c.before;
         return "# typed\n" + c.before;
       },
       nullptr},
      {"a line deleted above", true,
       [&](const Case& c) -> std::optional<std::string> {
         // Cases with no line above their change set del_line to -1, and this change is skipped
         // for them.
         if (c.del_line < 0) return std::nullopt;
         return delete_line(c.before, c.del_line);
       },
       nullptr},
      {"typed on the last line", false, [](const Case& c) { return c.before + c.typed; },
       [](const Case& c) { return c.want_typed; }},
      {"a new line after the last", false, [](const Case& c) { return c.before + c.new_line; },
       [](const Case& c) { return c.want_new_line; }},
  };
  // Tallies printed at the end, since skipped modes and changes that do not fit make the counts
  // differ from group to group.
  int refused = 0, applied = 0;
  for (const Case& c : cases) {
    if (c.group != group) continue;
    for (const Change& ch : changes) {
      const std::optional<std::string> user_text = ch.apply(c);
      if (!user_text) continue;
      for (const ApplyMode& mode : kAllModes) {
        // A host that checks nothing applies anything it is sent; one that applies action by
        // action has applied the import block when it refuses the change below it.
        if (ch.refused && !mode.checkHashes) continue;
        // As in the placement test: a host applying several actions one by one would already have
        // written the import block when it refuses.
        if (ch.refused && c.several_actions && !mode.allAtOnce) continue;
        SCOPED_TRACE(std::string(c.name) + ", " + ch.name + " [" + mode.name + "]");
        Row row{c.name, c.turn, c.file, c.before, c.extra, c.reply, ""};
        class Run run(row, mode);
        ASSERT_TRUE(run.ok());
        int id = 1;
        // Edits and deletes need the marker turn first; id then advances, so the change speaks
        // with the next id.
        if (c.turn == Turn::kEdit || c.turn == Turn::kDelete) {
          ASSERT_TRUE(Succeeded(run.Say(id++, "find the marker")));
        }
        const std::string text = *user_text;
        run.host().ChangeBeforeNextApply(c.file, [text](std::string) { return text; });
        // Maps the turn to the utterance the classifiers route: the edit, the delete or the
        // create.
        const std::string said = c.turn == Turn::kEdit ? "change the code" : c.turn == Turn::kDelete ? "delete it" : "add the code";
        const std::string reply = run.Say(id, said, c.extra);
        if (!ch.refused) {
          EXPECT_TRUE(Succeeded(reply)) << reply;
          EXPECT_THAT(run.host().Refusals(), ::testing::IsEmpty());
          EXPECT_EQ(run.host().Disk(c.file).value_or("(missing)"), ch.want(c));
          // Applied results, the typed variants included, go to the strict check, which adds gofmt
          // for Go files. Text typed at the end must therefore leave a file the language accepts.
          ExpectCheckedStrictly(c.file, ch.want(c));
          ++applied;
          continue;
        }
        // Delete replies are only required to fail; the message text is checked for edits and
        // creates alone.
        EXPECT_FALSE(Succeeded(reply)) << reply;
        if (c.turn != Turn::kDelete) {
          const std::string route = c.turn == Turn::kEdit ? "edit: " : "create: ";
          EXPECT_THAT(reply, ::testing::HasSubstr(R"("message":)" + Quoted(route + changed))) << reply;
        }
        EXPECT_THAT(run.host().Refusals(), ::testing::Not(::testing::IsEmpty()));
        EXPECT_EQ(run.host().Disk(c.file).value_or("(missing)"), text) << "nothing but the user's change";
        ++refused;
      }
    }
  }
  // Printed to standard output, so a run shows how many combinations were refused and how many
  // were applied.
  std::cout << "[ guards and twins ] " << refused << " turns refused as they should be, " << applied
            << " applied as planned\n";
}

// Each group is its own test, so a failure names the kind of guard involved.
TEST(EditSafetyEndToEnd, EditsAndDeletesAreToldFromTheirTwins) { RunGuardCases(GuardGroup::kEditsAndDeletes); }
TEST(EditSafetyEndToEnd, CreatesAreToldFromTheirTwins) { RunGuardCases(GuardGroup::kCreates); }
TEST(EditSafetyEndToEnd, TextTypedAtTheEndIsNeverSplitOrGluedTo) { RunGuardCases(GuardGroup::kTheEnd); }
TEST(EditSafetyEndToEnd, ImportBlocksAreGuardedAndTheFirstBytesStayFirst) {
  RunGuardCases(GuardGroup::kImportsAndFirstBytes);
}

}  // namespace

// ---- Imports in every spelling ----

void ExpectCheckedStrictly(const std::string& file, const std::string& text) {
  ExpectChecked(file, text);
  // The shell's status is that of command -v gofmt, the --help run having its output discarded.
  // The extra check therefore runs only for Go files when gofmt is on the path; otherwise
  // ExpectChecked's verdict stands alone.
  if (!file.ends_with(".go") || system("gofmt --help >/dev/null 2>&1; command -v gofmt >/dev/null") != 0) return;
  char dir[] = "/tmp/zv-gofmt-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The fixed name a.go makes gofmt read the text as Go whatever the row's file was called.
  const std::string path = std::string(dir) + "/a.go";
  std::ofstream(path, std::ios::binary) << text;
  // gofmt -e parses the file and reports every error. Any syntax error, such as a spec outside a
  // group, gives a non-zero status.
  EXPECT_EQ(system(("gofmt -e " + path + " >/dev/null 2>&1").c_str()), 0) << "gofmt -e: " << text;
  std::filesystem::remove_all(dir);
}

// Every Go import the block adds is a declaration or a group spec, whatever shape the file's
// imports have (none, single lines, a group) and whatever shape the proposal has (a bare path, an
// alias, a whole group, a group line by line). Before, an alias or a group into a file of single
// import lines lost its keyword.
TEST(EditSafetyEndToEnd, GoImportsInEveryShapeStayGo) {
  const std::string code = "func F() { fmt.Println() }";
  const std::string changed = "func F() { fmt.Println(zv.X) }";
  const std::string single = "package a\n\nimport \"fmt\"\n\n" + code + "\n";
  const std::string group = "package a\n\nimport (\n\t\"fmt\"\n)\n\n" + code + "\n";
  const std::string none = "package a\n\n" + code + "\n";
  const std::string single_head = "package a\n\nimport \"fmt\"\n\n";  // the block goes above the code
  // Left open, since the wants append their specs before the group's closing parenthesis.
  const std::string group_head = "package a\n\nimport (\n\t\"fmt\"\n";
  const std::vector<std::string> whole = {"import (\n\t\"zv/r4c\"\n\tzvd \"zv/r4d\"\n)"};
  const std::vector<std::string> by_line = {"import (", "\t\"zv/r4c\"", "\tzvd \"zv/r4d\"", ")"};
  const std::string two_decls = "import \"zv/r4c\"\nimport zvd \"zv/r4d\"\n";
  const std::string two_specs = "\t\"zv/r4c\"\n\tzvd \"zv/r4d\"\n";
  // A file of single import lines keeps single declarations, so a whole group, or one listed line
  // by line, becomes the two import lines of two_decls. A file with a group takes two tab-indented
  // specs inside it. A file without imports takes declarations right below the package clause, and
  // a bare path or alias gains its import keyword.
  const std::vector<Row> rows = {
      {"single lines: a bare path", Turn::kEdit, "a.go", single, Selection(4, 0, 4, 26),
       EditReply(changed, {"\"zv/r4a\""}), single_head + "import \"zv/r4a\"\n" + changed + "\n"},
      {"single lines: an alias", Turn::kEdit, "a.go", single, Selection(4, 0, 4, 26),
       EditReply(changed, {"zvb \"zv/r4b\""}), single_head + "import zvb \"zv/r4b\"\n" + changed + "\n"},
      {"single lines: a whole group", Turn::kEdit, "a.go", single, Selection(4, 0, 4, 26), EditReply(changed, whole),
       single_head + two_decls + changed + "\n"},
      {"single lines: a group line by line", Turn::kEdit, "a.go", single, Selection(4, 0, 4, 26),
       EditReply(changed, by_line), single_head + two_decls + changed + "\n"},
      {"single lines: a group at the head of the replacement", Turn::kEdit, "a.go", single, Selection(4, 0, 4, 26),
       EditReply(whole[0] + "\n" + changed, {}), single_head + two_decls + changed + "\n"},
      {"a group: an alias declaration", Turn::kEdit, "a.go", group, Selection(6, 0, 6, 26),
       EditReply(changed, {"import zvb \"zv/r4b\""}), group_head + "\tzvb \"zv/r4b\"\n)\n\n" + changed + "\n"},
      {"a group: a whole group", Turn::kEdit, "a.go", group, Selection(6, 0, 6, 26), EditReply(changed, whole),
       group_head + two_specs + ")\n\n" + changed + "\n"},
      {"a group: a group line by line", Turn::kEdit, "a.go", group, Selection(6, 0, 6, 26), EditReply(changed, by_line),
       group_head + two_specs + ")\n\n" + changed + "\n"},
      {"no imports: an alias", Turn::kEdit, "a.go", none, Selection(2, 0, 2, 26), EditReply(changed, {"zvb \"zv/r4b\""}),
       "package a\n\nimport zvb \"zv/r4b\"\n" + changed + "\n"},
      {"no imports: a group line by line", Turn::kEdit, "a.go", none, Selection(2, 0, 2, 26),
       EditReply(changed, by_line), "package a\n\n" + two_decls + changed + "\n"},
      {"create, single lines: a group line by line", Turn::kCreate, "a.go", single, "",
       CreateReply("end", 0, "var _ = zvd.X", by_line), single_head + two_decls + code + "\nvar _ = zvd.X\n"},
  };
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectCheckedStrictly(row.file, row.want);
  }
}

// An import the file holds, proposed in another spelling of its language, adds nothing; one that
// imports some new names from a module the file imports from adds only those. Before, each of the
// spellings below was added again (a fatal error in PHP, a duplicate binding in JavaScript, a
// future import below other imports in Python, error E0252 in Rust).
TEST(EditSafetyEndToEnd, ImportsTheFileHoldsInAnotherSpellingAddNothing) {
  // The file holds the class by its plain name; each proposal below spells it another way.
  const std::string php = "<?php\nnamespace App;\n\nuse Psr\\Log\\LoggerInterface;\n\nfunction f(LoggerInterface $l) { return 1; }\n";
  const std::string php_changed = "function f(LoggerInterface $l) { return 2; }";
  const std::string php_want = "<?php\nnamespace App;\n\nuse Psr\\Log\\LoggerInterface;\n\n" + php_changed + "\n";
  const std::string js = "import utils from \"../utils.js\";\nimport { a, b } from \"./ab.mjs\";\n\nconsole.log(utils, a, b);\n";
  const std::string js_changed = "console.log(utils, a, b, 1);";
  const std::string js_head = "import utils from \"../utils.js\";\nimport { a, b } from \"./ab.mjs\";\n\n";
  const std::string py = "\"\"\"Tools.\"\"\"\nfrom __future__ import annotations\n\nimport os\nfrom x import y\n\nz = os.sep\n";
  const std::string py_head = "\"\"\"Tools.\"\"\"\nfrom __future__ import annotations\n\nimport os\nfrom x import y\n\n";
  const std::string rs = "use a::B;\n\nfn f() -> u8 {\n    1\n}\n";
  // Held imports in another spelling add nothing, and new names are written in the proposal's own
  // spelling, held names removed. PHP's NullLogger appears as "use Psr\Log\NullLogger;", without
  // the group or the leading backslash. JavaScript keeps single quotes for "{ c }". Python's "from
  // x import (w, y)" adds only "from x import w", and Rust's "use a::{C, B};" only "use a::C;".
  const std::vector<Row> rows = {
      {"php: a leading backslash", Turn::kEdit, "A.php", php, Selection(5, 0, 5, 44),
       EditReply(php_changed, {"use \\Psr\\Log\\LoggerInterface;"}), php_want},
      {"php: a group use of the held class", Turn::kEdit, "A.php", php, Selection(5, 0, 5, 44),
       EditReply(php_changed, {"use Psr\\Log\\{LoggerInterface};"}), php_want},
      {"php: a group use of a held and a new class", Turn::kEdit, "A.php", php, Selection(5, 0, 5, 44),
       EditReply(php_changed, {"use \\Psr\\Log\\{NullLogger, LoggerInterface};"}),
       "<?php\nnamespace App;\n\nuse Psr\\Log\\LoggerInterface;\n\nuse Psr\\Log\\NullLogger;\n" + php_changed + "\n"},
      {"js: single quotes", Turn::kEdit, "x.mjs", js, Selection(3, 0, 3, 25),
       EditReply(js_changed, {"import utils from '../utils.js';"}), js_head + js_changed + "\n"},
      {"js: the names in another order", Turn::kEdit, "x.mjs", js, Selection(3, 0, 3, 25),
       EditReply(js_changed, {"import {b, a} from './ab.mjs'"}), js_head + js_changed + "\n"},
      {"js: a held and a new name", Turn::kEdit, "x.mjs", js, Selection(3, 0, 3, 25),
       EditReply(js_changed, {"import { a, c } from './ab.mjs';"}),
       "import utils from \"../utils.js\";\nimport { a, b } from \"./ab.mjs\";\nimport { c } from './ab.mjs';\n\n" +
           js_changed + "\n"},
      {"python: parentheses", Turn::kEdit, "m.py", py, Selection(6, 0, 6, 10),
       EditReply("z = os.sep + y", {"from x import (y)"}), py_head + "z = os.sep + y\n"},
      {"python: a future import in parentheses", Turn::kEdit, "m.py", py, Selection(6, 0, 6, 10),
       EditReply("z = os.sep + y", {"from __future__ import (annotations)"}), py_head + "z = os.sep + y\n"},
      {"python: a held and a new name", Turn::kEdit, "m.py", py, Selection(6, 0, 6, 10),
       EditReply("z = os.sep + y + w", {"from x import (w, y)"}), py_head + "from x import w\nz = os.sep + y + w\n"},
      {"rust: braces around one name", Turn::kEdit, "lib.rs", rs, Selection(3, 0, 3, 5), EditReply("    2", {"use a::{B};"}),
       "use a::B;\n\nfn f() -> u8 {\n    2\n}\n"},
      {"rust: a held and a new name", Turn::kEdit, "lib.rs", rs, Selection(3, 0, 3, 5), EditReply("    2", {"use a::{C, B};"}),
       "use a::B;\n\nuse a::C;\nfn f() -> u8 {\n    2\n}\n"},
      {"create, js: double quotes for single", Turn::kCreate, "y.mjs", "import { a } from './a.mjs';\n\nconsole.log(a);\n",
       "", CreateReply("end", 0, "console.log(a, 2);", {"import { a } from \"./a.mjs\";"}),
       "import { a } from './a.mjs';\n\nconsole.log(a);\nconsole.log(a, 2);\n"},
  };
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectCheckedStrictly(row.file, row.want);
  }
}

// Python reads a future import only before every other statement but the module docstring: a new
// one goes right after the docstring and the future imports the file holds (comments, a `#!` line
// and an encoding line stay above), its block's future imports first. Before, it went below the
// file's other imports, which Python refuses ("from __future__ imports must occur at the beginning
// of the file").
TEST(EditSafetyEndToEnd, NewFutureImportsGoBeforeEveryOtherStatement) {
  const std::string doc = "\"\"\"Tools.\"\"\"\n";
  const std::string future = "from __future__ import annotations\n";
  const std::string code = "x = os.sep\n";
  const std::string typed = "x: int = 1";
  const std::string head = "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n" + doc;
  const std::string os_commented = "\n# the os\nimport os\n\n";
  // In the second row the shebang, the encoding line and the docstring stay above. The proposal's
  // future import is written first, in its parenthesised spelling, then import sys, both above the
  // file's commented import os. When a statement shares the docstring's line, the future import
  // goes onto that line after "; ", and import os moves to the next line.
  const std::vector<Row> rows = {
      {"after the docstring, above the imports", Turn::kEdit, "m.py", doc + "import os\n\n" + code, Selection(3, 0, 3, 10),
       EditReply(typed, {future}), doc + future + "import os\n\n" + typed + "\n"},
      {"with a new import: the future one first", Turn::kEdit, "m.py", head + os_commented + code, Selection(7, 0, 7, 10),
       EditReply(typed, {"import sys", "from __future__ import (annotations)"}),
       head + "from __future__ import (annotations)\nimport sys\n" + os_commented + typed + "\n"},
      {"below the future imports the file holds", Turn::kEdit, "m.py",
       doc + "from __future__ import division\n\nimport os\n\n" + code, Selection(5, 0, 5, 10), EditReply(typed, {future}),
       doc + "from __future__ import division\n" + future + "\nimport os\n\n" + typed + "\n"},
      {"no docstring", Turn::kEdit, "m.py", "import os\n\n" + code, Selection(2, 0, 2, 10), EditReply(typed, {future}),
       future + "import os\n\n" + typed + "\n"},
      {"a statement on the docstring's line", Turn::kEdit, "m.py", "\"\"\"Tools.\"\"\"; import os\n" + code,
       Selection(1, 0, 1, 10), EditReply(typed, {future}),
       "\"\"\"Tools.\"\"\"; " + future + "import os\n" + typed + "\n"},
      {"create at the end", Turn::kCreate, "m.py", doc + "import os\n\n" + code, "",
       CreateReply("end", 0, "y: int = 2", {future}), doc + future + "import os\n\n" + code + "y: int = 2\n"},
  };
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectCheckedStrictly(row.file, row.want);
  }
}

// JavaScript re-exports and `require` calls the file holds, proposed in another spelling (the
// other quote, the names in another order), add nothing; one that names some new names adds only
// those. Before, each was added again: a duplicate export or a second binding of the same name,
// which the module fails to load with.
TEST(EditSafetyEndToEnd, ReexportsAndRequiresTheFileHoldsAddNothing) {
  const std::string reexports = "export { q } from \"./q.js\";\nexport * as n from \"./n.js\";\n\nconsole.log(1);\n";
  const std::string reexports_after = "export { q } from \"./q.js\";\nexport * as n from \"./n.js\";\n\nconsole.log(2);\n";
  const std::string cjs = "const r = require(\"./r.js\");\nconst { a, b } = require(\"./ab.js\");\n\nconsole.log(r, a, b);\n";
  const std::string cjs_after = "const r = require(\"./r.js\");\nconst { a, b } = require(\"./ab.js\");\n\nconsole.log(r, a, b, 2);\n";
  // Row builders that fix the file, its text and the selection, so the rows differ only in their
  // listed imports and wants.
  const auto reexport_row = [&](const char* name, std::vector<std::string> imports, std::string want) {
    return Row{name, Turn::kEdit, "x.mjs", reexports, Selection(3, 0, 3, 15), EditReply("console.log(2);", imports), want};
  };
  const auto require_row = [&](const char* name, std::vector<std::string> imports, std::string want) {
    return Row{name, Turn::kEdit, "x.js", cjs, Selection(3, 0, 3, 21), EditReply("console.log(r, a, b, 2);", imports),
               want};
  };
  // A re-export or require the file already holds, in the other quote or another name order, adds
  // nothing. From "{ a, c }" only "{ c }" is added: as a new require at the head of the file
  // followed by a blank line, or as a re-export below the held ones.
  const std::vector<Row> rows = {
      reexport_row("a re-export in single quotes", {"export { q } from './q.js';"}, reexports_after),
      reexport_row("a namespace re-export in single quotes", {"export * as n from './n.js'"}, reexports_after),
      reexport_row("a re-export of a held and a new name", {"export { q, w } from './q.js';"},
                   "export { q } from \"./q.js\";\nexport * as n from \"./n.js\";\nexport { w } from './q.js';\n\n"
                   "console.log(2);\n"),
      require_row("a require in single quotes", {"const r = require('./r.js');"}, cjs_after),
      require_row("a destructuring require, the names in another order", {"const { b, a } = require('./ab.js');"},
                  cjs_after),
      require_row("a destructuring require of a held and a new name", {"const { a, c } = require('./ab.js');"},
                  "const { c } = require('./ab.js');\n\n" + cjs_after),
  };
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectCheckedStrictly(row.file, row.want);
  }
}

// Shapes beside the ones above: Go's dot and blank imports into a file with none or into a group
// that holds comments and blank lines; PHP's namespaces, braced or one after the other (the block
// goes into the one holding the change, and a class only another one imports is new there: before,
// it was taken as held, and the change's code named a class of its own namespace) and a group use
// of functions; a
// default and named names in one JavaScript statement; Python's aliased and relative imports and
// a parenthesised one over lines; Rust's nested braces and a `pub use`.
TEST(EditSafetyEndToEnd, ImportsOfEveryShapeAddOnlyWhatIsNew) {
  // A group with comments and a blank line inside. The new dot and blank specs go after its last
  // spec, and "fmt", already held, is dropped.
  const std::string go_group =
      "package a\n\nimport (\n\t// fmt for printing\n\t\"fmt\"\n\n\t// os\n\t\"os\"\n)\n\nfunc F() { fmt.Println(os.Args) }\n";
  const std::string php_braced =
      "<?php\nnamespace A {\nuse X\\Y;\nfunction f() {}\n}\nnamespace B {\nuse X\\Z;\nfunction g() {}\n}\n";
  const std::string php_plain = "<?php\nnamespace A;\nuse X\\Y;\nfunction f() {}\nnamespace B;\nuse X\\Z;\nfunction g() {}\n";
  const std::string py_head = "\"\"\"Doc.\"\"\"\nimport a.b as c\nfrom . import x\nfrom .y import (\n    p,\n    q,\n)\n\n";
  // In the braced PHP file the change sits in namespace B, which holds X\Z, so "\X\Z" is dropped,
  // while W and Y, Y being held only in A, are added under B's use. In the plain layout the change
  // sits in A, which holds Y, so only Z is added there, written as proposed with its leading
  // backslash. Python's "from .y import (q, r)" adds only r, and Rust's "a::{b, c::g}" adds only
  // "a::c::g".
  const std::vector<Row> rows = {
      {"go, no imports: a dot and a blank import", Turn::kEdit, "a.go", "package a\n\nfunc F() {}\n", Selection(2, 0, 2, 11),
       EditReply("func F() { X() }", {"import . \"x/dot\"", "import _ \"x/blank\""}),
       "package a\n\nimport . \"x/dot\"\nimport _ \"x/blank\"\nfunc F() { X() }\n"},
      {"go, a group with comments and blank lines", Turn::kEdit, "a.go", go_group, Selection(10, 0, 10, 33),
       EditReply("func F() { fmt.Println(os.Args, X) }", {". \"x/dot\"", "_ \"x/blank\"", "\"fmt\""}),
       "package a\n\nimport (\n\t// fmt for printing\n\t\"fmt\"\n\n\t// os\n\t\"os\"\n\t. \"x/dot\"\n\t_ \"x/blank\"\n)\n\n"
       "func F() { fmt.Println(os.Args, X) }\n"},
      {"php, braced namespaces", Turn::kEdit, "A.php", php_braced, Selection(7, 0, 7, 15),
       EditReply("function g() { return 1; }", {"use \\X\\Z;", "use X\\W;", "use X\\Y;"}),
       "<?php\nnamespace A {\nuse X\\Y;\nfunction f() {}\n}\nnamespace B {\nuse X\\Z;\nuse X\\W;\nuse X\\Y;\n"
       "function g() { return 1; }\n}\n"},
      {"php, namespaces one after the other: a change in the first", Turn::kEdit, "A.php", php_plain, Selection(3, 0, 3, 15),
       EditReply("function f() { return 1; }", {"use X\\Y;", "use \\X\\Z;"}),
       "<?php\nnamespace A;\nuse X\\Y;\nuse \\X\\Z;\nfunction f() { return 1; }\nnamespace B;\nuse X\\Z;\nfunction g() {}\n"},
      {"php, a group use of functions", Turn::kEdit, "A.php", "<?php\nuse function Foo\\bar;\nbar();\n",
       Selection(2, 0, 2, 6), EditReply("bar(); qux();", {"use function Foo\\{bar, qux};"}),
       "<?php\nuse function Foo\\bar;\nuse function Foo\\qux;\nbar(); qux();\n"},
      {"js, a default and named names", Turn::kEdit, "x.mjs", "import utils, { a } from \"./u.js\";\n\nconsole.log(utils, a);\n",
       Selection(2, 0, 2, 22), EditReply("console.log(utils, a, b);", {"import utils, { a, b } from './u.js';"}),
       "import utils, { a } from \"./u.js\";\nimport { b } from './u.js';\n\nconsole.log(utils, a, b);\n"},
      {"python, aliased, relative and parenthesised", Turn::kEdit, "m.py", py_head + "print(c, x, p, q)\n",
       Selection(8, 0, 8, 17),
       EditReply("print(c, x, p, q, r)", {"import a.b as c", "from . import (x)", "from .y import (\n    q,\n    r,\n)"}),
       py_head + "from .y import r\nprint(c, x, p, q, r)\n"},
      {"rust, nested braces and a pub use", Turn::kEdit, "lib.rs", "use a::{b, c::{d}};\npub use e::F;\n\nfn f() {}\n",
       Selection(3, 0, 3, 9), EditReply("fn f() { g() }", {"use a::c::d;", "use e::F;", "use a::{b, c::g};"}),
       "use a::{b, c::{d}};\npub use e::F;\n\nuse a::c::g;\nfn f() { g() }\n"},
  };
  RunRows(rows, AllModes());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectCheckedStrictly(row.file, row.want);
  }
}
