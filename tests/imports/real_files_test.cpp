// Import placement over real files taken from the Debian packages scripts/setup installs (listed
// below): Python's standard library, JavaScript and TypeScript packages, Go and Rust sources,
// Java's own sources and PHP libraries.
// For each file an edit and a create add one import, through the module's own steps (the edit's
// model reply puts the import at the head of its replacement, so it is peeled; the create lists
// it apart), and the result is judged by rules written here independently of the placement's
// scanner: the block is not inside a comment, a string or brackets (save a Go import group), not
// above what must stay first (a byte order mark, a #! line, <?php with its declare and namespace
// lines, Java's package line, Rust's inner attributes and module docs), not between an attribute
// or a directive comment and its item, not after the first declaration; and, where the
// language's checker is at hand, by it: Python's compiler (the docstring kept), `node --check`.
//
// The test command runs a small deterministic sample (ZV_REAL_FILES_PER_LANG files per language,
// 20 unless set); a language whose packages are absent is skipped and said so. With
// ZV_REAL_FILES_REPORT set the counts are printed and nothing fails (for a large sample).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <iostream>
#include <optional>

#include <gtest/gtest.h>

#include "services/imports/internal.h"
#include "support/text/text.h"

namespace imports {
namespace {

namespace fs = std::filesystem;

struct Lang {
  std::string name;
  std::vector<std::string> packages;  // the Debian packages whose files are drawn
  std::vector<std::string> exts;
  std::string path_ext;  // the extension the placement is asked about
  std::string probe;     // the import line added
};

// The packages are those scripts/setup installs, and only their own files are read (never those
// of a package that happens to be installed too, nor Node.js's own, whose build differs from
// machine to machine), so the sample is the same wherever the setup ran.
const std::vector<Lang>& Langs() {
  static const std::vector<Lang> langs = {
      {"python", {"libpython3.11-minimal"}, {".py"}, ".py", "import zv_probe_mod"},
      {"javascript", {"node-undici", "node-sinclair-typebox"}, {".js", ".mjs"}, ".mjs", "import \"zv-probe\";"},
      {"typescript", {"node-undici", "node-csstype", "node-sinclair-typebox"}, {".ts"}, ".ts",
       "import \"zv-probe\";"},
      {"go",
       {"golang-github-google-go-cmp-dev", "golang-golang-x-sys-dev", "golang-github-pkg-errors-dev"},
       {".go"},
       ".go",
       "import \"zv/probe\""},
      {"java", {"openjdk-17-source"}, {".java"}, ".java", "import zv.probe.Probe;"},
      {"php", {"php-symfony-console", "php-league-commonmark", "php-psr-log"}, {".php"}, ".php", "use Zv\\Probe;"},
      {"rust", {"librust-regex-dev", "librust-serde-dev", "librust-log-dev"}, {".rs"}, ".rs",
       "use zv_probe::Probe;"},
  };
  return langs;
}

// ZV_REAL_FILES_PACKAGES names more packages (separated by spaces) to draw from, every language
// taking their files of its extensions: for a wider look at a machine's own packages, not for
// the test command.
std::vector<std::string> PackagesOf(const Lang& lang) {
  std::vector<std::string> out = lang.packages;
  if (const char* more = getenv("ZV_REAL_FILES_PACKAGES")) {
    std::istringstream words(more);
    for (std::string w; words >> w;) out.push_back(w);
  }
  return out;
}

std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status != nullptr) *status = st;
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every n-th of the sorted candidates, so the sample is the same on every run.
std::vector<std::string> Pick(std::vector<std::string> all, size_t n) {
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  if (all.size() <= n) return all;
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(all[i * all.size() / n]);
  return out;
}

bool HasExt(const std::string& p, const std::vector<std::string>& exts) {
  return std::any_of(exts.begin(), exts.end(), [&](const std::string& e) { return p.ends_with(e); });
}

// The files the packages installed, as dpkg lists them (a package that is not installed lists
// none).
std::vector<std::string> PackageFiles(const std::vector<std::string>& packages) {
  std::vector<std::string> out;
  for (const std::string& pkg : packages) {
    std::istringstream listing(Shell("dpkg -L " + Quote(pkg) + " 2>/dev/null"));
    for (std::string line; std::getline(listing, line);) {
      if (!line.empty() && line[0] == '/') out.push_back(line);
    }
  }
  return out;
}

// The sample's files as (name, text); Java's come out of the JDK's source archive.
std::vector<std::pair<std::string, std::string>> Sample(const Lang& lang, size_t n, const std::string& scratch) {
  const std::vector<std::string> listed = PackageFiles(PackagesOf(lang));
  std::vector<std::string> candidates;
  if (lang.name == "java") {
    const auto zip_at = std::find_if(listed.begin(), listed.end(),
                                     [](const std::string& p) { return p.ends_with("/src.zip"); });
    if (zip_at == listed.end()) return {};
    const std::string zip = *zip_at;
    std::istringstream listing(Shell("unzip -Z1 " + Quote(zip) + " 2>/dev/null"));
    for (std::string line; std::getline(listing, line);) {
      if (line.ends_with(".java")) candidates.push_back(line);
    }
    const std::vector<std::string> picked = Pick(candidates, n);
    if (picked.empty()) return {};
    std::string cmd = "unzip -o -q " + Quote(zip) + " -d " + Quote(scratch + "/java");
    for (const std::string& p : picked) cmd += " " + Quote(p);
    Shell(cmd + " 2>/dev/null");
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& p : picked) {
      if (auto text = ReadFile(scratch + "/java/" + p)) out.emplace_back(p, *text);
    }
    return out;
  }
  for (const std::string& p : listed) {
    std::error_code ec;
    const fs::directory_entry entry(p, ec);
    if (ec || !HasExt(p, lang.exts)) continue;
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec) && entry.file_size(ec) < 200000) candidates.push_back(p);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& p : Pick(candidates, n)) {
    if (auto text = ReadFile(p)) out.emplace_back(p, *text);
  }
  return out;
}

