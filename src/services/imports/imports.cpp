// Import placement: language detection, insert lines per language, filtering and peeling of
// proposed import lines, and the block's effect on ranges below it.
#include "services/imports/imports.h"

#include "services/imports/internal.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "support/paths/paths.h"
#include "support/text/text.h"

namespace imports {

using namespace internal;

namespace {

using text::HasPrefix;
using text::TrimSpace;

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

std::string JoinLines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

std::string internal::importPathExt(std::string_view path) {
  std::string ext = paths::Ext(paths::Base(TrimSpace(path)));
  return ext.empty() ? ext : text::ToLower(std::string_view(ext).substr(1));
}

importLang importLanguageForPath(std::string_view path) {
  const std::string ext = importPathExt(path);
  if (ext.empty()) return importLangUnknown;
  if (ext == "go") return importLangGo;
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs" || ext == "ts" || ext == "tsx" || ext == "mts" ||
      ext == "cts") {
    return importLangJSTS;
  }
  if (ext == "py" || ext == "pyi" || ext == "pyw") return importLangPython;
  return importLangUnknown;
}

// ---- Go ----

bool internal::goImportParenBlockStart(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  if (!BeginsWithImportWord(t)) return false;
  return HasPrefix(TrimSpace(t.substr(6)), "(");
}

// ---- JS/TS ----

// The same test as the one peeling uses: an import or a re-export, never import() or import.meta.
bool internal::isJsTsImportOrReexportFromLine(std::string_view line) { return looksLikeSingleFileImportLine(line); }

std::string internal::jstsFinalizeImportBlock(const std::vector<std::string_view>& lines, int64_t insert_line,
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

// ---- Every language ----

int64_t internal::importInsertLine(const std::vector<std::string_view>& lines, std::string_view path) {
  return findImportSite(JoinLines(lines), path).line;
}

// ---- Proposals, blocks and shifts ----

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool IsWordByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

// A statement with its white space normalised, however many lines it spans: white space stays
// (as one space) only between two characters it keeps apart as words, so `import {a}` and
// `import {\n  a\n}` read the same. Quoted text is kept as written. A comma right before a closing
// bracket goes too: every import list here allows a trailing one.
// Written into out (emptied first), so that a file's lines can be keyed into one buffer.
void NormalizeStatementInto(std::string_view s, std::string& out) {
  out.clear();
  bool space = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (IsAsciiSpace(c)) {
      space = true;
      ++i;
      continue;
    }
    if (space && !out.empty() && IsWordByte(out.back()) && IsWordByte(c)) out.push_back(' ');
    space = false;
    if (c == '"' || c == '\'' || c == '`') {
      // A quote left open ends with its line.
      size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n' && s[j] != '\r') j += s[j] == '\\' ? 2 : 1;
      j = std::min(j < s.size() && s[j] == c ? j + 1 : j, s.size());
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if ((c == ')' || c == ']' || c == '}') && !out.empty() && out.back() == ',') out.pop_back();
    out.push_back(c);
    ++i;
  }
}

void importLineKeyInto(std::string_view line, importLang lang, std::string& out) {
  std::string_view t = TrimSpace(line);
  // What must stay first keeps a block that goes on its line behind it: a byte order mark, the
  // open tag of a PHP file whose code starts on that line. In Go, `import "p"` and the group's
  // spec line `"p"` name the same import.
  while (true) {
    while (!t.empty() && t.back() == ';') t = TrimSpace(t.substr(0, t.size() - 1));
    if (HasPrefix(t, "\xEF\xBB\xBF")) {
      t = TrimSpace(t.substr(3));
    } else if (t.size() > 5 && text::EqualFold(t.substr(0, 5), "<?php") && IsAsciiSpace(t[5])) {
      t = TrimSpace(t.substr(5));
    } else if (lang == importLangGo && BeginsWithImportWord(t) && !goImportParenBlockStart(t)) {
      t = TrimSpace(t.substr(6));
    } else {
      break;
    }
  }
  NormalizeStatementInto(t, out);
}

std::string importLineKey(std::string_view line, importLang lang) {
  std::string out;
  importLineKeyInto(line, lang, out);
  return out;
}

// The statements of one line, cut after each ";" outside quotes: a block that goes in before code
// sharing a line with an import leaves two statements on that line.
template <typename Fn>
void ForEachStatementOfLine(std::string_view line, importLang lang, Fn&& fn) {
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A backtick quotes nothing in Python.
    if (c == '"' || c == '\'' || (c == '`' && lang != importLangPython)) {
      size_t j = i + 1;
      while (j < line.size() && line[j] != c) j += line[j] == '\\' ? 2 : 1;
      i = std::min(j, line.size());
      continue;
    }
    if (c == ';') {
      fn(line.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start > 0 && start < line.size()) fn(line.substr(start));
}

std::vector<std::string_view> StatementsOfLine(std::string_view line, importLang lang) {
  std::vector<std::string_view> out;
  ForEachStatementOfLine(line, lang, [&](std::string_view statement) { out.push_back(statement); });
  return out;
}

// Whether a trimmed line may open an import statement that goes on over lines: `import {`, a
// re-export's `export {`, Python's `from m import (`, Rust's `use a::{`. An export of a
// declaration is not one: its body is code.
bool OpensImportStatement(std::string_view t) {
  if (HasPrefix(t, "import.") || HasPrefix(t, "import(")) return false;
  if (HasPrefix(t, "export")) {
    std::string_view after = TrimSpace(t.substr(6));
    if (HasPrefix(after, "type ")) after = TrimSpace(after.substr(5));
    return HasPrefix(after, "{") || HasPrefix(after, "*");
  }
  return BeginsWithImportWord(t) || HasPrefix(t, "from ") || HasPrefix(t, "use ") || HasPrefix(t, "pub use ") ||
         HasPrefix(t, "pub(crate) use ");
}

// Whether a line's statement surely ends with the line, in every language read here: it opens no
// bracket, no block comment and no literal that may span lines (a backtick, a triple quote, a
// quote left open), and no final backslash continues it. Other lines are walked to their end.
bool EndsOnItsLine(std::string_view line) {
  size_t double_quotes = 0;
  size_t single_quotes = 0;
  for (char c : line) {
    if (c == '(' || c == '[' || c == '{' || c == '`') return false;
    double_quotes += c == '"';
    single_quotes += c == '\'';
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return double_quotes % 2 == 0 && single_quotes % 2 == 0 && line.find("/*") == std::string_view::npos &&
         line.find("\"\"\"") == std::string_view::npos && line.find("\'\'\'") == std::string_view::npos &&
         !line.ends_with('\\');
}

// The text cut into statements, handed to fn in order: a line that opens an import statement takes
// the lines up to its end with it; every other line stands alone. Lines are the pieces between
// "\n". After one statement that never ends, no more are looked for: each look would read to the
// end again.
template <typename Fn>
void ForEachStatement(std::string_view text, std::string_view path, Fn&& fn) {
  bool look = true;
  size_t begin = 0;
  while (true) {
    size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    if (look && OpensImportStatement(TrimSpace(line)) && !EndsOnItsLine(line)) {
      size_t span = importStatementLineCount(text.substr(begin), path);
      if (span == 0) {
        look = false;
        span = 1;
      }
      for (size_t k = 1; k < span && end < text.size(); ++k) end = std::min(text.find('\n', end + 1), text.size());
    }
    fn(text.substr(begin, end - begin));
    if (end >= text.size()) return;
    begin = end + 1;
  }
}

std::vector<std::string_view> SplitStatements(std::string_view text, std::string_view path) {
  std::vector<std::string_view> out;
  ForEachStatement(text, path, [&](std::string_view statement) { out.push_back(statement); });
  return out;
}

// A proposed Go line as a declaration: a spec line ("p" or name "p") gets its keyword.
std::string GoDeclarationOf(std::string_view t) {
  if (BeginsWithImportWord(t)) return std::string(t);
  return "import " + std::string(t);
}

// A Go spec as its line: the name, if any, and the quoted path.
std::optional<std::string> GoSpecLine(const goImportSpec& spec) {
  std::string quoted;
  if (spec.path.find_first_of("\"\\\n") == std::string::npos) {
    quoted = "\"" + spec.path + "\"";
  } else if (spec.path.find_first_of("`\n") == std::string::npos) {
    quoted = "`" + spec.path + "`";
  } else {
    return std::nullopt;
  }
  return spec.name.empty() ? quoted : spec.name + " " + quoted;
}

// The Go proposals, read as one text, as the import-spec lines they hold ("p" or name "p"): a
// declaration and a bare spec line give their spec, a group its specs, whether it came as one
// proposal or line by line (a group left open takes the lines after it as its specs), since each
// spec goes in as a declaration of its own or into the file's group. What imports nothing (a
// lone bracket, a comment, a line that is no import) gives none, so no line goes in that Go
// would not read as an import.
void AppendGoCandidates(std::string_view joined, std::vector<std::string>& out) {
  const std::vector<std::string_view> lines = text::Split(joined, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = TrimSpace(lines[i]);
    if (t.empty() || t == "(" || t == ")") continue;
    std::string declaration;
    if (goImportParenBlockStart(t)) {
      const size_t begin = static_cast<size_t>(lines[i].data() - joined.data());
      const size_t span = importStatementLineCount(joined.substr(begin), "x.go");
      const size_t last = span == 0 ? lines.size() - 1 : std::min(i + span, lines.size()) - 1;
      const size_t end = static_cast<size_t>(lines[last].data() - joined.data()) + lines[last].size();
      declaration = std::string(joined.substr(begin, end - begin));
      if (span == 0) declaration += "\n)";
      i = last;
    } else {
      declaration = GoDeclarationOf(t);
    }
    for (const goImportSpec& spec : goImportSpecsOf(declaration)) {
      if (std::optional<std::string> line = GoSpecLine(spec)) out.push_back(std::move(*line));
    }
  }
}


// The file's statements an import may be, for reading their names: a statement at the start of its
// line (PHP's may be indented inside a braced namespace, and then names a namespace; an indented
// `use Name;` there is a trait's), after a byte order mark or PHP's open tag.
std::optional<std::string_view> TopLevelImport(std::string_view s, importDialect d) {
  if (HasPrefix(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
  if (s.size() > 5 && text::EqualFold(s.substr(0, 5), "<?php") && IsAsciiSpace(s[5])) s = TrimSpace(s.substr(5));
  if (s.empty()) return std::nullopt;
  if (s[0] == ' ' || s[0] == '\t') {
    if (d != importDialect::kPhp || s.find('\\') == std::string_view::npos) return std::nullopt;
    s = TrimSpace(s);
  }
  const auto word = [&](std::string_view w) {
    return HasPrefix(s, w) && s.size() > w.size() && (IsAsciiSpace(s[w.size()]) || s[w.size()] == '{' ||
                                                      s[w.size()] == '"' || s[w.size()] == '\'');
  };
  switch (d) {
    case importDialect::kPhp:
      return word("use") ? std::optional(s) : std::nullopt;
    case importDialect::kJsTs:
      return word("import") || word("export") || word("const") || word("let") || word("var") ? std::optional(s)
                                                                                           : std::nullopt;
    case importDialect::kPython:
      return word("import") || word("from") ? std::optional(s) : std::nullopt;
    case importDialect::kRust:
      return word("use") || HasPrefix(s, "pub") ? std::optional(s) : std::nullopt;
    case importDialect::kNone:
      break;
  }
  return std::nullopt;
}

// Whether s holds one of the words, as a word (not inside a longer name); folded: without regard
// to ASCII case (the words are lower-case then). An empty word is in every text.
bool HoldsAnyWord(std::string_view s, const std::vector<std::string>& words, bool folded) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const std::string& w : words) {
    if (w.empty()) return true;
    for (size_t i = 0; i + w.size() <= s.size(); ++i) {
      if (folded ? lower(s[i]) != w[0] : s[i] != w[0]) continue;
      if (i > 0 && IsWordByte(s[i - 1]) && IsWordByte(w[0])) continue;
      size_t k = 1;
      while (k < w.size() && (folded ? lower(s[i + k]) : s[i + k]) == w[k]) ++k;
      if (k < w.size()) continue;
      const size_t end = i + w.size();
      if (end < s.size() && IsWordByte(s[end]) && IsWordByte(w.back())) continue;
      return true;
    }
  }
  return false;
}

// The new imports compared with the file's by what they import: a statement whose names the file
// (or an earlier new import) binds already goes; one that binds some of them is written again with
// only the others, so no name is bound twice. Statements the dialect's reader does not understand
// stay as they are.
void KeepOnlyNewNames(std::string_view file_text, const std::vector<std::string_view>& multiline, importLang lang,
                      importDialect d, std::vector<std::string>& out) {
  if (d == importDialect::kNone || out.empty()) return;
  std::vector<std::optional<importStatement>> proposed(out.size());
  bool any = false;
  for (size_t i = 0; i < out.size(); ++i) {
    proposed[i] = readImportStatement(out[i], d);
    any = any || proposed[i].has_value();
  }
  if (!any) return;
  std::unordered_set<std::string> keys;
  std::unordered_set<std::string> bindings;
  std::unordered_set<std::string> modules;
  const auto hold = [&](const importStatement& st) {
    for (const importedName& n : st.names) {
      keys.insert(n.key);
      if (!n.binding.empty()) bindings.insert(n.binding);
      if (d == importDialect::kJsTs) modules.insert(n.module);
    }
  };
  // Only the file's statements that hold a proposed name are read: reading every import of a
  // large file would cost more than the rest of the plan.
  std::vector<std::string> tokens;
  for (const std::optional<importStatement>& st : proposed) {
    if (!st) continue;
    for (const importedName& n : st->names) {
      tokens.push_back(d == importDialect::kPhp ? text::ToLower(n.token) : n.token);
    }
  }
  const auto consider = [&](std::string_view s) {
    std::optional<std::string_view> t = TopLevelImport(s, d);
    if (!t || !HoldsAnyWord(*t, tokens, d == importDialect::kPhp)) return;
    if (std::optional<importStatement> st = readImportStatement(*t, d)) hold(*st);
  };
  // Every line (the text comparison reads every line too: where a quote or bracket above never
  // closes, a statement runs on over lines that are imports of their own), statements side by
  // side on one line one by one, and the statements over several lines.
  for (size_t begin = 0;;) {
    const size_t end = std::min(file_text.find('\n', begin), file_text.size());
    const std::string_view line = file_text.substr(begin, end - begin);
    const size_t semicolon = line.find(';');
    std::vector<std::string_view> pieces;
    if (semicolon != std::string_view::npos && !text::IsBlank(line.substr(semicolon + 1))) {
      pieces = StatementsOfLine(line, lang);
    }
    if (pieces.size() >= 2) {
      for (std::string_view piece : pieces) consider(piece);
    } else {
      consider(line);
    }
    if (end >= file_text.size()) break;
    begin = end + 1;
  }
  for (std::string_view s : multiline) consider(s);
  std::vector<std::string> kept;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!proposed[i]) {
      kept.push_back(std::move(out[i]));
      continue;
    }
    importStatement st = std::move(*proposed[i]);
    std::vector<importedName> fresh;
    for (importedName& n : st.names) {
      bool held = false;
      if (!n.binding.empty()) {
        held = bindings.count(n.binding) != 0;
      } else if (d == importDialect::kJsTs && n.role == 0) {
        held = modules.count(n.module) != 0;  // a side-effect import of a module the file imports
      } else {
        held = keys.count(n.key) != 0;
      }
      if (!held) fresh.push_back(std::move(n));
    }
    if (fresh.empty()) continue;
    const bool whole = fresh.size() == st.names.size();
    st.names = std::move(fresh);
    kept.push_back(whole ? std::move(out[i]) : writeImportStatement(st, d));
    hold(st);
  }
  out = std::move(kept);
}
// A Go spec that names its package (neither "_" nor "."), which another spec may not name again.
bool BindsAName(const goImportSpec& spec) { return !spec.name.empty() && spec.name != "_" && spec.name != "."; }

bool BindsTaken(const std::vector<std::string>& bound, std::string_view name) {
  return std::find(bound.begin(), bound.end(), name) != bound.end();
}

}  // namespace

std::vector<std::string> internal::filterNewImportLines(std::string_view file_text,
                                                        const std::vector<std::string>& proposals, importLang lang,
                                                        std::string_view path) {
  // Without the file's path, one of its language stands in: it says how comments and literals
  // are written.
  if (path.empty()) path = lang == importLangJSTS ? "x.ts" : lang == importLangPython ? "x.py" : "";
  // A statement over several lines is one import, whichever way its lines are broken; so is a
  // proposal, whether the model gave it as one string or line by line. Go's groups are compared
  // by their specs instead.
  std::vector<std::string> candidates;
  std::string joined;
  for (const std::string& p : proposals) {
    if (text::IsBlank(p)) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined.append(p);
  }
  if (lang == importLangGo) {
    AppendGoCandidates(joined, candidates);
  } else {
    // Statements side by side on one line are taken one by one: of `import a; import b` the file
    // may hold one.
    for (std::string_view statement : SplitStatements(joined, path)) {
      std::vector<std::string_view> pieces;
      if (statement.find('\n') == std::string_view::npos) pieces = StatementsOfLine(statement, lang);
      if (pieces.size() < 2) {
        candidates.emplace_back(TrimSpace(statement));
        continue;
      }
      for (std::string_view piece : pieces) candidates.emplace_back(TrimSpace(piece));
    }
  }
  // Whole lines and whole statements are compared, never parts of them: "import re" is not in
  // "import requests". Only the few proposed keys are kept in a set; each of the file's lines and
  // statements is keyed into one buffer and looked up, so a large file costs no allocation per
  // line.
  std::vector<std::string> keys;
  keys.reserve(candidates.size());
  std::unordered_set<std::string> proposed_keys;
  for (const std::string& t : candidates) {
    keys.push_back(t.empty() ? std::string() : importLineKey(t, lang));
    if (!t.empty()) proposed_keys.insert(keys.back());
  }
  std::unordered_set<std::string> seen;  // proposed keys the file holds, then those taken
  std::vector<std::string_view> multiline;  // outside Go, the file's statements over several lines
  if (!proposed_keys.empty()) {
    std::string key;
    auto look = [&](std::string_view statement) {
      importLineKeyInto(statement, lang, key);
      if (proposed_keys.count(key) != 0) seen.insert(key);
    };
    for (size_t begin = 0;;) {
      const size_t end = std::min(file_text.find('\n', begin), file_text.size());
      const std::string_view line = file_text.substr(begin, end - begin);
      begin = end + 1;
      look(line);
      // A line of one statement that ends it is that statement: keyed once already.
      if (line.find(';') != std::string_view::npos) {
        ForEachStatementOfLine(line, lang, [&](std::string_view statement) {
          if (statement.size() != line.size()) look(statement);
        });
      }
      if (end >= file_text.size()) break;
    }
    if (lang != importLangGo) {
      ForEachStatement(file_text, path, [&](std::string_view statement) {
        if (statement.find('\n') == std::string_view::npos) return;
        look(statement);
        multiline.push_back(statement);
      });
    }
  }
  // In Go an import is its name and path, whatever else its line holds ("fmt" // printing). Only
  // the specs proposed are looked for among the file's.
  std::vector<std::optional<goImportSpec>> proposed(candidates.size());
  std::vector<goImportSpec> specs;  // proposed specs the file holds, then those taken
  std::vector<std::string> bound;   // the names given to the proposed specs that the file (or a
                                    // spec taken) binds already: another binding would not build
  if (lang == importLangGo) {
    std::vector<goImportSpec> wanted;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].empty()) continue;
      std::vector<goImportSpec> of = goImportSpecsOf(GoDeclarationOf(candidates[i]));
      if (of.size() != 1) continue;
      proposed[i] = std::move(of[0]);
      wanted.push_back(*proposed[i]);
    }
    if (!wanted.empty()) {
      forEachGoImportSpec(file_text, [&](std::string_view name, std::string_view path) {
        for (const goImportSpec& w : wanted) {
          // A spec the file holds binds its name too: the same name proposed for another path
          // later in the list would be a second binding.
          if (w.name == name && w.path == path) {
            if (std::find(specs.begin(), specs.end(), w) == specs.end()) specs.push_back(w);
          } else if (BindsAName(w) && w.name == name && !BindsTaken(bound, w.name)) {
            bound.push_back(w.name);
          }
        }
      });
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::string& t = candidates[i];
    if (t.empty()) continue;
    if (!seen.insert(keys[i]).second) continue;
    if (proposed[i]) {
      if (std::find(specs.begin(), specs.end(), *proposed[i]) != specs.end()) continue;
      if (BindsAName(*proposed[i]) && BindsTaken(bound, proposed[i]->name)) continue;
      specs.push_back(*proposed[i]);
      if (BindsAName(*proposed[i])) bound.push_back(proposed[i]->name);
    }
    out.push_back(std::move(t));
  }
  if (lang != importLangGo) KeepOnlyNewNames(file_text, multiline, lang, importDialectForPath(path), out);
  return out;
}

