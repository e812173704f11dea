// The leading region of a source file read the way its language reads it: where new import
// lines may go. A scanner per language (Go, JavaScript/TypeScript, Python, and the rest: C-like
// files, Rust, Java/Kotlin, C# and PHP) walks the file from its first byte and cuts it into units
// (a comment, a preamble statement that must stay first, an import statement, an attribute or doc
// comment waiting for its item, the first code statement) until the first code. What a language
// writes as a comment or a literal is in one table per language, read by one skipping helper, so
// a unit never stops inside a comment, a string or a statement that spans lines; one walker keeps
// the bracket depth for every statement rule. No unit past the first code is read, save PHP's
// later namespace blocks: a full parse is not needed.
//
// Every step is linear in the text: line numbers come from the line starts counted once per text
// (the lines the planner splits anyway), looked up by binary search.
#include "services/imports/internal.h"

#include <algorithm>

#include "support/text/text.h"

namespace imports::internal {
namespace {

constexpr size_t npos = std::string_view::npos;

enum class Kind : unsigned char { kComment, kPreamble, kImport, kAttached, kCode };

// One per statement of a region that may be all imports: kept small. The scanners reserve one per
// line of the text (`expected`), enough save for statements sharing lines, so that a large region
// takes one allocation rather than a doubling chain whose pages are touched afresh on every call.
struct Unit {
  Unit(Kind k, size_t b, size_t e) : begin(b), end(e), kind(k) {}