// ---- The independent judge ----

struct LexState {
  bool inComment = false;
  bool inString = false;
  std::vector<std::pair<char, size_t>> open;  // brackets open at the offset, with where they opened
  std::vector<size_t> topLines;               // lines that start outside comments, strings and brackets
};

// Reads text[0, at) with the language family's comments, strings and brackets.
LexState LexTo(const std::string& text, size_t at, const std::string& lang) {
  LexState st;
  const bool py = lang == "python";
  const bool php = lang == "php";
  const bool rust = lang == "rust";
  const bool backtick = lang == "go" || lang == "javascript" || lang == "typescript";
  size_t i = 0;
  size_t line = 0;
  st.topLines.push_back(0);
  const auto starts = [&](size_t k, std::string_view w) { return std::string_view(text).substr(k).starts_with(w); };
  const auto count_lines = [&](size_t from, size_t to) {
    line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                           text.begin() + static_cast<std::ptrdiff_t>(std::min(to, text.size())), '\n'));
  };
  while (i < at) {
    const char c = text[i];
    size_t end = i;
    if ((!py && starts(i, "//")) || ((py || php) && c == '#' && !starts(i, "#["))) {
      end = text.find('\n', i);
      if (end == std::string::npos) end = text.size();
      if (end > at) st.inComment = true;
      i = end;
      continue;
    }
    if (!py && starts(i, "/*")) {
      int depth = 0;
      size_t k = i;
      while (k < text.size()) {
        if (starts(k, "/*") && (rust || depth == 0)) {
          ++depth;
          k += 2;
        } else if (starts(k, "*/")) {
          k += 2;
          if (--depth == 0) break;
        } else {
          ++k;
        }
      }
      if (k > at) st.inComment = true;
      count_lines(i, k);
      i = k;
      continue;
    }
    const bool quote = c == '"' || (c == '\'' && !rust) || (c == '`' && backtick);
    if (quote) {
      const bool triple = py && starts(i, std::string(3, c));
      size_t k = i + (triple ? 3 : 1);
      while (k < text.size()) {
        if (text[k] == '\\' && !(lang == "go" && c == '`')) {
          k += 2;
          continue;
        }
        if (triple ? starts(k, std::string(3, c)) : text[k] == c) {
          k += triple ? 3 : 1;
          break;
        }
        if (text[k] == '\n' && !triple && c != '`') break;
        ++k;
      }
      if (k > at) st.inString = true;
      count_lines(i, k);
      i = k;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') st.open.emplace_back(c, i);
    if ((c == ')' || c == ']' || c == '}') && !st.open.empty()) st.open.pop_back();
    if (c == '\n') {
      ++line;
      if (st.open.empty()) st.topLines.push_back(line);
    }
    ++i;
  }
  return st;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    out.emplace_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Whether an attribute line (`#[...]`, `[...]`, `@Name(...)`) ends with its attributes, its item
// on a later line: nothing but a comment follows the last of them.
bool AttributeAwaitsItem(std::string_view t) {
  size_t i = 0;
  while (true) {
    while (i < t.size() && isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= t.size() || t.substr(i).starts_with("//") || t.substr(i).starts_with("/*")) return true;
    if (t[i] == '#') {
      ++i;
      if (i < t.size() && t[i] == '!') ++i;
      if (i >= t.size() || t[i] != '[') return false;
    } else if (t[i] == '@') {
      ++i;
      while (i < t.size() && (isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' || t[i] == '.' || t[i] == ':')) {
        ++i;
      }
      if (i >= t.size() || t[i] != '(') continue;
    } else if (t[i] != '[') {
      return false;
    }
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i] == '[' || t[i] == '(') ++depth;
      if ((t[i] == ']' || t[i] == ')') && --depth == 0) break;
    }
    if (i >= t.size()) return true;  // it goes on over lines
    ++i;
  }
}

