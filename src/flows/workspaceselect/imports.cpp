// Import placement: language detection, insert lines per language, filtering and peeling of
// proposed import lines, and the block's effect on ranges below it.
#include "flows/workspaceselect/testing.h"

#include <limits>
#include <unordered_set>

#include "support/paths/paths.h"
#include "support/text/text.h"

namespace workspaceselect::testing {
namespace {

using text::HasPrefix;
using text::TrimSpace;

bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// The comment lines every C-like preamble shares: "//", "/*", a lone "*/", and the "* ..." lines
// inside a block comment.
bool IsCommentPreambleLine(std::string_view t) {
  if (HasPrefix(t, "//") || HasPrefix(t, "/*") || t == "*/") return true;
  return HasPrefix(t, "*") && !HasPrefix(t, "*/");
}

bool IsUseDirectiveLine(std::string_view t) {
  return t == "\"use client\"" || t == "\"use strict\"" || t == "\"use client\";" || t == "\"use strict\";";
}

// "import" as a word: at the end of the line or followed by a character that cannot continue an
// identifier (white space, '{', '*', a quote, '(' and the like). "important = 1" and
// "imports := x" are code.
bool BeginsWithImportWord(std::string_view t) {
  if (!HasPrefix(t, "import")) return false;
  if (t.size() == 6) return true;
  const unsigned char c = static_cast<unsigned char>(t[6]);
  const bool identifier = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '$' || c >= 0x80;
  return !identifier;
}

int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return std::numeric_limits<int64_t>::max();
}

// The line at which a group opened at `start` closes (depth first at or below 0), or nullopt
// when the lines run out first.
std::optional<size_t> GroupEnd(const std::vector<std::string_view>& lines, size_t start) {
  int64_t depth = parenDelta(lines[start]);
  size_t i = start;
  while (depth > 0) {
    ++i;
    if (i >= lines.size()) return std::nullopt;
    depth += parenDelta(lines[i]);  // bounded by the text size
  }
  return i;
}

template <class Pred>
int64_t FirstLineNot(const std::vector<std::string_view>& lines, Pred skippable) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!skippable(lines[i])) return static_cast<int64_t>(i);
  }
  return static_cast<int64_t>(lines.size());
}

// Count of "{" minus count of "}" outside string literals and line comments, so that
// `import "./a{.css";` opens nothing. A quote left open ends at the end of the line.
int64_t BraceDelta(std::string_view line) {
  int64_t d = 0;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      break;
    } else if (c == '{') {
      ++d;
    } else if (c == '}') {
      --d;
    }
  }
  return d;
}

std::string NormalizeSpaces(std::string_view s) {
  std::string out;
  for (std::string_view w : text::Fields(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

}  // namespace

importLang importLanguageForPath(std::string_view path) {
  std::string ext = paths::Ext(paths::Base(TrimSpace(path)));
  if (ext.empty()) return importLangUnknown;
  ext = text::ToLower(std::string_view(ext).substr(1));
  if (ext == "go") return importLangGo;
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs" || ext == "ts" || ext == "tsx" || ext == "mts" ||
      ext == "cts") {
    return importLangJSTS;
  }
  if (ext == "py" || ext == "pyi" || ext == "pyw") return importLangPython;
  return importLangUnknown;
}

// ---- Go ----

bool goImportParenBlockStart(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (!BeginsWithImportWord(t)) return false;
  return HasPrefix(TrimSpace(t.substr(6)), "(");
}

int64_t parenDelta(std::string_view line) {
  int64_t d = 0;
  for (char c : line) {
    if (c == '(') ++d;
    if (c == ')') --d;
  }
  return d;
}

std::optional<int64_t> goGroupedImportCloseParenLine(const std::vector<std::string_view>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!goImportParenBlockStart(lines[i])) continue;
    if (auto end = GroupEnd(lines, i)) return static_cast<int64_t>(*end);
    return std::nullopt;
  }
  return std::nullopt;
}

bool isLeadingGoPreambleOrImportLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (t.empty() || IsCommentPreambleLine(t) || HasPrefix(t, "package ")) return true;
  return BeginsWithImportWord(t) && !goImportParenBlockStart(t);
}

int64_t goLeadingImportInsertLine(const std::vector<std::string_view>& lines) {
  size_t i = 0;
  while (i < lines.size()) {
    if (goImportParenBlockStart(lines[i])) {
      auto end = GroupEnd(lines, i);
      if (!end) return static_cast<int64_t>(lines.size());
      i = *end + 1;
      continue;
    }
    if (isLeadingGoPreambleOrImportLine(lines[i])) {
      ++i;
      continue;
    }
    return static_cast<int64_t>(i);
  }
  return static_cast<int64_t>(lines.size());
}

namespace {

int64_t goImportInsertLine(const std::vector<std::string_view>& lines) {
  if (auto close = goGroupedImportCloseParenLine(lines)) return *close;
  return goLeadingImportInsertLine(lines);
}

}  // namespace

// ---- JS/TS ----

bool isJsTsSkippableLeadingDirectiveLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  return t.empty() || IsCommentPreambleLine(t) || IsUseDirectiveLine(t);
}

bool isJsTsImportOrReexportFromLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  // A dynamic import ("import(") or import.meta is an expression, not an import statement.
  if (BeginsWithImportWord(t) && !HasPrefix(t, "import(") && !HasPrefix(t, "import.")) return true;
  return HasPrefix(t, "export ") && Contains(t, " from ");
}

namespace {

// A statement that spans lines ("import {" ... "} from \"x\";") is recognised by its first line
// only; the run then takes the lines up to the one that closes its braces (braces inside string
// literals do not count), so the block lands after the whole statement rather than inside it. A
// statement whose braces never close is not an import the run can trust: the block goes before
// it, never after the rest of the file.
int64_t jsTsImportInsertLine(const std::vector<std::string_view>& lines) {
  const int64_t first = FirstLineNot(lines, isJsTsSkippableLeadingDirectiveLine);
  int64_t after_last_import = -1;
  for (size_t i = static_cast<size_t>(first); i < lines.size(); ++i) {
    if (text::IsBlank(lines[i]) || !isJsTsImportOrReexportFromLine(lines[i])) break;
    const size_t start = i;
    int64_t depth = BraceDelta(lines[i]);
    while (depth > 0 && i + 1 < lines.size()) depth += BraceDelta(lines[++i]);
    if (depth > 0) return static_cast<int64_t>(start);
    after_last_import = static_cast<int64_t>(i) + 1;
  }
  return after_last_import >= 0 ? after_last_import : first;
}

}  // namespace

std::string jstsFinalizeImportBlock(const std::vector<std::string_view>& lines, int64_t insert_line,
                                    std::string block) {
  if (block.empty()) return block;
  size_t i = insert_line > 0 ? static_cast<size_t>(insert_line) : 0;
  bool skipped_blank = false;
  while (i < lines.size() && text::IsBlank(lines[i])) {
    ++i;
    skipped_blank = true;
  }
  if (i >= lines.size() || isJsTsImportOrReexportFromLine(lines[i]) || skipped_blank ||
      text::HasSuffix(block, "\n\n")) {
    return block;
  }
  block.push_back('\n');
  return block;
}

// ---- Python and the rest ----

bool isLeadingPythonPreambleOrImportLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (t.empty() || HasPrefix(t, "#") || HasPrefix(t, "import ")) return true;
  return HasPrefix(t, "from ") && Contains(t, " import");
}

namespace {

int64_t pythonImportInsertLine(const std::vector<std::string_view>& lines) {
  return FirstLineNot(lines, isLeadingPythonPreambleOrImportLine);
}

}  // namespace

bool isLeadingGenericPreambleOrImportLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (t.empty() || IsCommentPreambleLine(t) || HasPrefix(t, "#") || IsUseDirectiveLine(t)) return true;
  if (HasPrefix(t, "package ") || HasPrefix(t, "import ")) return true;
  if (HasPrefix(t, "export ") && Contains(t, "from ")) return true;
  return HasPrefix(t, "from ") && Contains(t, " import");
}