  size_t begin;
  size_t end;                // after the unit's last byte
  size_t goClose = 0;        // goGroup: the group's ")"
  Kind kind;
  bool goGroup = false;
  bool lineComment = false;  // a comment that ends before its line does (PHP's "?>" ends it)
  bool open = false;         // a statement that PHP's "?>" ended without its ";"
};

bool IsIdentByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

bool IsHSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsSpaceByte(char c) { return IsHSpace(c) || c == '\n'; }
bool IsOpenBracket(char c) { return c == '(' || c == '[' || c == '{'; }
bool IsCloseBracket(char c) { return c == ')' || c == ']' || c == '}'; }

// Byte by byte: the words asked about are a few bytes long, shorter than a call to memcmp.
bool At(std::string_view s, size_t i, std::string_view what) {
  if (i > s.size() || s.size() - i < what.size()) return false;
  for (size_t k = 0; k < what.size(); ++k) {
    if (s[i + k] != what[k]) return false;
  }
  return true;
}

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

size_t SkipIdent(std::string_view s, size_t i) {
  while (i < s.size() && IsIdentByte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

size_t LineEnd(std::string_view s, size_t i) {
  const size_t nl = s.find('\n', i);
  return nl == npos ? s.size() : nl;
}

size_t SkipBom(std::string_view s) { return At(s, 0, "\xEF\xBB\xBF") ? 3 : 0; }

// ---- Comments and literals: one table per language, one helper that steps over them ----

struct Syntax {
  bool slash_comments = true;     // "//" to the line's end, "/* ... */"
  bool nested_comments = false;   // block comments nest (Rust)
  bool hash_comments = false;     // "#" to the line's end (Python, PHP)
  bool hash_attributes = false;   // "#[" opens an attribute, never a comment (PHP 8)
  bool multiline_quotes = false;  // "..." and '...' span lines (Rust, PHP)
  bool char_literals = false;     // 'x' is one character and 'a alone a lifetime or label (Rust)
  bool raw_strings = false;       // r"...", r#"..."#, br"...", cr"..." (Rust)
  bool triple_quotes = false;     // """...""" (Java text blocks, Kotlin, Swift, C# raw strings)
  bool single_triple = false;     // '''...''' too (Python)
  bool verbatim_strings = false;  // @"..." with "" for a quote, over lines (C#)
  bool heredocs = false;          // <<<ID ... ID and <<<'ID' (PHP)
  bool close_tag = false;         // "?>" ends a line comment and the code; page text runs to the next "<?" (PHP)
  bool line_joins = false;        // a backslash before a line break joins the lines (Python)
  enum class Backtick { kNone, kRaw, kTemplate, kEscaped };
  Backtick backtick = Backtick::kNone;  // Go raw strings; JS templates with ${ } holes; PHP's shell strings
};

constexpr Syntax kCLikeSyntax{};
constexpr Syntax kJvmSyntax{.triple_quotes = true};
constexpr Syntax kCSharpSyntax{.triple_quotes = true, .verbatim_strings = true};
constexpr Syntax kJsSyntax{.backtick = Syntax::Backtick::kTemplate};
constexpr Syntax kGoSyntax{.backtick = Syntax::Backtick::kRaw};
constexpr Syntax kRustSyntax{
    .nested_comments = true, .multiline_quotes = true, .char_literals = true, .raw_strings = true};
constexpr Syntax kPhpSyntax{.hash_comments = true,
                            .hash_attributes = true,
                            .multiline_quotes = true,
                            .heredocs = true,
                            .close_tag = true,
                            .backtick = Syntax::Backtick::kEscaped};
constexpr Syntax kPythonSyntax{.slash_comments = false,
                               .hash_comments = true,
                               .triple_quotes = true,
                               .single_triple = true,
                               .line_joins = true};

enum class Lex {
  kCode,     // one byte of code
  kComment,  // a comment
  kLiteral,  // a string or character literal
  kJoin,     // a backslash and the line break it joins
  kPage,     // PHP: "?>", the page text after it and the next open tag
  kEnd,      // the end of the text
};

struct Lexeme {
  Lex kind = Lex::kCode;
  size_t end = 0;
};

// A quoted literal opened at i by the quote s[i]: the offset after its closing quote. A backslash
// escapes the next byte when `escapes`; a line break ends an unclosed literal unless `multiline`.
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

// A block comment opened at i ("/*"): the offset after its "*/" (nested pairs count when `nested`).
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

// A line comment from i: to the line's end, or to PHP's "?>" when that comes first.
size_t LineCommentEnd(std::string_view s, size_t i, const Syntax& syn) {
  const size_t e = LineEnd(s, i);
  if (!syn.close_tag) return e;
  const size_t tag = s.substr(0, e).find("?>", i);
  return tag == npos ? e : tag;
}

// A triple-quoted literal at i (three of s[i]): after its closing three.
size_t SkipTriple(std::string_view s, size_t i) {
  const std::string_view triple = s.substr(i, 3);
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

// A Rust raw string at i ("r", "br" or "cr", then any number of "#", then a quote): after the
// quote and as many "#"; npos when none starts there (an identifier, a raw identifier r#x).
size_t SkipRawString(std::string_view s, size_t i) {
  if (i > 0 && IsIdentByte(static_cast<unsigned char>(s[i - 1]))) return npos;
  size_t j = i;
  if (s[j] == 'b' || s[j] == 'c') ++j;
  if (j >= s.size() || s[j] != 'r') return npos;
  ++j;
  const size_t hashes_from = j;
  while (j < s.size() && s[j] == '#') ++j;
  if (j >= s.size() || s[j] != '"') return npos;
  std::string close = "\"";
  close.append(j - hashes_from, '#');
  const size_t e = s.find(close, j + 1);
  return e == npos ? s.size() : e + close.size();
}

// A Rust quote at i: a character literal ('x', '\n', 'é') or nothing (a lifetime or a label).
size_t SkipCharLiteral(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return npos;
  if (s[i + 1] == '\\') return SkipQuoted(s, i, true, false);
  const unsigned char lead = static_cast<unsigned char>(s[i + 1]);
  const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return At(s, i + 1 + len, "'") ? i + 2 + len : npos;
}

// A C# verbatim string at i ("@" then a quote): "" stands for a quote inside it.
size_t SkipVerbatim(std::string_view s, size_t i) {
  size_t j = i + 2;
  while (j < s.size()) {
    if (s[j] == '"') {
      if (At(s, j + 1, "\"")) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return s.size();
}

// A PHP heredoc or nowdoc at i ("<<<"): after its closing identifier, which may be indented; npos
// when no identifier follows.
size_t SkipHeredoc(std::string_view s, size_t i) {
  size_t j = SkipHSpace(s, i + 3);
  const bool quoted = j < s.size() && (s[j] == '\'' || s[j] == '"');
  if (quoted) ++j;
  const size_t id_from = j;
  j = SkipIdent(s, j);
  if (j == id_from) return npos;
  const std::string_view id = s.substr(id_from, j - id_from);
  for (size_t line = LineEnd(s, j); line < s.size(); line = LineEnd(s, line + 1)) {
    const size_t first = SkipHSpace(s, line + 1);
    if (WordAt(s, first, id)) return first + id.size();
  }
  return s.size();
}

// PHP page text from "?>" at i: after the next open tag ("<?php", "<?=" or a short "<?"), or the
// end of the text.
size_t SkipPage(std::string_view s, size_t i) {
  const size_t open = s.find("<?", i + 2);
  if (open == npos) return s.size();
  if (At(s, open, "<?=")) return open + 3;
  if (open + 5 <= s.size() && text::ToLower(s.substr(open + 2, 3)) == "php") return open + 5;
  return open + 2;
}

size_t SkipBalanced(std::string_view s, size_t i, const Syntax& syn);

// A JS template literal at i: escapes, and ${ } holes that hold code (and templates) of their own.
size_t SkipTemplate(std::string_view s, size_t i, const Syntax& syn) {
  size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == '\\') {
      j += 2;
    } else if (s[j] == '`') {
      return j + 1;
    } else if (At(s, j, "${")) {
      const size_t e = SkipBalanced(s, j + 1, syn);
      if (e == npos) return s.size();
      j = e;
    } else {
      ++j;
    }
  }
  return s.size();
}

// The comment, literal, joined line break or page text that starts at i, whole; one byte of code
// when none does. Every scanner steps over comments and literals through this one helper.
Lexeme NextLexeme(std::string_view s, size_t i, const Syntax& syn) {
  const char c = s[i];
  switch (c) {
    case '/':
      if (!syn.slash_comments) break;
      if (At(s, i, "//")) return {Lex::kComment, LineCommentEnd(s, i, syn)};
      if (At(s, i, "/*")) return {Lex::kComment, SkipBlockComment(s, i, syn.nested_comments)};
      break;
    case '#':
      if (syn.hash_comments && !(syn.hash_attributes && At(s, i, "#["))) {
        return {Lex::kComment, LineCommentEnd(s, i, syn)};
      }
      break;
    case '"':
    case '\'':
      if ((syn.triple_quotes && At(s, i, "\"\"\"")) || (syn.single_triple && At(s, i, "'''"))) {
        return {Lex::kLiteral, SkipTriple(s, i)};
      }
      if (c == '\'' && syn.char_literals) {
        const size_t e = SkipCharLiteral(s, i);
        if (e != npos) return {Lex::kLiteral, e};
        break;
      }
      return {Lex::kLiteral, SkipQuoted(s, i, true, syn.multiline_quotes)};
    case '`':
      switch (syn.backtick) {
        case Syntax::Backtick::kNone:
          break;
        case Syntax::Backtick::kRaw:
          return {Lex::kLiteral, SkipQuoted(s, i, false, true)};
        case Syntax::Backtick::kTemplate:
          return {Lex::kLiteral, SkipTemplate(s, i, syn)};
        case Syntax::Backtick::kEscaped:
          return {Lex::kLiteral, SkipQuoted(s, i, true, true)};
      }
      break;
    case 'r':
    case 'b':
    case 'c':
      if (syn.raw_strings) {
        const size_t e = SkipRawString(s, i);
        if (e != npos) return {Lex::kLiteral, e};
      }
      break;
    case '@':
      if (syn.verbatim_strings && (At(s, i, "@\"") || At(s, i, "@$\""))) {
        return {Lex::kLiteral, SkipVerbatim(s, At(s, i, "@$") ? i + 1 : i)};
      }
      break;
    case '<':
      if (syn.heredocs && At(s, i, "<<<")) {
        const size_t e = SkipHeredoc(s, i);
        if (e != npos) return {Lex::kLiteral, e};
      }
      break;
    case '?':
      if (syn.close_tag && At(s, i, "?>")) return {Lex::kPage, SkipPage(s, i)};
      break;
    case '\\':
      if (syn.line_joins && (At(s, i, "\\\n") || At(s, i, "\\\r\n"))) {
        return {Lex::kJoin, i + (s[i + 1] == '\n' ? 2 : 3)};
      }
      break;
    default:
      break;
  }
  return {Lex::kCode, i + 1};
}

// The end of the run of plain code from i (i + 1 at least): bytes of a name, or blanks (spaces and
// tabs), never mixed. Where raw strings are written, "r", "b" and "c", which may open one, are no
// part of a run.
size_t PlainRunEnd(std::string_view s, size_t i, const Syntax& syn) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto name = [&](size_t k) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if (syn.raw_strings && (c == 'r' || c == 'b' || c == 'c')) return false;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
  };
  size_t j = i + 1;
  if (blank(s[i])) {
    while (j < s.size() && blank(s[j])) ++j;
  } else if (name(i)) {
    while (j < s.size() && name(j)) ++j;
  }
  return j;
}

// The one walk over code: from i, comments and literals stepped over whole, the bracket depth
// kept. visit(kind, begin, end, depth) sees each piece (depth as it stands before the piece) and
// at last the end of the text (kind kEnd); it answers npos to go on, or the walk's result.
//
// A run of plain code (letters, digits and the like, or of blanks) is one piece: every visitor
// asks only what the piece's first byte is, and none of these bytes opens a comment, a literal or
// a bracket; a letter that may open a raw string ends the run before it.
template <class Visit>
size_t Walk(std::string_view s, size_t i, const Syntax& syn, Visit&& visit) {
  int depth = 0;
  while (i < s.size()) {
    Lexeme lx = NextLexeme(s, i, syn);
    if (lx.kind == Lex::kCode) lx.end = PlainRunEnd(s, i, syn);
    const size_t r = visit(lx.kind, i, lx.end, depth);
    if (r != npos) return r;
    if (lx.kind == Lex::kCode) {
      if (IsOpenBracket(s[i])) ++depth;
      if (IsCloseBracket(s[i]) && depth > 0) --depth;
    }
    i = lx.end;
  }
  return visit(Lex::kEnd, s.size(), s.size(), depth);
}

// The bracket at i ("(", "[" or "{") closed: the offset after its partner, or npos.
size_t SkipBalanced(std::string_view s, size_t i, const Syntax& syn) {
  return Walk(s, i, syn, [&](Lex kind, size_t b, size_t, int depth) {
    if (kind == Lex::kCode && IsCloseBracket(s[b]) && depth == 1) return b + 1;
    return npos;
  });
}

// How a statement ends, at bracket depth 0.
struct StatementRule {
  bool newline = false;  // at a line break (not taken); else the text's end leaves it unended
  bool brace = false;    // at a "{" (taken): PHP's braced namespace and declare blocks
};

// A statement from i up to its end: a ";" at depth 0 (taken), PHP's "?>" (not taken), or what
// the rule adds. npos when the text ends first and a line break does not end it. `code_end`, when
// given, is set after the statement's last code or literal (before comments and white space).
size_t StatementEnd(std::string_view s, size_t i, const Syntax& syn, StatementRule rule, size_t* code_end = nullptr) {
  size_t last = i;
  const size_t end = Walk(s, i, syn, [&](Lex kind, size_t b, size_t e, int depth) {
    if (kind == Lex::kEnd) return rule.newline ? s.size() : npos;
    if (kind == Lex::kPage) return b;
    if (kind == Lex::kLiteral || (kind == Lex::kCode && !IsSpaceByte(s[b]))) last = e;
    if (kind != Lex::kCode || depth != 0) return npos;
    const char c = s[b];
    if (c == ';') return b + 1;
    if (c == '\n' && rule.newline) return b;
    if (c == '{' && rule.brace) return b + 1;
    return npos;
  });
  if (code_end != nullptr) *code_end = last;
  return end;
}

// White space and comments from i; with `cross_lines` false it stops at a line break and before a
// comment that spans one.
size_t SkipSpaceAndComments(std::string_view s, size_t i, const Syntax& syn, bool cross_lines) {
  while (i < s.size()) {
    if (IsHSpace(s[i]) || (cross_lines && s[i] == '\n')) {
      ++i;
      continue;
    }
    const Lexeme lx = NextLexeme(s, i, syn);
    if (lx.kind != Lex::kComment) break;
    if (!cross_lines && s.substr(i, lx.end - i).find('\n') != npos) return i;
    i = lx.end;
  }
  return i;
}

// ---- JavaScript / TypeScript ----

// After a module specifier ending at i: import attributes ("with { ... }" / "assert { ... }")
// and a ";" on the same line belong to the statement.
size_t JsStatementTail(std::string_view s, size_t i) {
  size_t j = SkipSpaceAndComments(s, i, kJsSyntax, true);
  if (WordAt(s, j, "with") || WordAt(s, j, "assert")) {
    const size_t open = SkipSpaceAndComments(s, j + (s[j] == 'w' ? 4 : 6), kJsSyntax, true);
    if (open < s.size() && s[open] == '{') {
      const size_t close = SkipBalanced(s, open, kJsSyntax);
      if (close != npos) i = close;
    }
  }
  j = SkipSpaceAndComments(s, i, kJsSyntax, false);
  if (j < s.size() && s[j] == ';') return j + 1;
  return i;
}

// An import declaration whose keyword starts at i: its end, or npos when it is not one (an
// "import(" call, "import.meta") or never ends.
size_t JsImportEnd(std::string_view s, size_t i) {
  const size_t next = SkipSpaceAndComments(s, i + 6, kJsSyntax, true);
  if (next < s.size() && (s[next] == '(' || s[next] == '.')) return npos;
  bool equals_form = false;  // TypeScript's `import x = require("y")` / `import x = N.y`
  return Walk(s, i + 6, kJsSyntax, [&](Lex kind, size_t b, size_t e, int depth) {
    if (kind == Lex::kEnd) return equals_form ? s.size() : npos;
    if (depth != 0) return npos;
    // The module specifier ends the statement.
    if (kind == Lex::kLiteral) return equals_form ? npos : JsStatementTail(s, e);
    if (kind != Lex::kCode) return npos;
    const char c = s[b];
    if (c == '\n' && equals_form) return b;
    if (c == ';') return b + 1;
    if (c == '=') equals_form = true;
    return npos;
  });
}

// A re-export ("export { a } from "m"", "export * from "m"", "export * as ns from "m"", with
// "type" in TypeScript) whose keyword starts at i: its end, or npos for any other export.
size_t JsReexportEnd(std::string_view s, size_t i) {
  const Syntax& syn = kJsSyntax;
  size_t j = SkipSpaceAndComments(s, i + 6, syn, true);
  if (WordAt(s, j, "type")) j = SkipSpaceAndComments(s, j + 4, syn, true);
  if (j >= s.size()) return npos;
  if (s[j] == '{') {
    j = SkipBalanced(s, j, syn);
    if (j == npos) return npos;
  } else if (s[j] == '*') {
    j = SkipSpaceAndComments(s, j + 1, syn, true);
    if (WordAt(s, j, "as")) {
      j = SkipSpaceAndComments(s, j + 2, syn, true);
      if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        j = SkipQuoted(s, j, true, false);
      } else {
        j = SkipIdent(s, j);
      }
    }
  } else {
    return npos;
  }
  j = SkipSpaceAndComments(s, j, syn, true);
  if (!WordAt(s, j, "from")) return npos;
  j = SkipSpaceAndComments(s, j + 4, syn, true);
  if (j >= s.size() || (s[j] != '"' && s[j] != '\'')) return npos;
  return JsStatementTail(s, SkipQuoted(s, j, true, false));
}

// A directive ("use strict", 'use client', any quoted string alone as a statement) at i: its
// end, or npos when the string is the start of an expression.
size_t JsDirectiveEnd(std::string_view s, size_t i) {
  size_t j = SkipQuoted(s, i, true, false);
  const size_t after = SkipSpaceAndComments(s, j, kJsSyntax, false);
  if (after < s.size() && s[after] == ';') return after + 1;
  if (after >= s.size() || s[after] == '\n') return j;
  return npos;
}

std::vector<Unit> ScanJs(std::string_view s, size_t expected) {
  std::vector<Unit> units;
  units.reserve(expected);
  size_t i = SkipBom(s);
  if (At(s, i, "#!")) {
    units.push_back({Kind::kPreamble, i, LineEnd(s, i)});
    i = LineEnd(s, i);
  }
  bool prologue = true;
  while (true) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    if (i >= s.size()) break;
    const Lexeme lx = NextLexeme(s, i, kJsSyntax);
    if (lx.kind == Lex::kComment) {
      units.push_back({Kind::kComment, i, lx.end});
      i = lx.end;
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
  return StatementEnd(s, i, kPythonSyntax, {.newline = true});
}

// Whether the statement from i to end is the module docstring: string literals alone, which
// Python joins when they stand side by side, also inside parentheses and over lines.
bool IsPyDocstring(std::string_view s, size_t i, size_t end) {
  bool any = false;
  size_t j = i;
  while (j < end) {
    const char c = s[j];
    if (IsSpaceByte(c) || c == '(' || c == ')' || c == ';') {
      ++j;
      continue;
    }
    const Lexeme lx = NextLexeme(s, j, kPythonSyntax);
    if (lx.kind == Lex::kComment || lx.kind == Lex::kJoin) {
      j = lx.end;
      continue;
    }
    const size_t q = PyStringQuoteAt(s, j);
    if (q == npos) return false;
    j = NextLexeme(s, q, kPythonSyntax).end;
    any = true;
  }
  return any;
}

std::vector<Unit> ScanPython(std::string_view s, size_t expected) {
  std::vector<Unit> units;
  units.reserve(expected);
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

// Reads the import specs of a declaration between from and to ("name "path"" or ""path"", one
// per line or ";").
void CollectGoSpecs(std::string_view s, size_t from, size_t to, const goSpecSink& out) {
  std::string_view name;
  size_t j = from;
  while (j < to) {
    const char c = s[j];
    const Lexeme lx = NextLexeme(s, j, kGoSyntax);
    if (lx.kind == Lex::kComment) {
      j = lx.end;
      continue;
    }
    if (c == '"' || c == '`') {
      const std::string_view lit = s.substr(j, lx.end - j);
      out(name, lit.size() < 2 ? lit : lit.substr(1, lit.size() - 2));
      name = {};
      j = lx.end;
      continue;
    }
    if (c == '\n' || c == ';') name = {};
    if (c == '.' || c == '_' || IsIdentByte(static_cast<unsigned char>(c))) {
      size_t k = j + 1;
      while (c != '.' && k < to && IsIdentByte(static_cast<unsigned char>(s[k]))) ++k;
      name = s.substr(j, k - j);
      j = k;
      continue;
    }
    ++j;
  }
}

// After a Go declaration ending at i, a ";" on the same line belongs to it.
size_t GoTail(std::string_view s, size_t i) {
  const size_t j = SkipSpaceAndComments(s, i, kGoSyntax, false);
  return j < s.size() && s[j] == ';' ? j + 1 : i;
}

std::vector<Unit> ScanGo(std::string_view s, const goSpecSink* specs, size_t expected) {
  std::vector<Unit> units;
  units.reserve(expected);
  size_t i = SkipBom(s);
  while (true) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    if (i >= s.size()) break;
    const Lexeme lx = NextLexeme(s, i, kGoSyntax);
    if (lx.kind == Lex::kComment) {
      units.push_back({Kind::kComment, i, lx.end});
      i = lx.end;
      continue;
    }
    if (WordAt(s, i, "package")) {
      const size_t e = GoTail(s, SkipIdent(s, SkipHSpace(s, i + 7)));
      units.push_back({Kind::kPreamble, i, e});
      i = e;
      continue;
    }
    if (WordAt(s, i, "import")) {
      const size_t j = SkipSpaceAndComments(s, i + 6, kGoSyntax, true);
      if (j < s.size() && s[j] == '(') {
        const size_t close = SkipBalanced(s, j, kGoSyntax);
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
      }
      // import [name] "path"
      size_t k = j;
      if (k < s.size() && (s[k] == '.' || s[k] == '_' || IsIdentByte(static_cast<unsigned char>(s[k])))) {
        k = SkipHSpace(s, SkipIdent(s, k + 1));
      }
      if (k < s.size() && (s[k] == '"' || s[k] == '`')) {
        const size_t e = NextLexeme(s, k, kGoSyntax).end;
        if (specs != nullptr) CollectGoSpecs(s, j, e, *specs);
        units.push_back({Kind::kImport, i, GoTail(s, e)});
        i = units.back().end;
        continue;
      }
    }
    units.push_back({Kind::kCode, i, s.size()});
    break;
  }
  return units;
}

// ---- Everything else: C-like languages, Rust, Java/Kotlin, C#, PHP, shell ----

enum class Family { kCLike, kJvm, kCSharp, kRust, kPhp };

Family FamilyFor(std::string_view path, std::string_view s, size_t start) {
  const std::string ext = importPathExt(path);
  if (ext == "rs") return Family::kRust;
  if (ext == "php" || ext == "phtml" || ext == "inc" || At(s, start, "<?php") || At(s, start, "<?=")) {
    return Family::kPhp;
  }
  if (ext == "cs") return Family::kCSharp;
  if (ext == "java" || ext == "kt" || ext == "kts" || ext == "scala" || ext == "groovy" || ext == "swift") {
    return Family::kJvm;
  }
  return Family::kCLike;
}

const Syntax& SyntaxOf(Family f) {
  switch (f) {
    case Family::kRust:
      return kRustSyntax;
    case Family::kPhp:
      return kPhpSyntax;
    case Family::kCSharp:
      return kCSharpSyntax;
    case Family::kJvm:
      return kJvmSyntax;
    case Family::kCLike:
      break;
  }
  return kCLikeSyntax;
}

// The syntax table for a path, whatever its placement rule.
const Syntax& SyntaxForPath(std::string_view path) {
  switch (importLanguageForPath(path)) {
    case importLangGo:
      return kGoSyntax;
    case importLangJSTS:
      return kJsSyntax;
    case importLangPython:
      return kPythonSyntax;
    case importLangUnknown:
      break;
  }
  return SyntaxOf(FamilyFor(path, {}, 0));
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
bool IsRustImportItem(std::string_view s, size_t i) {
  if (WordAt(s, i, "pub")) {
    i = SkipHSpace(s, i + 3);
    if (i < s.size() && s[i] == '(') {
      i = SkipBalanced(s, i, kRustSyntax);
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

// The PHP namespace declaration ("namespace A;" or "namespace A {") that holds offset `near`:
// the last one at the top level that starts before it, or npos when none does. The walk from
// `from` reads only as far as `near`.
size_t PhpNamespaceBefore(std::string_view s, size_t from, size_t near) {
  // With the word at most once before near, no namespace but the file's first can hold near, and
  // the first is where the block goes without a position too: the walk, which reads every
  // lexeme up to near, is for files of several namespaces.
  const std::string_view before = s.substr(0, std::min(near, s.size()));
  const size_t first = before.find("namespace", from);
  if (first == npos || before.find("namespace", first + 9) == npos) return npos;
  constexpr size_t kNone = npos - 1;  // the walk's answer when no namespace starts before near
  size_t found = kNone;
  bool statement_start = true;
  const size_t r = Walk(s, from, kPhpSyntax, [&](Lex kind, size_t b, size_t, int depth) {
    if (kind == Lex::kEnd || b >= near) return found;
    if (kind == Lex::kPage) {
      statement_start = true;
    } else if (kind == Lex::kLiteral) {
      statement_start = false;
    } else if (kind == Lex::kCode && !IsSpaceByte(s[b])) {
      // "namespace\f()" calls a function relative to the current namespace.
      if (statement_start && depth == 0 && WordAt(s, b, "namespace") &&
          !At(s, SkipSpaceAndComments(s, b + 9, kPhpSyntax, true), "\\")) {
        found = b;
      }
      statement_start = s[b] == ';' || s[b] == '{' || s[b] == '}';
    }
    return npos;
  });
  return r == kNone ? npos : r;
}

// The offsets of the top-level PHP namespace declarations from `from` on, in file order.
std::vector<size_t> PhpNamespaceStarts(std::string_view s, size_t from) {
  std::vector<size_t> starts;
  bool statement_start = true;
  Walk(s, from, kPhpSyntax, [&](Lex kind, size_t b, size_t, int depth) {
    if (kind == Lex::kEnd) return s.size();
    if (kind == Lex::kPage) {
      statement_start = true;
    } else if (kind == Lex::kLiteral) {
      statement_start = false;
    } else if (kind == Lex::kCode && !IsSpaceByte(s[b])) {
      if (statement_start && depth == 0 && WordAt(s, b, "namespace") &&
          !At(s, SkipSpaceAndComments(s, b + 9, kPhpSyntax, true), "\\")) {
        starts.push_back(b);
      }
      statement_start = s[b] == ';' || s[b] == '{' || s[b] == '}';
    }
    return npos;
  });
  return starts;
}

bool IsUseDirectiveLine(std::string_view t) {
  return t == "\"use client\"" || t == "\"use strict\"" || t == "\"use client\";" || t == "\"use strict\";";
}

// The units in file order, with attributes and item doc comments (and comments among them) held
// back until the item after them says what they are: part of a preamble statement or an import,
// or, before code, where the code begins.
class UnitList {
 public:
  explicit UnitList(size_t expected) { units_.reserve(expected); }

  void Add(Unit u) {
    if (u.kind == Kind::kAttached || (u.kind == Kind::kComment && !held_.empty())) {
      held_.push_back(u);
      return;
    }
    if (u.kind != Kind::kComment && !held_.empty()) {
      if (u.kind == Kind::kCode) {
        u.begin = held_.front().begin;
      } else {
        for (Unit& h : held_) {
          if (h.kind == Kind::kAttached) h.kind = u.kind;
          units_.push_back(h);
        }
      }
      held_.clear();
    }
    units_.push_back(u);
  }
  void Add(Kind kind, size_t b, size_t e) { Add(Unit{kind, b, e}); }

  // Attributes with no item after them: the text ends, so they are code.
  std::vector<Unit> Finish(size_t text_end) && {
    if (!held_.empty()) units_.push_back({Kind::kCode, held_.front().begin, text_end});
    return std::move(units_);
  }

 private:
  std::vector<Unit> units_;
  std::vector<Unit> held_;
};

// A statement that starts at i in the family's own rule: its kind and end (npos: code).
struct Statement {
  Kind kind = Kind::kCode;
  size_t end = npos;
  size_t code_end = npos;  // after its last code, before comments and white space
};

Statement ClassifyStatement(std::string_view s, size_t i, Family f) {
  const Syntax& syn = SyntaxOf(f);
  const auto ended = [&](Kind kind, StatementRule rule) {
    Statement st{kind};
    st.end = StatementEnd(s, i, syn, rule, &st.code_end);
    return st;
  };
  switch (f) {
    case Family::kPhp:
      if (WordAt(s, i, "namespace") || WordAt(s, i, "declare")) return ended(Kind::kPreamble, {.brace = true});
      if (WordAt(s, i, "use")) return ended(Kind::kImport, {});
      return {};
    case Family::kRust:
      if (WordAt(s, i, "use") || IsRustImportItem(s, i)) return ended(Kind::kImport, {});
      return {};
    case Family::kCSharp:
      // Extern aliases come before every using directive.
      if (WordAt(s, i, "extern") && WordAt(s, SkipHSpace(s, i + 6), "alias")) return ended(Kind::kPreamble, {});
      if (IsUsingDirective(s, i)) return ended(Kind::kImport, {});
      return {};
    case Family::kJvm:
      if (WordAt(s, i, "package")) return ended(Kind::kPreamble, {.newline = true});
      if (WordAt(s, i, "import")) return ended(Kind::kImport, {.newline = true});
      return {};
    case Family::kCLike:
      break;
  }
  // Files of no known family: the shapes of the common languages, read with C's syntax.
  const std::string_view line = text::TrimSpace(s.substr(i, LineEnd(s, i) - i));
  if (WordAt(s, i, "package")) return ended(Kind::kPreamble, {.newline = true});
  if (WordAt(s, i, "import") && !At(s, i, "import(") && !At(s, i, "import.")) {
    return ended(Kind::kImport, {.newline = true});
  }
  if (WordAt(s, i, "use") || IsUsingDirective(s, i)) return ended(Kind::kImport, {});
  if (WordAt(s, i, "export")) {
    const size_t e = JsReexportEnd(s, i);
    return e == npos ? Statement{} : Statement{Kind::kImport, e};
  }
  if (WordAt(s, i, "from") && line.find(" import") != npos) return ended(Kind::kImport, {.newline = true});
  if (IsUseDirectiveLine(line)) return {Kind::kPreamble, i + line.size()};
  return {};
}

std::vector<Unit> ScanGeneric(std::string_view s, std::string_view path, size_t near, size_t expected) {
  UnitList units(expected);
  size_t i = SkipBom(s);
  if (At(s, i, "#!") && !At(s, i, "#![")) {
    units.Add(Kind::kPreamble, i, LineEnd(s, i));
    i = LineEnd(s, i);
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
  }
  const Family f = FamilyFor(path, s, i);
  const Syntax& syn = SyntaxOf(f);
  const bool php = f == Family::kPhp;
  const bool rust = f == Family::kRust;
  if (php) {
    // Text before the first "<?php" is page output (HTML, a template): statements start after
    // the tag. A file whose code opens only with "<?=" has no place for a statement.
    const size_t open = PhpOpenTag(s, i);
    if (open != npos) {
      units.Add(Kind::kPreamble, i, open + 5);
      i = open + 5;
    } else if (At(s, i, "<?=")) {
      units.Add(Kind::kPreamble, i, i + 3);
      i += 3;
    }
    // With several namespaces in the file, the block goes into the one that holds the change.
    if (near != npos) {
      const size_t ns = PhpNamespaceBefore(s, i, near);
      if (ns != npos) i = ns;
    }
  }
  while (true) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    if (i >= s.size()) break;
    const Lexeme lx = NextLexeme(s, i, syn);
    if (lx.kind == Lex::kComment) {
      Kind k = Kind::kComment;
      if (rust && At(s, i, "//!")) k = Kind::kPreamble;
      if (rust && At(s, i, "///") && !At(s, i, "////")) k = Kind::kAttached;
      if (At(s, i, "/*!")) k = Kind::kPreamble;
      if (At(s, i, "/**") && !At(s, i, "/**/")) k = Kind::kAttached;
      Unit u{k, i, lx.end};
      u.lineComment = s[i] == '#' || At(s, i, "//");
      units.Add(u);
      i = lx.end;
      continue;
    }
    if (At(s, i, "#![") || At(s, i, "#[")) {
      const size_t open = i + (s[i + 1] == '!' ? 2 : 1);
      const size_t e = SkipBalanced(s, open, syn);
      if (e == npos) {
        units.Add(Kind::kCode, i, s.size());
        break;
      }
      units.Add(s[i + 1] == '!' ? Kind::kPreamble : Kind::kAttached, i, e);
      i = e;
      continue;
    }
    if (s[i] == '#') {
      // A C preprocessor line (continued by a final backslash), or a shell comment.
      size_t e = LineEnd(s, i);
      while (e < s.size() && e > i && (s[e - 1] == '\\' || (s[e - 1] == '\r' && s[e - 2] == '\\'))) {
        e = LineEnd(s, e + 1);
      }
      units.Add(Kind::kPreamble, i, e);
      i = e;
      continue;
    }
    if (s[i] == '@' && i + 1 < s.size() && IsIdentByte(static_cast<unsigned char>(s[i + 1]))) {
      // An annotation: a dotted name, then arguments in parentheses when they follow.
      size_t j = i + 1;
      while (j < s.size() && (IsIdentByte(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      const bool file_level = s.substr(i, j - i) == "@file" && At(s, SkipHSpace(s, j), ":");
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
      units.Add(file_level ? Kind::kPreamble : Kind::kAttached, i, j);
      i = j;
      continue;
    }
    if (s[i] == '[') {
      // A C# attribute.
      const size_t e = SkipBalanced(s, i, syn);
      if (e == npos) {
        units.Add(Kind::kCode, i, s.size());
        break;
      }
      units.Add(Kind::kAttached, i, e);
      i = e;
      continue;
    }
    const Statement st = ClassifyStatement(s, i, f);
    if (st.kind == Kind::kCode || st.end == npos) {
      units.Add(Kind::kCode, i, s.size());
      break;
    }
    Unit u{st.kind, i, st.end};
    if (php && At(s, st.end, "?>")) {
      // "?>" ended the statement in place of its ";": the block after it brings one.
      u.end = st.code_end;
      u.open = true;
    }
    units.Add(u);
    i = st.end;
  }
  return std::move(units).Finish(s.size());
}

// ---- From units to a place ----

// Line numbers of offsets in one text, from its line starts counted once. The scanners ask in
// text order, so a lookup first steps on from the line of the last one and searches only when
// that is far.
class LineIndex {
 public:
  LineIndex(std::string_view s, const std::vector<std::string_view>& lines) : base_(s.data()), lines_(lines) {}
  int64_t LineOf(size_t off) const {
    if (off >= Start(hint_)) {
      for (int step = 0; step < 4; ++step) {
        if (hint_ + 1 == lines_.size() || off < Start(hint_ + 1)) return static_cast<int64_t>(hint_);
        ++hint_;
      }
    }
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), off,
                                     [&](size_t o, std::string_view line) { return o < Offset(line); });
    hint_ = static_cast<size_t>(it - lines_.begin()) - 1;
    return static_cast<int64_t>(hint_);
  }
  size_t LineStart(int64_t line) const { return Start(static_cast<size_t>(line)); }
  int64_t LineCount() const { return static_cast<int64_t>(lines_.size()); }

 private:
  size_t Offset(std::string_view line) const { return static_cast<size_t>(line.data() - base_); }
  size_t Start(size_t line) const { return Offset(lines_[line]); }

  const char* base_;
  const std::vector<std::string_view>& lines_;  // never empty: a text has at least one line
  mutable size_t hint_ = 0;                     // the line of the last lookup
};

class Place {
 public:
  Place(std::string_view s, const LineIndex& index, const std::vector<Unit>& units)
      : s_(s), index_(index), units_(units) {}

  // Before unit k: column 0 of its line when it starts the line and nothing above reaches into
  // that line, else right before it, inside the line (on a line of its own after a line comment
  // that "?>" ended). After a statement that "?>" ended, the block brings the ";" it lacks.
  importSite Before(size_t k) const {
    if (k > 0 && units_[k - 1].open) {
      importSite site = Within(units_[k - 1].end, true);
      site.semicolonBefore = true;
      return site;
    }
    const size_t b = units_[k].begin;
    const size_t line_start = LineStartOf(b);
    const bool starts_line = StartsLine(b);
    bool reached = false;
    for (size_t j = 0; j < k; ++j) reached = reached || units_[j].end > line_start;
    if (starts_line && !reached) return AtLine(LineOf(b));
    const bool after_line_comment = k > 0 && units_[k - 1].lineComment && units_[k - 1].end > line_start;
    return Within(b, after_line_comment);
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

  importSite End() const { return AtLine(index_.LineCount()); }

  int64_t LineOf(size_t off) const { return index_.LineOf(off); }
  size_t LineStartOf(size_t off) const { return index_.LineStart(LineOf(off)); }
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
    site.within = textPos{site.line, text::LineUTF16Len(s_.substr(ls, off - ls))};
    site.breakBefore = break_before;
    site.midLine = true;
    return site;
  }

 private:
  importSite AtLine(int64_t line) const {
    importSite site;
    site.line = std::min(line, index_.LineCount());
    return site;
  }

  std::string_view s_;
  const LineIndex& index_;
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
  int64_t last_line = place.LineOf(units[last].end);
  for (size_t k = first + 1; k < units.size(); ++k) {
    const int64_t line = place.LineOf(units[k].begin);
    if (units[k].kind == Kind::kComment && line == last_line) continue;  // a trailing comment
    if (units[k].kind == Kind::kImport && (line == last_line || (line == last_line + 1 && place.StartsLine(units[k].begin)))) {
      last = k;
      last_line = place.LineOf(units[last].end);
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

importSite findImportSite(std::string_view file_text, const std::vector<std::string_view>& lines,
                          std::string_view path, size_t near) {
  const std::string_view s = file_text;
  const LineIndex index(s, lines);
  importSite site;
  switch (importLanguageForPath(path)) {
    case importLangGo: {
      const std::vector<Unit> units = ScanGo(s, nullptr, lines.size() + 1);
      site = GoSite(s, units, Place(s, index, units));
      break;
    }
    case importLangJSTS: {
      const std::vector<Unit> units = ScanJs(s, lines.size() + 1);
      site = JsSite(units, Place(s, index, units));
      break;
    }
    case importLangPython: {
      const std::vector<Unit> units = ScanPython(s, lines.size() + 1);
      site = BeforeFirstCode(units, Place(s, index, units));
      break;
    }
    case importLangUnknown: {
      const std::vector<Unit> units = ScanGeneric(s, path, near, lines.size() + 1);
      site = BeforeFirstCode(units, Place(s, index, units));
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

bool isPythonFutureImport(std::string_view statement) {
  const std::string_view t = text::TrimSpace(statement);
  if (!WordAt(t, 0, "from")) return false;
  size_t i = 4;
  while (i < t.size() && (IsSpaceByte(t[i]) || t[i] == '\\')) ++i;
  return WordAt(t, i, "__future__");
}

importSite findPythonFutureSite(std::string_view file_text, const std::vector<std::string_view>& lines) {
  const std::string_view s = file_text;
  const LineIndex index(s, lines);
  const std::vector<Unit> units = ScanPython(s, lines.size() + 1);
  const Place place(s, index, units);
  // After the docstring and the future imports that follow it (comments may stand between), else
  // before the first statement; comments above that statement stay above the block.
  size_t last = npos;
  size_t first_other = npos;
  for (size_t k = 0; k < units.size(); ++k) {
    const Unit& u = units[k];
    if (u.kind == Kind::kComment) continue;
    if (u.kind == Kind::kPreamble || (u.kind == Kind::kImport && isPythonFutureImport(s.substr(u.begin, u.end - u.begin)))) {
      last = k;
      continue;
    }
    first_other = k;
    break;
  }
  importSite site = last != npos ? place.After(last) : first_other != npos ? place.Before(first_other) : place.End();
  // A statement on the docstring's line: the block goes right before it, which then starts a line
  // (after a ";" a line break would leave it indented).
  if (last != npos && site.within && first_other != npos) site = place.Before(first_other);
  if (!site.within && site.line == 0 && SkipBom(s) == 3) {
    site.within = textPos{0, 1};
    site.breakBefore = false;
  }
  return site;
}

std::string_view phpNamespaceScope(std::string_view file_text, size_t near) {
  const std::string_view s = file_text;
  const size_t first = s.find("namespace");
  if (near == npos || first == npos || s.find("namespace", first + 9) == npos) return s;
  const std::vector<size_t> starts = PhpNamespaceStarts(s, imports::mustStayFirstEnd(s));
  if (starts.size() < 2) return s;
  size_t k = 0;
  while (near != npos && k + 1 < starts.size() && starts[k + 1] < near) ++k;
  // The first namespace's block may go above its declaration (after code PHP would refuse there).
  const size_t begin = k == 0 ? 0 : starts[k];
  const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
  return s.substr(begin, end - begin);
}

importSite findImportSite(std::string_view file_text, std::string_view path) {
  return findImportSite(file_text, text::SplitFileLines(file_text), path, npos);
}

std::vector<goImportSpec> goImportSpecsOf(std::string_view file_text) {
  std::vector<goImportSpec> specs;
  forEachGoImportSpec(file_text, [&](std::string_view name, std::string_view path) {
    specs.push_back({std::string(name), std::string(path)});
  });
  return specs;
}

void forEachGoImportSpec(std::string_view file_text, const goSpecSink& fn) { ScanGo(file_text, &fn, 0); }

size_t jsReexportEndForLine(std::string_view line) {
  const std::string_view t = text::TrimSpace(line);
  if (!WordAt(t, 0, "export")) return npos;
  return JsReexportEnd(t, 0);
}

size_t importStatementLineCount(std::string_view text_from_line, std::string_view path) {
  // The statement runs to the first line break outside brackets, comments and literals that no
  // final backslash continues. 0 when brackets are still open where the text ends.
  const std::string_view s = text_from_line;
  const Syntax& syn = SyntaxForPath(path);
  bool unclosed = false;
  const size_t end = Walk(s, 0, syn, [&](Lex kind, size_t b, size_t, int depth) {
    if (kind == Lex::kEnd) {
      unclosed = depth > 0;
      return s.size();
    }
    if (kind != Lex::kCode || depth > 0 || s[b] != '\n') return npos;
    const std::string_view before = s.substr(0, b);
    return before.ends_with('\\') || before.ends_with("\\\r") ? npos : b;
  });
  if (unclosed) return 0;
  return static_cast<size_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(end), '\n')) + 1;
}

namespace {

// After the units from the first that must precede every statement (a docstring, a future import,
// a package clause, an inner attribute, a directive), comments among them skipped: the end of the
// last, moved to the end of its line when only comments follow it there, else to what follows it
// (which then starts a line of its own). 0 when there is none.
size_t AfterLeadingUnits(std::string_view s, const std::vector<Unit>& units,
                         const std::function<bool(const Unit&)>& stays_first) {
  size_t last = npos;
  for (size_t k = 0; k < units.size(); ++k) {
    if (units[k].kind == Kind::kComment) continue;
    if (!stays_first(units[k])) break;
    last = k;
  }
  if (last == npos) return 0;
  const size_t e = units[last].end;
  const size_t le = LineEnd(s, e);
  for (size_t k = last + 1; k < units.size() && units[k].begin < le; ++k) {
    if (units[k].kind != Kind::kComment || units[k].end > le) return SkipHSpace(s, e);
  }
  return text::IsBlank(s.substr(e, le - e)) ? e : le;
}

}  // namespace

}  // namespace imports::internal

namespace imports {

namespace {

// The end of a Python encoding declaration, 0 when the file has none. Python reads one only on
// the file's first two lines, on the second only after a first that holds no code (the `#!` line,
// a comment or nothing); other languages give such a comment no meaning.
size_t PythonCodingLineEnd(std::string_view s) {
  using namespace internal;
  size_t i = SkipBom(s);
  if (At(s, i, "#!")) i = LineEnd(s, i);
  const auto declares_coding = [&](size_t at) {
    const std::string_view comment = text::TrimSpace(s.substr(at, LineEnd(s, at) - at));
    return comment.starts_with('#') && !comment.starts_with("#!") &&
           (comment.find("coding:") != npos || comment.find("coding=") != npos);
  };
  const size_t next = i > 0 && i < s.size() && s[i] == '\n' ? i + 1 : i;
  if (declares_coding(next)) return LineEnd(s, next);
  if (next == SkipBom(s) && LineEnd(s, next) < s.size()) {
    const std::string_view first = text::TrimSpace(s.substr(next, LineEnd(s, next) - next));
    if ((first.empty() || first.starts_with('#')) && declares_coding(LineEnd(s, next) + 1)) {
      return LineEnd(s, LineEnd(s, next) + 1);
    }
  }
  return 0;
}

}  // namespace

size_t createBeginningEnd(std::string_view file_text, std::string_view path) {
  using namespace internal;
  const std::string_view s = file_text;
  size_t lead = 0;
  switch (importLanguageForPath(path)) {
    case importLangPython:
      // Code above the docstring turns it into a plain string; above a future import it fails.
      lead = AfterLeadingUnits(s, ScanPython(s, 0), [&](const Unit& u) {
        return u.kind == Kind::kPreamble ||
               (u.kind == Kind::kImport && isPythonFutureImport(s.substr(u.begin, u.end - u.begin)));
      });
      lead = std::max(lead, PythonCodingLineEnd(s));
      break;
    case importLangJSTS:
      // A directive counts only in the prologue: code above "use strict" turns strict mode off.
      lead = AfterLeadingUnits(s, ScanJs(s, 0), [](const Unit& u) { return u.kind == Kind::kPreamble; });
      break;
    case importLangGo:
      // The package clause comes first (only comments, its doc comment and build lines, precede
      // it), and every import declaration before any other declaration.
      lead = AfterLeadingUnits(s, ScanGo(s, nullptr, 0),
                               [](const Unit& u) { return u.kind == Kind::kPreamble || u.kind == Kind::kImport; });
      break;
    case importLangUnknown:
      // Rust's inner attributes and inner doc comments precede every item.
      if (importPathExt(path) == "rs") {
        lead = AfterLeadingUnits(s, ScanGeneric(s, path, npos, 0),
                                 [](const Unit& u) { return u.kind == Kind::kPreamble; });
      }
      break;
  }
  return std::max(lead, mustStayFirstEnd(s));
}

size_t mustStayFirstEnd(std::string_view file_text) {
  using namespace internal;
  const std::string_view s = file_text;
  size_t i = SkipBom(s);
  if (At(s, i, "#!") && !At(s, i, "#![")) i = LineEnd(s, i);
  // PHP code opens with its tag at the start of the file (or right after the `#!` line): what
  // stands before it is page output.
  const size_t tag = i < s.size() && s[i] == '\n' ? i + 1 : i;
  if (PhpOpenTag(s, tag) != tag) return i;
  i = tag + 5;
  // strict_types must be the very first statement; any declare stays with it.
  for (size_t at = SkipSpaceAndComments(s, i, kPhpSyntax, true); WordAt(s, at, "declare");
       at = SkipSpaceAndComments(s, i, kPhpSyntax, true)) {
    const size_t e = StatementEnd(s, at, kPhpSyntax, {.brace = true});
    if (e == npos || (e > 0 && s[e - 1] == '{')) break;
    i = e;
  }
  return i;
}

}  // namespace imports