// Why a block going in at byte `at` of text is misplaced; empty when it is not.
std::string Misplaced(const std::string& text, size_t at, const std::string& lang) {
  if (text.starts_with("\xEF\xBB\xBF") && at < 3) return "above the byte order mark";
  if (text.starts_with("#!") && !text.starts_with("#![") && at <= text.find('\n')) return "above the #! line";
  const LexState st = LexTo(text, at, lang);
  if (st.inComment) return "inside a comment";
  if (st.inString) return "inside a string";
  if (!st.open.empty()) {
    const auto [c, where] = st.open.back();
    const std::string before = Trim(std::string_view(text).substr(0, where));
    const bool go_group = lang == "go" && c == '(' && st.open.size() == 1 && before.ends_with("import");
    if (!go_group) return std::string("inside brackets ") + c;
  }
  const std::vector<std::string> before = Lines(std::string_view(text).substr(0, at));
  const std::vector<std::string> after = Lines(std::string_view(text).substr(at));
  // The line above the block, unless the block starts inside a line.
  std::string above;
  for (size_t k = before.size() - 1; k-- > 0;) {
    if (!Trim(before[k]).empty()) {
      above = Trim(before[k]);
      break;
    }
  }
  if (!Trim(before.back()).empty()) above = "";
  const bool js = lang == "javascript" || lang == "typescript";
  // An attribute whose item follows on its own line (`#[cfg(x)] use a::B;` is an item). A "///"
  // line is a doc comment of the item below it in Rust; in TypeScript it is a triple-slash
  // directive, which stands above the imports.
  if ((above.starts_with("#[") && AttributeAwaitsItem(above)) ||
      (lang == "rust" && above.starts_with("///") && !above.starts_with("////")) ||
      (above.starts_with("@") && !above.starts_with("@file:") && lang != "python" && AttributeAwaitsItem(above))) {
    return "under an attribute: " + above;
  }
  if (above.starts_with("[") && lang != "python" && !js && AttributeAwaitsItem(above)) {
    return "under an attribute: " + above;
  }
  if (lang == "go" && (above.starts_with("//go:") || above.starts_with("// #") || above.starts_with("#"))) {
    return "under a directive comment: " + above;
  }
  const auto starts_word = [](const std::string& t, std::string_view w) {
    return t.starts_with(w) && (t.size() == w.size() || !isalnum(static_cast<unsigned char>(t[w.size()])));
  };
  for (const std::string& raw : after) {
    const std::string t = Trim(raw);
    if (t.empty()) continue;
    if (lang == "go" && t == "import \"C\"") return "between the cgo preamble and import \"C\"";
    break;
  }
  // Nothing that must stay first below the block; no declaration above it (lines that start at
  // the top level, unindented).
  const LexState whole = LexTo(text, text.size(), lang);
  const std::vector<std::string> all = Lines(text);
  const size_t block_line = before.size() - 1;
  for (size_t k : whole.topLines) {
    if (k >= all.size() || all[k].empty() || isspace(static_cast<unsigned char>(all[k][0]))) continue;
    const std::string t = Trim(all[k]);
    if (k >= block_line && !(k == block_line && !Trim(before.back()).empty())) {
      if (lang == "php" && (t.starts_with("<?php") || starts_word(t, "namespace") || t.starts_with("declare(")))
        return "above " + t;
      if ((lang == "java" || lang == "go") && starts_word(t, "package")) return "above " + t;
      if (lang == "rust" && (t.starts_with("#![") || t.starts_with("//!"))) return "above " + t;
    } else if (k < block_line) {
      if (lang == "go" && (starts_word(t, "func") || starts_word(t, "var") || starts_word(t, "const") ||
                           starts_word(t, "type"))) {
        return "below a declaration: " + t;
      }
      if (lang == "java" && (starts_word(t, "class") || starts_word(t, "interface") || starts_word(t, "enum") ||
                             starts_word(t, "record") || starts_word(t, "public") || starts_word(t, "final") ||
                             starts_word(t, "abstract"))) {
        return "below a declaration: " + t;
      }
    }
  }
  return "";
}


