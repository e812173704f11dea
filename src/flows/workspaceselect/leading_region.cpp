// The leading region of a source file read the way its language reads it: where new import
// lines may go. A small scanner per language (Go, JavaScript/TypeScript, Python, and a generic
// one for C-like, Rust, Java/Kotlin, C# and PHP files) walks the file from its first byte and cuts
// it into units (a comment, a preamble statement that must stay first, an import statement, an
// attribute or doc comment waiting for its item, the first code statement) until the first code.
// Block comments are skipped whole, strings and comments inside a statement are skipped, and a
// statement ends where the language ends it, so a unit never stops inside a comment, a string or
// a statement that spans lines. No unit past the first code is read: a full parse is not needed.
#include "flows/workspaceselect/internal.h"

#include <algorithm>

#include "support/paths/paths.h"
#include "support/text/text.h"

namespace workspaceselect::internal {
namespace {

constexpr size_t npos = std::string_view::npos;

enum class Kind { kComment, kPreamble, kImport, kAttached, kCode };

struct Unit {
  Kind kind;
  size_t begin;
  size_t end;  // after the unit's last byte
  bool goGroup = false;
  size_t goClose = 0;  // the group's ")"
};

bool IsIdentByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

bool IsHSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsSpaceByte(char c) { return IsHSpace(c) || c == '\n'; }

bool At(std::string_view s, size_t i, std::string_view what) { return i <= s.size() && s.substr(i).starts_with(what); }

// The keyword `word` at i, not followed by an identifier character.
bool WordAt(std::string_view s, size_t i, std::string_view word) {
  if (!At(s, i, word)) return false;
  const size_t j = i + word.size();
  return j >= s.size() || !IsIdentByte(static_cast<unsigned char>(s[j]));
}

size_t SkipHSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsHSpace(s[i])) ++i;
  return i;
}

size_t LineEnd(std::string_view s, size_t i) {
  const size_t nl = s.find('\n', i);
  return nl == npos ? s.size() : nl;
}

// A quoted literal opened at i: the offset after its closing quote. A backslash escapes the next
// byte when `escapes`; a line break ends an unclosed literal unless `multiline`.
size_t SkipQuoted(std::string_view s, size_t i, bool escapes, bool multiline) {
  const char q = s[i];
  size_t j = i + 1;
  while (j < s.size()) {
    const char c = s[j];
    if (escapes && c == '\\') {
      j += 2;
      continue;
    }
    if (c == q) return j + 1;
    if (c == '\n' && !multiline) return j;
    ++j;
  }
  return s.size();
}

// A block comment opened at i ("/*"): the offset after its "*/" (nested pairs count in Rust).
size_t SkipBlockComment(std::string_view s, size_t i, bool nested) {
  int depth = 0;
  size_t j = i;
  while (j < s.size()) {
    if (At(s, j, "/*") && (nested || depth == 0)) {
      ++depth;
      j += 2;
    } else if (At(s, j, "*/")) {
      j += 2;
      if (--depth == 0) return j;
    } else {
      ++j;
    }
  }
  return s.size();
}

// C-like syntax shared by the scanners: which quotes open literals and how comments nest.
struct CSyntax {
  bool backtick_multiline = true;  // JS templates and Go raw strings span lines
  bool backtick_escapes = true;    // JS templates have escapes, Go raw strings none
  bool nested_comments = false;    // Rust
  bool hash_comments = false;      // PHP
};

// A comment or literal starting at i: the offset after it, or npos when none starts there.
size_t SkipCommentOrLiteral(std::string_view s, size_t i, const CSyntax& syn) {
  const char c = s[i];
  if (At(s, i, "//") || (syn.hash_comments && c == '#' && !At(s, i, "#["))) return LineEnd(s, i);
  if (At(s, i, "/*")) return SkipBlockComment(s, i, syn.nested_comments);
  if (c == '"' || c == '\'') return SkipQuoted(s, i, true, false);
  if (c == '`') return SkipQuoted(s, i, syn.backtick_escapes, syn.backtick_multiline);
  return npos;
}

size_t SkipSpaceAndComments(std::string_view s, size_t i, const CSyntax& syn, bool cross_lines) {
  while (i < s.size()) {
    if (IsHSpace(s[i]) || (cross_lines && s[i] == '\n')) {
      ++i;
    } else if (At(s, i, "//") || At(s, i, "/*")) {
      const size_t e = SkipCommentOrLiteral(s, i, syn);
      if (!cross_lines && s.substr(i, e - i).find('\n') != npos) return i;
      i = e;
    } else {
      break;
    }
  }
  return i;
}