std::string internal::importBlockForInsert(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  return text::Join(lines, "\n") + "\n";
}

// ---- Import lines inside a replacement ----

bool internal::looksLikeSingleFileImportLine(std::string_view line) {
  const std::string_view t = TrimSpace(line);
  // A dynamic import ("import(") or import.meta is an expression, not an import statement.
  if (HasPrefix(t, "import.") || HasPrefix(t, "import(")) return false;
  if (BeginsWithImportWord(t)) return true;
  return jsReexportEndForLine(t) != std::string_view::npos;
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

peeledReplacement mergePeelLeadingImportLines(std::string_view replacement, std::string_view target_text,
                                              std::string_view path) {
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
    // A statement spanning lines (`import {` ... `} from "x";`, a final backslash) goes whole, or
    // stays when it never ends.
    const size_t offset = static_cast<size_t>(lines[i].data() - body.data());
    const size_t span = importStatementLineCount(body.substr(offset), path);
    if (span == 0) break;
    std::string statement;
    for (size_t k = i; k < i + span && k < lines.size(); ++k) {
      std::string_view kept = lines[k];
      while (!kept.empty() && kept.back() == '\r') kept.remove_suffix(1);
      if (k > i) statement.push_back('\n');
      statement.append(kept);
    }
    out.peeled.push_back(std::move(statement));
    i += span - 1;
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

textPos internal::importInsertPosition(const std::vector<std::string_view>& lines, int64_t insert_line) {
  const int64_t n = static_cast<int64_t>(lines.size());
  if (insert_line < 0) return {0, 0};
  if (insert_line < n) return {insert_line, 0};
  // No position past the last line: the end of the text is the end of the last line.
  return {n - 1, text::LineUTF16Len(lines[static_cast<size_t>(n - 1)])};
}

namespace {

// Go spec lines shaped for where they go: inside a group a spec line ("p", or name "p") indented
// like the group's specs; outside one a whole import declaration.
std::vector<std::string> ShapeGoImportLines(const importSite& site, const std::vector<std::string>& fresh) {
  std::vector<std::string> out;
  for (const std::string& spec : fresh) out.push_back((site.intoGoGroup ? site.goIndent : "import ") + spec);
  return out;
}

}  // namespace

importPlanner::importPlanner(std::string_view file_text, std::string_view path, std::optional<textPos> near)
    : text_(file_text), path_(path), lang_(importLanguageForPath(path)), lines_(text::SplitFileLines(file_text)) {
  size_t near_offset = std::string_view::npos;
  if (near) {
    const int64_t last = static_cast<int64_t>(lines_.size()) - 1;
    const std::string_view line = lines_[static_cast<size_t>(std::clamp<int64_t>(near->line, 0, last))];
    const int64_t column = near->line > last ? text::LineUTF16Len(line) : near->character;
    near_offset = static_cast<size_t>(line.data() - file_text.data()) +
                  static_cast<size_t>(text::UTF16ColToByteOffset(line, column));
  }
  near_offset_ = near_offset;
  site_ = findImportSite(file_text, lines_, path, near_offset);
  at_ = site_.within ? *site_.within : importInsertPosition(lines_, site_.line);
}

importInsertion importPlanner::plan(const std::vector<std::string>& proposals) const {
  importInsertion plan;
  // A PHP file's namespaces import each on its own: the proposals are compared with the one the
  // block goes into.
  const std::string_view scope =
      importDialectForPath(path_) == importDialect::kPhp ? phpNamespaceScope(text_, near_offset_) : text_;
  plan.fresh = filterNewImportLines(scope, proposals, lang_, path_);
  plan.at = at_;
  if (plan.fresh.empty()) return plan;

  importSite site = site_;
  // Python reads a future import only before every other statement but the docstring: a block
  // holding one goes there, its future imports first.
  if (lang_ == importLangPython &&
      std::ranges::any_of(plan.fresh, [](const std::string& st) { return isPythonFutureImport(st); })) {
    std::ranges::stable_partition(plan.fresh, [](const std::string& st) { return isPythonFutureImport(st); });
    site = findPythonFutureSite(text_, lines_);
    plan.at = site.within ? *site.within : importInsertPosition(lines_, site.line);
  }

  std::string block = importBlockForInsert(lang_ == importLangGo ? ShapeGoImportLines(site, plan.fresh) : plan.fresh);
  // Inside a line the block stands on lines of its own; the JS/TS empty line before code is for a
  // block that starts a line.
  if (lang_ == importLangJSTS && !site.midLine) block = jstsFinalizeImportBlock(lines_, site.line, std::move(block));
  // After text on its line (the end of a last line that has text, or a statement that code
  // follows on the same line), the block starts on a line of its own.
  if (site.breakBefore || (!site.within && plan.at.character > 0)) block.insert(block.begin(), '\n');
  if (site.semicolonBefore) block.insert(block.begin(), ';');
  plan.text = withLineEnding(block, fileLineEnding(text_));
  return plan;
}

importInsertion planImportInsert(std::string_view file_text, std::string_view path,
                                 const std::vector<std::string>& proposals, std::optional<textPos> near) {
  return importPlanner(file_text, path, near).plan(proposals);
}

std::string_view fileLineEnding(std::string_view file_text) {
  size_t crlf = 0;
  size_t lf = 0;
  for (size_t i = file_text.find('\n'); i != std::string_view::npos; i = file_text.find('\n', i + 1)) {
    ++(i > 0 && file_text[i - 1] == '\r' ? crlf : lf);
  }
  return crlf > lf ? "\r\n" : "\n";
}

std::string withLineEnding(std::string_view text, std::string_view eol) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      out.append(eol);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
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
  return {SatAdd(p.line, newlines), SatAdd(SatAdd(p.character - at.character, base), text::LineUTF16Len(tail))};
}

}  // namespace imports