// The two turns: where the block went in and the file it leaves.
struct Outcome {
  size_t at;  // byte offset of the block in the file as read
  std::string result;
};

size_t OffsetOf(const std::string& text, const textPos& p) {
  return static_cast<size_t>(text::ByteOffsetAtLineChar(text, p.line, p.character));
}

// A create at the end of the file that lists the import apart.
Outcome CreateTurn(const std::string& text, const std::string& path, const std::string& probe) {
  const int64_t lines = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'));
  const importInsertion plan = planImportInsert(text, path, {probe}, textPos{lines, 0});
  const size_t at = OffsetOf(text, plan.at);
  return {at, text.substr(0, at) + plan.text + text.substr(at)};
}

// An edit of the file's last line whose replacement starts with the import: it is peeled off and
// placed like a proposal, and the line is replaced in place.
Outcome EditTurn(const std::string& text, const std::string& path, const std::string& probe) {
  size_t last_start = text.rfind('\n', text.size() > 1 ? text.size() - 2 : 0);
  last_start = last_start == std::string::npos ? 0 : last_start + 1;
  if (last_start >= text.size()) last_start = 0;
  const std::string target = text.substr(last_start);
  const peeledReplacement peeled = mergePeelLeadingImportLines(probe + "\n" + target, target, path);
  std::vector<std::string> proposals = peeled.peeled;
  const int64_t target_line = static_cast<int64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(last_start), '\n'));
  const importInsertion plan = planImportInsert(text, path, proposals, textPos{target_line, 0});
  const size_t at = OffsetOf(text, plan.at);
  if (at <= last_start) {
    return {at, text.substr(0, at) + plan.text + text.substr(at, last_start - at) + peeled.rest};
  }
  // The block's place is inside the target: the replacement keeps the import where the model put
  // it (nothing is peeled then), at the head of the replaced line.
  if (at < text.size()) return {last_start, text.substr(0, last_start) + probe + "\n" + target};
  return {at, text.substr(0, last_start) + peeled.rest + plan.text};
}