// The bracket after i ("(", "[" or "{") closed: the offset after its partner, or npos.
size_t SkipBalanced(std::string_view s, size_t i, const CSyntax& syn) {
  int depth = 0;
  size_t j = i;
  while (j < s.size()) {
    const size_t lit = SkipCommentOrLiteral(s, j, syn);
    if (lit != npos) {
      j = lit;
      continue;
    }
    const char c = s[j];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return j + 1;
    }
    ++j;
  }
  return npos;
}

// A statement from i up to its end: a ";" at bracket depth 0 (taken), or, when `newline_ends`,
// a line break at depth 0 (not taken), or a "{" at depth 0 when `brace_ends` (taken). npos when
// the text ends first.
size_t StatementEnd(std::string_view s, size_t i, const CSyntax& syn, bool newline_ends, bool brace_ends) {
  int depth = 0;
  size_t j = i;
  while (j < s.size()) {
    const size_t lit = SkipCommentOrLiteral(s, j, syn);
    if (lit != npos) {
      j = lit;
      continue;
    }
    const char c = s[j];
    if (depth == 0 && c == ';') return j + 1;
    if (depth == 0 && c == '\n' && newline_ends) return j;
    if (depth == 0 && c == '{' && brace_ends) return j + 1;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    ++j;
  }
  return newline_ends ? s.size() : npos;
}

size_t SkipBom(std::string_view s) { return At(s, 0, "\xEF\xBB\xBF") ? 3 : 0; }

// ---- JavaScript / TypeScript ----

const CSyntax kJs{};

// After a module specifier ending at i: import attributes ("with { ... }" / "assert { ... }")
// and a ";" on the same line belong to the statement.
size_t JsStatementTail(std::string_view s, size_t i) {
  size_t j = SkipSpaceAndComments(s, i, kJs, true);
  if (WordAt(s, j, "with") || WordAt(s, j, "assert")) {
    const size_t open = SkipSpaceAndComments(s, j + (s[j] == 'w' ? 4 : 6), kJs, true);
    if (open < s.size() && s[open] == '{') {
      const size_t close = SkipBalanced(s, open, kJs);
      if (close != npos) i = close;
    }
  }
  j = SkipSpaceAndComments(s, i, kJs, false);
  if (j < s.size() && s[j] == ';') return j + 1;
  return i;
}

// An import declaration whose keyword starts at i: its end, or npos when it is not one (an
// "import(" call, "import.meta") or never ends.
size_t JsImportEnd(std::string_view s, size_t i) {
  size_t j = i + 6;
  const size_t next = SkipSpaceAndComments(s, j, kJs, true);
  if (next < s.size() && (s[next] == '(' || s[next] == '.')) return npos;
  int depth = 0;
  bool equals_form = false;  // TypeScript's `import x = require("y")` / `import x = N.y`
  while (j < s.size()) {
    const char c = s[j];
    if (At(s, j, "//") || At(s, j, "/*")) {
      j = SkipCommentOrLiteral(s, j, kJs);
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      const size_t k = SkipQuoted(s, j, true, c == '`');
      if (depth == 0 && !equals_form) return JsStatementTail(s, k);
      j = k;
      continue;
    }
    if (c == '\n' && depth == 0 && equals_form) return j;
    if (c == ';' && depth == 0) return j + 1;
    if (c == '=' && depth == 0) equals_form = true;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    ++j;
  }
  return equals_form ? s.size() : npos;
}

// A re-export ("export { a } from "m"", "export * from "m"", "export * as ns from "m"", with
// "type" in TypeScript) whose keyword starts at i: its end, or npos for any other export.
size_t JsReexportEnd(std::string_view s, size_t i) {
  size_t j = SkipSpaceAndComments(s, i + 6, kJs, true);
  if (WordAt(s, j, "type")) j = SkipSpaceAndComments(s, j + 4, kJs, true);
  if (j >= s.size()) return npos;
  if (s[j] == '{') {
    j = SkipBalanced(s, j, kJs);
    if (j == npos) return npos;
  } else if (s[j] == '*') {
    j = SkipSpaceAndComments(s, j + 1, kJs, true);
    if (WordAt(s, j, "as")) {
      j = SkipSpaceAndComments(s, j + 2, kJs, true);
      if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        j = SkipQuoted(s, j, true, false);
      } else {
        while (j < s.size() && IsIdentByte(static_cast<unsigned char>(s[j]))) ++j;
      }
    }
  } else {
    return npos;
  }
  j = SkipSpaceAndComments(s, j, kJs, true);
  if (!WordAt(s, j, "from")) return npos;
  j = SkipSpaceAndComments(s, j + 4, kJs, true);
  if (j >= s.size() || (s[j] != '"' && s[j] != '\'')) return npos;
  return JsStatementTail(s, SkipQuoted(s, j, true, false));
}