namespace {

int64_t genericImportInsertLine(const std::vector<std::string_view>& lines) {
  return FirstLineNot(lines, isLeadingGenericPreambleOrImportLine);
}

}  // namespace

int64_t importInsertLine(const std::vector<std::string_view>& lines, std::string_view path) {
  switch (importLanguageForPath(path)) {
    case importLangGo:
      return goImportInsertLine(lines);
    case importLangJSTS:
      return jsTsImportInsertLine(lines);
    case importLangPython:
      return pythonImportInsertLine(lines);
    case importLangUnknown:
      break;
  }
  return genericImportInsertLine(lines);
}

// ---- Proposals, blocks and shifts ----

namespace {

std::string importLineKey(std::string_view line, importLang lang) {
  std::string_view t = TrimSpace(line);
  while (!t.empty() && t.back() == ';') t = TrimSpace(t.substr(0, t.size() - 1));
  // In Go, `import "p"` and the group's spec line `"p"` name the same import.
  if (lang == importLangGo && BeginsWithImportWord(t) && !goImportParenBlockStart(t)) t = TrimSpace(t.substr(6));
  return NormalizeSpaces(t);
}

}  // namespace

std::vector<std::string> filterNewImportLines(std::string_view file_text, const std::vector<std::string>& proposals,
                                              importLang lang) {
  // Whole lines are compared, never parts of lines: "import re" is not in "import requests".
  std::unordered_set<std::string> seen;
  for (std::string_view line : text::Split(file_text, "\n")) seen.insert(importLineKey(line, lang));
  std::vector<std::string> out;
  for (const std::string& p : proposals) {
    const std::string_view t = TrimSpace(p);
    if (t.empty()) continue;
    if (!seen.insert(importLineKey(t, lang)).second) continue;
    out.emplace_back(t);
  }
  return out;
}

std::string importBlockForInsert(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  return text::Join(lines, "\n") + "\n";
}

// ---- Import lines inside a replacement ----

bool looksLikeSingleFileImportLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (HasPrefix(t, "import.") || HasPrefix(t, "import(")) return false;
  if (BeginsWithImportWord(t)) return true;
  return HasPrefix(t, "export ") && Contains(t, " from ");
}

bool targetTextLooksLikeImportOnlySection(std::string_view target_text) {
  bool seen_import = false;
  for (std::string_view line : text::Split(target_text, "\n")) {
    const std::string_view t = TrimSpace(line);
    if (t.empty()) continue;
    if (!looksLikeSingleFileImportLine(t)) return false;
    seen_import = true;
  }
  return seen_import;
}

peeledReplacement mergePeelLeadingImportLines(std::string_view replacement, std::string_view target_text) {
  peeledReplacement out{std::string(replacement), {}};
  if (text::IsBlank(replacement) || targetTextLooksLikeImportOnlySection(target_text)) return out;

  std::string_view body = replacement;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const std::vector<std::string_view> lines = text::Split(body, "\n");

  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (t.empty()) {
      if (out.peeled.empty()) continue;  // blank lines before the first import line go
      break;
    }
    if (!looksLikeSingleFileImportLine(t)) break;
    std::string_view kept = lines[i];
    while (!kept.empty() && kept.back() == '\r') kept.remove_suffix(1);
    out.peeled.emplace_back(kept);
  }
  if (out.peeled.empty()) return out;

  out.rest.clear();
  for (size_t j = i; j < lines.size(); ++j) {
    if (j > i) out.rest.push_back('\n');
    out.rest.append(lines[j]);
  }
  if (text::HasSuffix(replacement, "\n") && !out.rest.empty()) out.rest.push_back('\n');
  return out;
}

// ---- Where a block really goes ----