// The judge itself: what it must let pass (a TypeScript `///` directive above the block, an
// attribute with its item on its own line above it) and what it must still catch.
TEST(ImportPlacementOnRealFiles, TheJudgeTellsAttributesWaitingForTheirItem) {
  struct Row {
    const char* name;
    std::string lang;
    std::string text;
    std::string before;  // the block goes in right after this prefix of text
    bool misplaced;
  };
  const std::string ts_ref = "/// <reference path=\"./globals.d.ts\" />\n/// <reference lib=\"es2015\" />\n";
  const std::string rs_item = "#[cfg(feature = \"std\")] use std::boxed::Box;\n";
  const std::vector<Row> rows = {
      {"typescript: under /// directives", "typescript", ts_ref + "export const x = 1;\n", ts_ref, false},
      {"rust: under an attribute with its item on the line", "rust", rs_item + "\nfn f() {}\n", rs_item, false},
      {"rust: under two attributes and their item", "rust", "#[cfg(a)] #[allow(x)] use a::B;\nfn f() {}\n",
       "#[cfg(a)] #[allow(x)] use a::B;\n", false},
      {"java: under an annotation with its class on the line", "java", "@Deprecated class A {}\nclass B {}\n",
       "@Deprecated class A {}\n", false},
      {"rust: between an attribute and its item", "rust", "#[cfg(test)]\nmod tests;\n", "#[cfg(test)]\n", true},
      {"rust: between an attribute and a comment, and its item", "rust", "#[cfg(test)] // only in tests\nmod tests;\n",
       "#[cfg(test)] // only in tests\n", true},
      {"rust: between a doc comment and its item", "rust", "/// A thing.\npub struct A;\n", "/// A thing.\n", true},
      {"java: between annotations and their class", "java", "@Entity @Table(name = \"a\")\nclass A {}\n",
       "@Entity @Table(name = \"a\")\n", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.text.starts_with(r.before));
    const std::string why = Misplaced(r.text, r.before.size(), r.lang);
    EXPECT_EQ(!why.empty(), r.misplaced) << why;
  }
}

size_t PerLanguage() {
  const char* n = getenv("ZV_REAL_FILES_PER_LANG");
  return n != nullptr && atoi(n) > 0 ? static_cast<size_t>(atoi(n)) : 20;
}