// A directive ("use strict", 'use client', any quoted string alone as a statement) at i: its
// end, or npos when the string is the start of an expression.
size_t JsDirectiveEnd(std::string_view s, size_t i) {
  size_t j = SkipQuoted(s, i, true, false);
  const size_t after = SkipSpaceAndComments(s, j, kJs, false);
  if (after < s.size() && s[after] == ';') return after + 1;
  if (after >= s.size() || s[after] == '\n') return j;
  return npos;
}

std::vector<Unit> ScanJs(std::string_view s) {
  std::vector<Unit> units;
  size_t i = SkipBom(s);
  if (At(s, i, "#!")) {
    units.push_back({Kind::kPreamble, i, LineEnd(s, i)});
    i = LineEnd(s, i);
  }
  bool prologue = true;
  while (true) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    if (i >= s.size()) break;
    if (At(s, i, "//") || At(s, i, "/*")) {
      const size_t e = SkipCommentOrLiteral(s, i, kJs);
      units.push_back({Kind::kComment, i, e});
      i = e;
      continue;
    }
    if (prologue && (s[i] == '"' || s[i] == '\'')) {
      const size_t e = JsDirectiveEnd(s, i);
      if (e != npos) {
        units.push_back({Kind::kPreamble, i, e});
        i = e;
        continue;
      }
    }
    prologue = false;
    size_t e = npos;
    if (WordAt(s, i, "import")) e = JsImportEnd(s, i);
    if (WordAt(s, i, "export")) e = JsReexportEnd(s, i);
    if (e == npos) {
      units.push_back({Kind::kCode, i, s.size()});
      break;
    }
    units.push_back({Kind::kImport, i, e});
    i = e;
  }
  return units;
}

// ---- Python ----

// A string literal (after any prefix letters) at i: its end. Triple quotes span lines.
size_t SkipPyString(std::string_view s, size_t i) {
  const char q = s[i];
  const std::string triple(3, q);
  if (At(s, i, triple)) {
    size_t j = i + 3;
    while (j < s.size()) {
      if (s[j] == '\\') {
        j += 2;
        continue;
      }
      if (At(s, j, triple)) return j + 3;
      ++j;
    }
    return s.size();
  }
  return SkipQuoted(s, i, true, false);
}

// The quote of a string literal starting at i, after up to two prefix letters (r, b, u, f).
size_t PyStringQuoteAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && j - i < 2 && std::string_view("rRbBuUfF").find(s[j]) != npos) ++j;
  if (j < s.size() && (s[j] == '"' || s[j] == '\'')) return j;
  return npos;
}

// A simple statement from i: it ends at a line break outside brackets that no backslash
// continues (not taken) or at a ";" (taken).
size_t PyStatementEnd(std::string_view s, size_t i) {
  int depth = 0;
  size_t j = i;
  while (j < s.size()) {
    const char c = s[j];
    if (c == '#') {
      j = LineEnd(s, j);
      continue;
    }
    if (c == '"' || c == '\'') {
      j = SkipPyString(s, j);
      continue;
    }
    if (c == '\\' && j + 1 < s.size() && (s[j + 1] == '\n' || (s[j + 1] == '\r' && At(s, j + 2, "\n")))) {
      j += s[j + 1] == '\n' ? 2 : 3;
      continue;
    }
    if (c == '\n' && depth == 0) return j;
    if (c == ';' && depth == 0) return j + 1;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    ++j;
  }
  return s.size();
}