textPos importInsertPosition(const std::vector<std::string_view>& lines, int64_t insert_line) {
  const int64_t n = static_cast<int64_t>(lines.size());
  if (insert_line < 0) return {0, 0};
  if (insert_line < n) return {insert_line, 0};
  // No position past the last line: the end of the text is the end of the last line.
  return {n - 1, LineUTF16Len(lines[static_cast<size_t>(n - 1)])};
}

namespace {

// The leading white space of the lines inside a Go import group (between its opening line and
// the closing line), or a tab when the group has no spec line yet.
std::string GoGroupIndent(const std::vector<std::string_view>& lines, size_t close_line) {
  for (size_t i = close_line; i-- > 0;) {
    const std::string_view line = lines[i];
    if (goImportParenBlockStart(line)) break;
    if (text::IsBlank(line)) continue;
    size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    return std::string(line.substr(0, k));
  }
  return "\t";
}

// Go lines shaped for where they go: inside a group a spec line ("p", or alias "p") indented like
// the group's lines; outside one a whole import declaration.
std::vector<std::string> ShapeGoImportLines(const std::vector<std::string_view>& lines, int64_t insert_line,
                                            const std::vector<std::string>& fresh) {
  const std::optional<int64_t> close = goGroupedImportCloseParenLine(lines);
  const bool into_group = close && *close == insert_line;
  const std::string indent = into_group ? GoGroupIndent(lines, static_cast<size_t>(*close)) : "";
  std::vector<std::string> out;
  for (const std::string& line : fresh) {
    std::string_view t = TrimSpace(line);
    const bool declaration = BeginsWithImportWord(t) && !goImportParenBlockStart(t);
    if (into_group) {
      if (declaration) t = TrimSpace(t.substr(6));
      out.push_back(indent + std::string(t));
    } else if (!declaration && (HasPrefix(t, "\"") || HasPrefix(t, "`"))) {
      out.push_back("import " + std::string(t));
    } else {
      out.emplace_back(t);
    }
  }
  return out;
}

}  // namespace

importInsertion planImportInsert(std::string_view file_text, std::string_view path,
                                 const std::vector<std::string>& proposals) {
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  return planImportInsertAt(file_text, lines, path, importInsertLine(lines, path), proposals);
}

importInsertion planImportInsertAt(std::string_view file_text, const std::vector<std::string_view>& lines,
                                   std::string_view path, int64_t insert_line,
                                   const std::vector<std::string>& proposals) {
  importInsertion plan;
  const importLang lang = importLanguageForPath(path);
  plan.fresh = filterNewImportLines(file_text, proposals, lang);
  plan.at = importInsertPosition(lines, insert_line);
  if (plan.fresh.empty()) return plan;

  std::string block = importBlockForInsert(lang == importLangGo ? ShapeGoImportLines(lines, insert_line, plan.fresh)
                                                                : plan.fresh);
  if (lang == importLangJSTS) block = jstsFinalizeImportBlock(lines, insert_line, std::move(block));
  // At the end of a last line that has text, the block starts on a line of its own.
  if (plan.at.character > 0) block.insert(block.begin(), '\n');
  plan.text = std::move(block);
  return plan;
}

textPos shiftPositionAfterInsert(textPos p, textPos at, std::string_view inserted) {
  if (p.line < at.line || (p.line == at.line && p.character < at.character)) return p;
  int64_t newlines = 0;
  size_t last_nl = std::string_view::npos;
  for (size_t i = 0; i < inserted.size(); ++i) {
    if (inserted[i] == '\n') {
      ++newlines;
      last_nl = i;
    }
  }
  if (p.line != at.line) return {SatAdd(p.line, newlines), p.character};
  const std::string_view tail = last_nl == std::string_view::npos ? inserted : inserted.substr(last_nl + 1);
  const int64_t base = last_nl == std::string_view::npos ? at.character : 0;
  return {SatAdd(p.line, newlines), SatAdd(SatAdd(p.character - at.character, base), LineUTF16Len(tail))};
}

}  // namespace workspaceselect::testing