TEST(ImportPlacementOnRealFiles, EveryBlockGoesWhereTheLanguageAllowsIt) {
  const bool report_only = getenv("ZV_REAL_FILES_REPORT") != nullptr;
  char dir[] = "/tmp/zv-realfiles-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string scratch = dir;
  const bool have_node = system("node --version >/dev/null 2>&1") == 0;
  const bool have_python = system("python3 --version >/dev/null 2>&1") == 0;
  size_t total_bad = 0;
  for (const Lang& lang : Langs()) {
    const auto files = Sample(lang, PerLanguage(), scratch);
    if (files.empty()) {
      std::cout << "[ real files ] " << lang.name << ": no files here (skipped)\n";
      continue;
    }
    std::set<size_t> bad_turn[2];  // the files misplaced on the edit and on the create
    std::vector<std::string> reasons;
    // Python's compiler and node judge in one run each over the written results.
    std::vector<std::pair<std::string, std::string>> to_check;  // (result file, original file)
    std::map<std::string, std::pair<size_t, size_t>> file_turn;  // result file -> (file, turn)
    size_t idx = 0;
    for (const auto& [name, text] : files) {
      const std::string path = "sample" + lang.path_ext;
      const Outcome turns[] = {EditTurn(text, path, lang.probe), CreateTurn(text, path, lang.probe)};
      for (size_t t = 0; t < 2; ++t) {
        const std::string why = Misplaced(text, turns[t].at, lang.name);
        if (!why.empty()) {
          bad_turn[t].insert(idx);
          reasons.push_back(name + (t == 0 ? " [edit]: " : " [create]: ") + why);
        }
        const std::string base = scratch + "/" + lang.name + "-" + std::to_string(idx) + "-" + std::to_string(t);
        std::ofstream(base + lang.path_ext, std::ios::binary) << turns[t].result;
        std::ofstream(base + ".orig" + lang.path_ext, std::ios::binary) << text;
        to_check.emplace_back(base + lang.path_ext, base + ".orig" + lang.path_ext);
        file_turn[base + lang.path_ext] = {idx, t};
      }
      ++idx;
    }
    std::map<std::string, std::string> checker_fail;  // result file -> why
    if (lang.name == "python" && have_python) {
      std::ofstream list(scratch + "/py.list");
      for (const auto& [res, orig] : to_check) list << res << "\t" << orig << "\n";
      list.close();
      const std::string script =
          "import ast,sys\n"
          "for l in open(sys.argv[1]):\n"
          "  res,orig=l.rstrip('\\n').split('\\t')\n"
          "  try: o=ast.parse(open(orig,'rb').read())\n"
          "  except Exception: continue\n"
          "  try:\n"
          "    src=open(res,'rb').read(); r=ast.parse(src); compile(src,res,'exec')\n"
          "  except Exception as e: print(res+'\\t'+type(e).__name__+': '+str(e)); continue\n"
          "  if ast.get_docstring(o)!=ast.get_docstring(r): print(res+'\\tdocstring lost'); continue\n"
          "  if not any(isinstance(n,ast.Import) and n.names[0].name=='zv_probe_mod' for n in r.body):"
          " print(res+'\\tprobe not a top-level import')\n";
      std::ofstream(scratch + "/check.py") << script;
      std::istringstream out(Shell("python3 " + Quote(scratch + "/check.py") + " " + Quote(scratch + "/py.list")));
      for (std::string line; std::getline(out, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) checker_fail[line.substr(0, tab)] = line.substr(tab + 1);
      }
    }
    if (lang.name == "javascript" && have_node) {
      for (const auto& [res, orig] : to_check) {
        int st = 0;
        Shell("node --check " + Quote(orig) + " >/dev/null 2>&1", &st);
        if (st != 0) continue;  // not a module node reads as one: judged by the rules alone
        const std::string err = Shell("node --check " + Quote(res) + " 2>&1 >/dev/null", &st);
        if (st != 0) checker_fail[res] = "node --check: " + err.substr(0, err.find('\n', err.find("SyntaxError")));
      }
    }
    for (const auto& [res, why] : checker_fail) {
      const auto [file, turn] = file_turn[res];
      reasons.push_back(files[file].first + (turn == 0 ? " [edit]: " : " [create]: ") + why);
      bad_turn[turn].insert(file);
    }
    std::set<size_t> either = bad_turn[0];
    either.insert(bad_turn[1].begin(), bad_turn[1].end());
    const size_t bad = either.size();
    std::cout << "[ real files ] " << lang.name << ": " << bad << " of " << files.size() << " misplaced (edit "
              << bad_turn[0].size() << ", create " << bad_turn[1].size() << ")\n";
    for (size_t k = 0; k < reasons.size() && k < 10; ++k) std::cout << "    " << reasons[k] << "\n";
    total_bad += bad;
    if (!report_only) {
      EXPECT_EQ(bad, 0u) << lang.name;
    }
  }
  std::cout << "[ real files ] in all: " << total_bad << " misplaced\n";
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace imports