// Whether the statement from i to end is the module docstring: string literals alone, which
// Python joins when they stand side by side, also inside parentheses and over lines.
bool IsPyDocstring(std::string_view s, size_t i, size_t end) {
  bool any = false;
  size_t j = i;
  while (j < end) {
    const char c = s[j];
    if (c == '#') {
      j = LineEnd(s, j);
    } else if (IsSpaceByte(c) || c == '\\' || c == '(' || c == ')' || c == ';') {
      ++j;
    } else {
      const size_t q = PyStringQuoteAt(s, j);
      if (q == npos) return false;
      j = SkipPyString(s, q);
      any = true;
    }
  }
  return any;
}

std::vector<Unit> ScanPython(std::string_view s) {
  std::vector<Unit> units;
  size_t i = SkipBom(s);
  bool first_statement = true;
  while (true) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    if (i >= s.size()) break;
    if (s[i] == '#') {
      units.push_back({Kind::kComment, i, LineEnd(s, i)});
      i = LineEnd(s, i);
      continue;
    }
    const size_t end = PyStatementEnd(s, i);
    Kind kind = Kind::kCode;
    if (WordAt(s, i, "import") || WordAt(s, i, "from")) {
      kind = Kind::kImport;
    } else if (first_statement && IsPyDocstring(s, i, end)) {
      kind = Kind::kPreamble;
    }
    first_statement = false;
    if (kind == Kind::kCode) {
      units.push_back({Kind::kCode, i, s.size()});
      break;
    }
    units.push_back({kind, i, end});
    i = end;
  }
  return units;
}

// ---- Go ----

const CSyntax kGo{.backtick_multiline = true, .backtick_escapes = false};

std::string GoUnquote(std::string_view lit) {
  if (lit.size() < 2) return std::string(lit);
  return std::string(lit.substr(1, lit.size() - 2));
}

// Reads the import specs of a declaration between from and to ("name "path"" or ""path"", one
// per line or ";").
void CollectGoSpecs(std::string_view s, size_t from, size_t to, std::vector<goImportSpec>& out) {
  std::string name;
  size_t j = from;
  while (j < to) {
    const char c = s[j];
    if (At(s, j, "//") || At(s, j, "/*")) {
      j = SkipCommentOrLiteral(s, j, kGo);
      continue;
    }
    if (c == '"' || c == '`') {
      const size_t k = SkipQuoted(s, j, c == '"', c == '`');
      out.push_back({name, GoUnquote(s.substr(j, k - j))});
      name.clear();
      j = k;
      continue;
    }
    if (c == '\n' || c == ';') name.clear();
    if (c == '.' || c == '_' || IsIdentByte(static_cast<unsigned char>(c))) {
      size_t k = j + 1;
      while (c != '.' && k < to && IsIdentByte(static_cast<unsigned char>(s[k]))) ++k;
      name = std::string(s.substr(j, k - j));
      j = k;
      continue;
    }
    ++j;
  }
}

// After a Go declaration ending at i, a ";" on the same line belongs to it.
size_t GoTail(std::string_view s, size_t i) {
  const size_t j = SkipSpaceAndComments(s, i, kGo, false);
  return j < s.size() && s[j] == ';' ? j + 1 : i;
}

std::vector<Unit> ScanGo(std::string_view s, std::vector<goImportSpec>* specs) {
  std::vector<Unit> units;
  size_t i = SkipBom(s);
  while (true) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    if (i >= s.size()) break;
    if (At(s, i, "//") || At(s, i, "/*")) {
      const size_t e = SkipCommentOrLiteral(s, i, kGo);
      units.push_back({Kind::kComment, i, e});
      i = e;
      continue;
    }
    if (WordAt(s, i, "package")) {
      size_t j = SkipHSpace(s, i + 7);
      while (j < s.size() && IsIdentByte(static_cast<unsigned char>(s[j]))) ++j;
      const size_t e = GoTail(s, j);
      units.push_back({Kind::kPreamble, i, e});
      i = e;
      continue;
    }
    if (WordAt(s, i, "import")) {
      const size_t j = SkipSpaceAndComments(s, i + 6, kGo, true);
      if (j < s.size() && s[j] == '(') {
        const size_t close = SkipBalanced(s, j, kGo);
        if (close != npos) {
          if (specs != nullptr) CollectGoSpecs(s, j + 1, close - 1, *specs);
          Unit u{Kind::kImport, i, GoTail(s, close)};
          u.goGroup = true;
          u.goClose = close - 1;
          units.push_back(u);
          i = u.end;
          continue;
        }
        // A group that never closes holds the rest of the text.
        units.push_back({Kind::kImport, i, s.size()});
        break;
      } else {
        // import [name] "path"
        size_t k = j;
        if (k < s.size() && (s[k] == '.' || s[k] == '_' || IsIdentByte(static_cast<unsigned char>(s[k])))) {
          ++k;
          while (k < s.size() && IsIdentByte(static_cast<unsigned char>(s[k]))) ++k;
          k = SkipHSpace(s, k);
        }
        if (k < s.size() && (s[k] == '"' || s[k] == '`')) {
          const size_t e = SkipQuoted(s, k, s[k] == '"', s[k] == '`');
          if (specs != nullptr) CollectGoSpecs(s, j, e, *specs);
          units.push_back({Kind::kImport, i, GoTail(s, e)});
          i = units.back().end;
          continue;
        }
      }
    }
    units.push_back({Kind::kCode, i, s.size()});
    break;
  }
  return units;
}

// ---- Everything else: C-like languages, Rust, Java/Kotlin, C#, PHP, shell ----

struct GenericDialect {
  CSyntax syn;
  bool php = false;
  bool rust = false;
};

GenericDialect DialectFor(std::string_view path, std::string_view s, size_t start) {
  std::string ext = paths::Ext(paths::Base(text::TrimSpace(path)));
  if (!ext.empty()) ext = text::ToLower(std::string_view(ext).substr(1));
  GenericDialect d;
  d.rust = ext == "rs";
  d.php = ext == "php" || ext == "phtml" || ext == "inc" || At(s, start, "<?php") || At(s, start, "<?=");
  d.syn.nested_comments = d.rust;
  d.syn.hash_comments = d.php;
  return d;
}

// A C# (or C++) using directive at i: "using X;", "using static X;", "using A = X;", with
// "global" before it. "using (" and "using var" open statements and are code.
bool IsUsingDirective(std::string_view s, size_t i) {
  if (WordAt(s, i, "global")) i = SkipHSpace(s, i + 6);
  if (!WordAt(s, i, "using")) return false;
  const size_t j = SkipHSpace(s, i + 5);
  return j < s.size() && s[j] != '(' && !WordAt(s, j, "var");
}

// A Rust import item at i: "use" or "extern crate", after a visibility ("pub", "pub(crate)").
bool IsRustImportItem(std::string_view s, size_t i, const CSyntax& syn) {
  if (WordAt(s, i, "pub")) {
    i = SkipHSpace(s, i + 3);
    if (i < s.size() && s[i] == '(') {
      i = SkipBalanced(s, i, syn);
      if (i == npos) return false;
      i = SkipHSpace(s, i);
    }
    if (WordAt(s, i, "use")) return true;
  }
  return WordAt(s, i, "extern") && WordAt(s, SkipHSpace(s, i + 6), "crate");
}

// The first PHP open tag from i: "<?php" in any case, followed by white space or the end.
size_t PhpOpenTag(std::string_view s, size_t i) {
  for (size_t p = s.find("<?", i); p != npos; p = s.find("<?", p + 2)) {
    if (p + 5 > s.size()) return npos;
    if (text::ToLower(s.substr(p + 2, 3)) == "php" && (p + 5 == s.size() || IsSpaceByte(s[p + 5]))) return p;
  }
  return npos;
}

bool IsUseDirectiveLine(std::string_view t) {
  return t == "\"use client\"" || t == "\"use strict\"" || t == "\"use client\";" || t == "\"use strict\";";
}

std::vector<Unit> ScanGeneric(std::string_view s, std::string_view path) {
  std::vector<Unit> units;
  size_t i = SkipBom(s);
  if (At(s, i, "#!") && !At(s, i, "#![")) {
    units.push_back({Kind::kPreamble, i, LineEnd(s, i)});
    i = LineEnd(s, i);
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
  }
  const GenericDialect d = DialectFor(path, s, i);
  const CSyntax& syn = d.syn;
  if (d.php) {
    // Text before the first "<?php" is page output (HTML, a template): statements start after
    // the tag. A file whose code opens only with "<?=" has no place for a statement.
    const size_t open = PhpOpenTag(s, i);
    if (open != npos) {
      units.push_back({Kind::kPreamble, i, open + 5});
      i = open + 5;
    } else if (At(s, i, "<?=")) {
      units.push_back({Kind::kPreamble, i, i + 3});
      i += 3;
    }
  }
  size_t attached_from = npos;  // the first attribute or doc comment waiting for its item
  auto push = [&](Kind kind, size_t b, size_t e) {
    if (kind == Kind::kAttached) {
      if (attached_from == npos) attached_from = units.size();
    } else if (kind != Kind::kComment && attached_from != npos) {
      // An attribute belongs to the item after it: with a preamble or import statement it is
      // part of it; with code it is where the code begins.
      for (size_t k = attached_from; k < units.size(); ++k) {
        if (units[k].kind == Kind::kAttached) units[k].kind = kind;
      }
      if (kind == Kind::kCode) b = units[attached_from].begin;
      attached_from = npos;
    }
    units.push_back({kind, b, e});
  };
  while (true) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    if (i >= s.size()) break;
    if (At(s, i, "//")) {
      const bool inner = At(s, i, "//!");
      const bool outer = At(s, i, "///") && !At(s, i, "////");
      const Kind k = d.rust && inner ? Kind::kPreamble : (d.rust && outer ? Kind::kAttached : Kind::kComment);
      push(k, i, LineEnd(s, i));
      i = LineEnd(s, i);
      continue;
    }
    if (At(s, i, "/*")) {
      const size_t e = SkipBlockComment(s, i, syn.nested_comments);
      Kind k = Kind::kComment;
      if (At(s, i, "/*!")) k = Kind::kPreamble;
      if (At(s, i, "/**") && !At(s, i, "/**/")) k = Kind::kAttached;
      push(k, i, e);
      i = e;
      continue;
    }
    if (At(s, i, "#![") || At(s, i, "#[")) {
      const size_t open = i + (s[i + 1] == '!' ? 2 : 1);
      const size_t e = SkipBalanced(s, open, syn);
      if (e == npos) {
        push(Kind::kCode, i, s.size());
        break;
      }
      push(s[i + 1] == '!' ? Kind::kPreamble : Kind::kAttached, i, e);
      i = e;
      continue;
    }
    if (s[i] == '#') {
      // A shell or PHP comment, or a C preprocessor line (continued by a final backslash).
      size_t e = LineEnd(s, i);
      while (!d.php && e < s.size() && e > i && (s[e - 1] == '\\' || (s[e - 1] == '\r' && s[e - 2] == '\\'))) {
        e = LineEnd(s, e + 1);
      }
      push(d.php ? Kind::kComment : Kind::kPreamble, i, e);
      i = e;
      continue;
    }
    if (s[i] == '@' && i + 1 < s.size() && IsIdentByte(static_cast<unsigned char>(s[i + 1]))) {
      // An annotation: a dotted name, then arguments in parentheses when they follow.
      size_t j = i + 1;
      while (j < s.size() && (IsIdentByte(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      const bool file_level = std::string_view(s.substr(i, j - i)) == "@file" && At(s, SkipHSpace(s, j), ":");
      if (file_level) {
        // Kotlin's `@file:Name(...)` applies to the file and stands before the package line.
        j = SkipHSpace(s, SkipHSpace(s, j) + 1);
        while (j < s.size() && (IsIdentByte(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      }
      const size_t args = SkipHSpace(s, j);
      if (args < s.size() && s[args] == '(') {
        const size_t e = SkipBalanced(s, args, syn);
        j = e == npos ? s.size() : e;
      }
      push(file_level ? Kind::kPreamble : Kind::kAttached, i, j);
      i = j;
      continue;
    }
    if (s[i] == '[') {
      // A C# attribute.
      const size_t e = SkipBalanced(s, i, syn);
      if (e == npos) {
        push(Kind::kCode, i, s.size());
        break;
      }
      push(Kind::kAttached, i, e);
      i = e;
      continue;
    }
    const std::string_view line = text::TrimSpace(s.substr(i, LineEnd(s, i) - i));
    Kind kind = Kind::kCode;
    size_t e = npos;
    if (d.php && (WordAt(s, i, "namespace") || WordAt(s, i, "declare"))) {
      kind = Kind::kPreamble;
      e = StatementEnd(s, i, syn, false, true);
    } else if (WordAt(s, i, "package")) {
      kind = Kind::kPreamble;
      e = StatementEnd(s, i, syn, true, false);
    } else if (WordAt(s, i, "import") && !At(s, i, "import(") && !At(s, i, "import.")) {
      kind = Kind::kImport;
      e = StatementEnd(s, i, syn, true, false);
    } else if (WordAt(s, i, "use") || IsUsingDirective(s, i) || (d.rust && IsRustImportItem(s, i, syn))) {
      kind = Kind::kImport;
      e = StatementEnd(s, i, syn, false, false);
    } else if (WordAt(s, i, "export")) {
      e = JsReexportEnd(s, i);
      if (e != npos) kind = Kind::kImport;
    } else if (WordAt(s, i, "from") && line.find(" import") != npos) {
      kind = Kind::kImport;
      e = StatementEnd(s, i, syn, true, false);
    } else if (IsUseDirectiveLine(line)) {
      kind = Kind::kPreamble;
      e = i + line.size();
    }
    if (kind == Kind::kCode || e == npos) {
      push(Kind::kCode, i, s.size());
      break;
    }
    push(kind, i, e);
    i = e;
  }
  if (attached_from != npos) {
    // Attributes with no item after them: the text ends, so they are code.
    for (size_t k = attached_from; k < units.size(); ++k) units[k].kind = Kind::kCode;
  }
  return units;
}

// ---- From units to a place ----

class Place {
 public:
  Place(std::string_view s, const std::vector<Unit>& units) : s_(s), units_(units) {}

  // Before unit k: column 0 of its line when it starts the line and nothing above reaches into
  // that line, else right before it, inside the line.
  importSite Before(size_t k) const {
    const size_t b = units_[k].begin;
    const size_t line_start = LineStartOf(b);
    const bool starts_line = StartsLine(b);
    bool reached = false;
    for (size_t j = 0; j < k; ++j) reached = reached || units_[j].end > line_start;
    if (starts_line && !reached) return AtLine(LineOf(b));
    return Within(b, false);
  }

  // After unit k: the start of the next line when the rest of its line is blank or a comment
  // that ends on it, else right after it, the block on lines of its own.
  importSite After(size_t k) const {
    const size_t e = units_[k].end;
    const size_t le = LineEnd(s_, e);
    for (size_t j = k + 1; j < units_.size() && units_[j].begin < le; ++j) {
      if (units_[j].kind != Kind::kComment || units_[j].end > le) return Within(e, true);
    }
    return AtLine(LineOf(e) + 1);
  }

  importSite End() const { return AtLine(LineCount()); }

  int64_t LineOf(size_t off) const {
    return static_cast<int64_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(off), '\n'));
  }
  size_t LineStartOf(size_t off) const {
    const size_t nl = off == 0 ? npos : s_.rfind('\n', off - 1);
    return nl == npos ? 0 : nl + 1;
  }
  // Only white space (or the byte order mark) before off on its line.
  bool StartsLine(size_t off) const {
    size_t from = LineStartOf(off);
    if (from == 0) from = std::min(off, SkipBom(s_));
    return text::IsBlank(s_.substr(from, off - from));
  }

  importSite Within(size_t off, bool break_before) const {
    importSite site;
    const size_t ls = LineStartOf(off);
    site.line = LineOf(off);
    site.within = textPos{site.line, LineUTF16Len(s_.substr(ls, off - ls))};
    site.breakBefore = break_before;
    site.midLine = true;
    return site;
  }

 private:
  int64_t LineCount() const { return LineOf(s_.size()) + 1; }
  importSite AtLine(int64_t line) const {
    importSite site;
    site.line = std::min(line, LineCount());
    return site;
  }

  std::string_view s_;
  const std::vector<Unit>& units_;
};

// Before the first code, or the end of the text when there is none.
importSite BeforeFirstCode(const std::vector<Unit>& units, const Place& place) {
  for (size_t k = 0; k < units.size(); ++k) {
    if (units[k].kind == Kind::kCode) return place.Before(k);
  }
  return place.End();
}

// JS/TS, over statements rather than lines: after the first run of import statements (a blank
// line, a comment line or code ends the run), else before the first code.
importSite JsSite(const std::vector<Unit>& units, const Place& place) {
  size_t first = npos;
  for (size_t k = 0; k < units.size(); ++k) {
    if (units[k].kind == Kind::kImport || units[k].kind == Kind::kCode) {
      first = k;
      break;
    }
  }
  if (first == npos) return place.End();
  if (units[first].kind == Kind::kCode) return place.Before(first);
  size_t last = first;
  for (size_t k = first + 1; k < units.size(); ++k) {
    const int64_t last_line = place.LineOf(units[last].end);
    const int64_t line = place.LineOf(units[k].begin);
    if (units[k].kind == Kind::kComment && line == last_line) continue;  // a trailing comment
    if (units[k].kind == Kind::kImport && (line == last_line || (line == last_line + 1 && place.StartsLine(units[k].begin)))) {
      last = k;
      continue;
    }
    break;
  }
  return place.After(last);
}

importSite GoSite(std::string_view s, const std::vector<Unit>& units, const Place& place) {
  for (const Unit& u : units) {
    if (!u.goGroup) continue;
    // Into the first group, before its ")": at the start of that line when only white space
    // stands before the ")", else right before it, on a line of its own.
    importSite site = place.StartsLine(u.goClose) ? importSite{} : place.Within(u.goClose, true);
    if (!site.within) site.line = place.LineOf(u.goClose);
    site.intoGoGroup = true;
    site.goIndent = "\t";
    // The indentation of the group's first spec that starts a line.
    for (size_t j = u.begin; j < u.goClose; j = LineEnd(s, j) + 1) {
      const size_t first = SkipHSpace(s, j);
      if (j > u.begin && first < u.goClose && (s[first] == '"' || s[first] == '`' || IsIdentByte(static_cast<unsigned char>(s[first])) || s[first] == '.')) {
        site.goIndent = std::string(s.substr(j, first - j));
        break;
      }
      if (LineEnd(s, j) >= s.size()) break;
    }
    return site;
  }
  // After the last package or import declaration, before whatever next starts a line of its
  // own (a comment there may be a directive such as //go:embed that must stay on its item).
  size_t last = npos;
  for (size_t k = 0; k < units.size(); ++k) {
    if (units[k].kind == Kind::kPreamble || units[k].kind == Kind::kImport) last = k;
  }
  if (last == npos) return BeforeFirstCode(units, place);
  const int64_t last_line = place.LineOf(units[last].end);
  for (size_t k = last + 1; k < units.size(); ++k) {
    if (place.LineOf(units[k].begin) > last_line) return place.Before(k);
    // Something other than a comment shares the declaration's last line.
    if (units[k].kind != Kind::kComment || place.LineOf(units[k].end) > last_line) return place.After(last);
  }
  return place.End();
}

}  // namespace

importSite findImportSite(std::string_view file_text, std::string_view path) {
  const std::string_view s = file_text;
  importSite site;
  switch (importLanguageForPath(path)) {
    case importLangGo: {
      const std::vector<Unit> units = ScanGo(s, nullptr);
      site = GoSite(s, units, Place(s, units));
      break;
    }
    case importLangJSTS: {
      const std::vector<Unit> units = ScanJs(s);
      site = JsSite(units, Place(s, units));
      break;
    }
    case importLangPython: {
      const std::vector<Unit> units = ScanPython(s);
      site = BeforeFirstCode(units, Place(s, units));
      break;
    }
    case importLangUnknown: {
      const std::vector<Unit> units = ScanGeneric(s, path);
      site = BeforeFirstCode(units, Place(s, units));
      break;
    }
  }
  // A byte order mark stays the file's first character: a block for the top goes after it.
  if (!site.within && site.line == 0 && SkipBom(s) == 3) {
    site.within = textPos{0, 1};
    site.breakBefore = false;
  }
  return site;
}

std::vector<goImportSpec> goImportSpecsOf(std::string_view file_text) {
  std::vector<goImportSpec> specs;
  ScanGo(file_text, &specs);
  return specs;
}

size_t jsReexportEndForLine(std::string_view line) {
  const std::string_view t = text::TrimSpace(line);
  if (!WordAt(t, 0, "export")) return npos;
  return JsReexportEnd(t, 0);
}

size_t importStatementLineCount(std::string_view text_from_line) {
  // A statement that opens brackets spans the lines up to the one that closes them; a final
  // backslash continues a line. 0 when it never ends.
  int depth = 0;
  size_t lines = 1;
  size_t j = 0;
  const std::string_view s = text_from_line;
  while (j < s.size()) {
    const size_t lit = SkipCommentOrLiteral(s, j, kJs);
    if (lit != npos) {
      j = lit;
      continue;
    }
    const char c = s[j];
    if (c == '\\' && (At(s, j + 1, "\n") || At(s, j + 1, "\r\n"))) {
      j = s.find('\n', j) + 1;
      ++lines;
      continue;
    }
    if (c == '\n') {
      if (depth <= 0) return lines;
      ++lines;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    ++j;
  }
  return depth <= 0 ? lines : 0;
}

}  // namespace workspaceselect::internal
