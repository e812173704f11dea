// What an import statement imports, as its language reads it, so that an import the file holds is
// known in any of the spellings the language treats alike: quote style (JavaScript/TypeScript), a
// leading `\` and letter case (PHP), parentheses around the names (Python), braces around the
// names (Rust), the order of the names in one statement. Each statement is read into the names it
// binds; a statement whose names the file binds already adds nothing, and one that binds some new
// names is written again with only those.
//
// The readers take a statement as the model or the file writes it on one or a few lines; what
// they do not understand they leave alone (no names: the statement is compared as text only).
#include <algorithm>
#include <unordered_set>

#include "services/imports/internal.h"
#include "support/text/text.h"

namespace imports::internal {
namespace {

using text::HasPrefix;
using text::TrimSpace;

bool IsIdent(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

// The keyword `word` at the start of t, not followed by a character of a name.
bool StartsWord(std::string_view t, std::string_view word) {
  return HasPrefix(t, word) && (t.size() == word.size() || !IsIdent(t[word.size()]));
}

std::string_view AfterWord(std::string_view t, std::string_view word) { return TrimSpace(t.substr(word.size())); }

// Every run of white space made one space, outside quotes.
std::string Squeeze(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// The offset of the quote that closes the one at s[open] (a backslash escapes the byte after it),
// or the text's length when none does.
size_t ClosingQuote(std::string_view s, size_t open) {
  size_t j = open + 1;
  while (j < s.size() && s[j] != s[open]) j += s[j] == '\\' ? 2 : 1;
  return std::min(j, s.size());
}

// The statement without a trailing comment (after its ";" or, for Python, from a "#"), its
// trailing ";"s and the space around it. Quotes are respected; nullopt for text left after a ";".
std::optional<std::string_view> StatementBody(std::string_view s, importDialect d, bool* semicolon) {
  s = TrimSpace(s);
  *semicolon = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = ClosingQuote(s, i);
      continue;
    }
    if (d == importDialect::kPython && c == '#') return TrimSpace(s.substr(0, i));
    if (c == ';') {
      std::string_view rest = TrimSpace(s.substr(i + 1));
      while (HasPrefix(rest, ";")) rest = TrimSpace(rest.substr(1));
      if (!rest.empty() && !HasPrefix(rest, "//") && !HasPrefix(rest, "/*") &&
          !(d == importDialect::kPhp && HasPrefix(rest, "#"))) {
        return std::nullopt;
      }
      *semicolon = true;
      return TrimSpace(s.substr(0, i));
    }
    if (d != importDialect::kPython && c == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*')) {
      return std::nullopt;  // a comment inside the statement: left to the text comparison
    }
  }
  return s;
}

// The pieces of s between top-level commas (outside brackets and quotes), trimmed.
std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = ClosingQuote(s, i);
      continue;
    }
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(TrimSpace(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(TrimSpace(s.substr(start)));
  // A trailing comma leaves one empty piece at the end.
  if (out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

// "x as y": x and y (y empty without "as").
std::pair<std::string_view, std::string_view> SplitAs(std::string_view s) {
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if ((s[i] == ' ' || s[i] == '\t' || s[i] == '\n') && (s.substr(i + 1, 3) == "as " || s.substr(i + 1, 3) == "as\t" ||
                                                          s.substr(i + 1, 3) == "as\n")) {
      return {TrimSpace(s.substr(0, i)), TrimSpace(s.substr(i + 3))};
    }
  }
  return {TrimSpace(s), {}};
}

bool IsName(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), IsIdent);
}

// ---- PHP: use [function|const] A\B [as C], A\{B, C as D}; ----

std::string PhpNormal(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  while (HasPrefix(out, "\\")) out.erase(0, 1);
  return out;
}

bool ReadPhpItem(std::string_view clause, std::string_view kind, std::string_view prefix, importStatement& st) {
  std::string_view k = kind;
  if (StartsWord(clause, "function")) {
    k = "function";
    clause = AfterWord(clause, "function");
  } else if (StartsWord(clause, "const")) {
    k = "const";
    clause = AfterWord(clause, "const");
  }
  const auto [name, alias] = SplitAs(clause);
  std::string full = prefix.empty() ? PhpNormal(name) : PhpNormal(prefix) + "\\" + PhpNormal(name);
  if (full.empty() || full.back() == '\\' || (!alias.empty() && !IsName(alias))) return false;
  for (char c : full) {
    if (!IsIdent(c) && c != '\\') return false;
  }
  const size_t cut = full.rfind('\\');
  std::string bound(alias.empty() ? std::string_view(full).substr(cut == std::string::npos ? 0 : cut + 1) : alias);
  // Class and function names are read without regard to case; constants with it.
  const bool folded = k != "const";
  importedName n;
  n.key = std::string(k) + ":" + (folded ? text::ToLower(full) : full);
  n.binding = std::string(k) + ":" + (folded ? text::ToLower(bound) : bound);
  n.token = bound;
  n.spelled = (k == "class" ? std::string() : std::string(k) + " ") + full +
              (alias.empty() ? std::string() : " as " + std::string(alias));
  st.names.push_back(std::move(n));
  return true;
}

std::optional<importStatement> ReadPhp(std::string_view t) {
  if (!StartsWord(t, "use")) return std::nullopt;
  t = AfterWord(t, "use");
  std::string_view kind = "class";
  if (StartsWord(t, "function")) {
    kind = "function";
    t = AfterWord(t, "function");
  } else if (StartsWord(t, "const")) {
    kind = "const";
    t = AfterWord(t, "const");
  }
  importStatement st;
  for (std::string_view clause : SplitCommas(t)) {
    const size_t brace = clause.find('{');
    if (brace == std::string_view::npos) {
      if (!ReadPhpItem(clause, kind, {}, st)) return std::nullopt;
      continue;
    }
    if (!clause.ends_with('}')) return std::nullopt;
    std::string_view prefix = TrimSpace(clause.substr(0, brace));
    if (!prefix.ends_with('\\')) return std::nullopt;
    prefix.remove_suffix(1);
    for (std::string_view item : SplitCommas(clause.substr(brace + 1, clause.size() - brace - 2))) {
      if (!ReadPhpItem(item, kind, prefix, st)) return std::nullopt;
    }
  }
  return st;
}

// ---- JavaScript/TypeScript: import [type] d, {a, b as c} | * as ns from "m"; import "m"; ----

// `const r = require("m")` or `const { a, b: c } = require("m")` (also `let`, `var`): the names
// it binds, as an import of the module binds them.
std::optional<importStatement> ReadRequire(std::string_view t) {
  importStatement st;
  for (std::string_view word : {"const", "let", "var"}) {
    if (StartsWord(t, word)) st.declaration = std::string(word);
  }
  if (st.declaration.empty()) return std::nullopt;
  t = AfterWord(t, st.declaration);
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view pattern = TrimSpace(t.substr(0, eq));
  std::string_view call = TrimSpace(t.substr(eq + 1));
  if (!StartsWord(call, "require")) return std::nullopt;
  call = AfterWord(call, "require");
  if (!HasPrefix(call, "(") || !call.ends_with(')')) return std::nullopt;
  const std::string_view quoted = TrimSpace(call.substr(1, call.size() - 2));
  if (quoted.size() < 2 || (quoted[0] != '"' && quoted[0] != '\'') || quoted.back() != quoted[0]) return std::nullopt;
  const std::string_view module = quoted.substr(1, quoted.size() - 2);
  if (module.find_first_of("\"'\\\n") != std::string_view::npos) return std::nullopt;
  st.module = std::string(module);
  st.quote = quoted[0];
  const auto add = [&](std::string_view imported, std::string_view local, std::string spelled, char role) {
    importedName n;
    n.key = "js:" + st.module + "\n" + std::string(imported);
    n.binding = std::string(local);
    n.module = st.module;
    n.spelled = std::move(spelled);
    n.role = role;
    n.token = std::string(local);
    st.names.push_back(std::move(n));
  };
  if (IsName(pattern)) {
    add("require", pattern, std::string(pattern), 'r');
    return st;
  }
  if (!HasPrefix(pattern, "{") || !pattern.ends_with('}')) return std::nullopt;
  for (std::string_view item : SplitCommas(pattern.substr(1, pattern.size() - 2))) {
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    const std::string_view imported = TrimSpace(item.substr(0, colon));
    const std::string_view local = colon == std::string_view::npos ? imported : TrimSpace(item.substr(colon + 1));
    if (!IsName(imported) || !IsName(local)) return std::nullopt;
    add(imported, local, Squeeze(item), '{');
  }
  return st;
}

std::optional<importStatement> ReadJs(std::string_view t) {
  importStatement st;
  // A re-export binds no name in the file but one among its exports: its keys and bindings are
  // kept apart from the imports'.
  if (StartsWord(t, "export")) {
    st.reexport = true;
    t = AfterWord(t, "export");
  } else if (StartsWord(t, "import")) {
    t = AfterWord(t, "import");
  } else {
    return ReadRequire(t);
  }
  const std::string kind = st.reexport ? "jsx:" : "js:";
  const std::string bound_as = st.reexport ? "export " : "";
  if (StartsWord(t, "type") && !HasPrefix(AfterWord(t, "type"), "from") && !HasPrefix(AfterWord(t, "type"), ",")) {
    st.typeOnly = true;
    t = AfterWord(t, "type");
  }
  // The module is the quoted text that ends the statement; before it stands `from` (or nothing,
  // for a side-effect import).
  if (t.size() < 2 || (t.back() != '"' && t.back() != '\'')) return std::nullopt;
  const size_t open = t.rfind(t.back(), t.size() - 2);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view quoted = t.substr(open);
  const std::string_view module = quoted.substr(1, quoted.size() - 2);
  if (module.find_first_of("\"'\\\n") != std::string_view::npos) return std::nullopt;
  std::string_view clause = TrimSpace(t.substr(0, open));
  if (!clause.empty()) {
    if (!clause.ends_with("from")) return std::nullopt;
    clause.remove_suffix(4);
    if (clause.empty() || IsIdent(clause.back())) return std::nullopt;  // "xfrom" is no `from`
    clause = TrimSpace(clause);
  }
  st.module = std::string(module);
  st.quote = quoted[0];
  if (clause.empty() && st.reexport) return std::nullopt;
  if (clause.empty()) {
    importedName n;
    n.key = "js:" + st.module + "\n";
    n.module = st.module;
    n.token = st.module;
    st.names.push_back(std::move(n));
    return st;
  }
  const auto add = [&](std::string_view imported, std::string_view local, std::string spelled, char role) {
    importedName n;
    n.key = kind + st.module + "\n" + std::string(imported);
    n.binding = local.empty() ? "" : bound_as + std::string(local);
    n.module = st.module;
    n.spelled = std::move(spelled);
    n.role = role;
    n.token = local.empty() ? st.module : std::string(local);
    st.names.push_back(std::move(n));
  };
  for (std::string_view part : SplitCommas(clause)) {
    if (HasPrefix(part, "{")) {
      if (!part.ends_with('}')) return std::nullopt;
      for (std::string_view item : SplitCommas(part.substr(1, part.size() - 2))) {
        if (item.empty()) continue;
        std::string_view bare = item;
        if (StartsWord(bare, "type") && !AfterWord(bare, "type").empty() && !HasPrefix(AfterWord(bare, "type"), "as ")) {
          bare = AfterWord(bare, "type");
        }
        const auto [imported, local] = SplitAs(bare);
        const std::string_view bound = local.empty() ? imported : local;
        if (!IsName(bound) || imported.empty()) return std::nullopt;
        add(imported, bound, Squeeze(item), '{');
      }
    } else if (HasPrefix(part, "*")) {
      const auto [star, local] = SplitAs(part);
      // `export * from "m"` binds no name of its own.
      if (star != "*" || !(IsName(local) || (st.reexport && local.empty()))) return std::nullopt;
      add("*", local, Squeeze(part), '*');
    } else {
      if (!IsName(part) || st.reexport) return std::nullopt;
      add("default", part, std::string(part), 'd');
    }
  }
  // `import {} from "m"` binds nothing: it imports the module for its effects alone.
  if (st.names.empty() && !st.reexport) return ReadJs("import " + std::string(quoted));
  return st;
}

// ---- Python: import a.b [as c], d; from m import (x, y as z) ----

std::optional<importStatement> ReadPython(std::string_view t) {
  importStatement st;
  const auto dotted = [](std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return IsIdent(c) || c == '.'; });
  };
  if (StartsWord(t, "import")) {
    for (std::string_view item : SplitCommas(AfterWord(t, "import"))) {
      const auto [module, alias] = SplitAs(item);
      if (!dotted(module) || module.find('.') == 0 || (!alias.empty() && !IsName(alias))) return std::nullopt;
      importedName n;
      n.key = "import:" + std::string(module);
      n.binding = std::string(alias.empty() ? module : alias);
      n.token = n.binding;
      n.spelled = Squeeze(item);
      st.names.push_back(std::move(n));
    }
    st.pythonImport = true;
    return st;
  }
  if (!StartsWord(t, "from")) return std::nullopt;
  t = AfterWord(t, "from");
  size_t at = 0;
  while (at < t.size() && (IsIdent(t[at]) || t[at] == '.')) ++at;
  const std::string_view module = t.substr(0, at);
  std::string_view rest = TrimSpace(t.substr(at));
  if (module.empty() || !StartsWord(rest, "import")) return std::nullopt;
  rest = AfterWord(rest, "import");
  if (HasPrefix(rest, "(")) {
    if (!rest.ends_with(')')) return std::nullopt;
    rest = TrimSpace(rest.substr(1, rest.size() - 2));
  }
  st.module = std::string(module);
  for (std::string_view item : SplitCommas(rest)) {
    const auto [name, alias] = SplitAs(item);
    if (!(IsName(name) || name == "*") || (!alias.empty() && !IsName(alias))) return std::nullopt;
    importedName n;
    n.key = "from:" + st.module + ":" + std::string(name);
    n.binding = name == "*" ? std::string() : std::string(alias.empty() ? name : alias);
    n.token = name == "*" ? st.module : n.binding;
    n.spelled = Squeeze(item);
    st.names.push_back(std::move(n));
  }
  return st;
}

// ---- Rust: [pub] use a::b::{C, d::{E as F}, self}; ----

// Groups nested deeper than any real code are not read: each level splits the rest of the text
// again, and the recursion must not run out of stack on a file made to nest thousands of levels.
constexpr int kRustTreeMaxDepth = 16;

bool ReadRustTree(std::string_view tree, const std::string& prefix, importStatement& st, int depth = 0) {
  tree = TrimSpace(tree);
  const size_t brace = tree.find('{');
  if (brace != std::string_view::npos) {
    if (!tree.ends_with('}') || depth >= kRustTreeMaxDepth) return false;
    std::string_view head = TrimSpace(tree.substr(0, brace));
    std::string path = prefix;
    if (!head.empty()) {
      if (!head.ends_with("::")) return false;
      head.remove_suffix(2);
      path += (path.empty() ? "" : "::") + Squeeze(head);
    }
    for (std::string_view item : SplitCommas(tree.substr(brace + 1, tree.size() - brace - 2))) {
      if (item.empty()) continue;
      if (!ReadRustTree(item, path, st, depth + 1)) return false;
    }
    return true;
  }
  const auto [raw, alias] = SplitAs(tree);
  std::string path;
  for (char c : raw) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') path.push_back(c);
  }
  if (path.empty() || (!alias.empty() && !IsName(alias))) return false;
  for (char c : path) {
    if (!IsIdent(c) && c != ':' && c != '*') return false;
  }
  std::string full = path == "self" ? prefix : prefix.empty() ? path : prefix + "::" + path;
  while (HasPrefix(full, "::")) full.erase(0, 2);
  if (full.empty()) return false;
  const size_t cut = full.rfind("::");
  const std::string last = full.substr(cut == std::string::npos ? 0 : cut + 2);
  importedName n;
  n.key = "use:" + full;
  n.binding = last == "*" || alias == "_" ? std::string() : std::string(alias.empty() ? std::string_view(last) : alias);
  if (alias == "_") n.key += " as _";
  if (!n.binding.empty()) {
    n.token = n.binding;
  } else {
    // A glob or `as _`: the last name of its path, which a statement importing it holds.
    const std::string named = last == "*" ? (cut == std::string::npos ? std::string() : full.substr(0, cut)) : full;
    const size_t at = named.rfind("::");
    n.token = named.substr(at == std::string::npos ? 0 : at + 2);
  }
  n.spelled = full + (alias.empty() ? std::string() : " as " + std::string(alias));
  st.names.push_back(std::move(n));
  return true;
}

std::optional<importStatement> ReadRust(std::string_view t) {
  importStatement st;
  for (std::string_view vis : {"pub(crate) ", "pub(super) ", "pub "}) {
    if (HasPrefix(t, vis)) {
      st.visibility = std::string(vis);
      t = TrimSpace(t.substr(vis.size()));
      break;
    }
  }
  if (!StartsWord(t, "use")) return std::nullopt;
  if (!ReadRustTree(AfterWord(t, "use"), "", st)) return std::nullopt;
  return st;
}

}  // namespace

importDialect importDialectForPath(std::string_view path) {
  const std::string ext = importPathExt(path);
  if (ext == "php" || ext == "phtml" || ext == "inc") return importDialect::kPhp;
  if (ext == "rs") return importDialect::kRust;
  switch (importLanguageForPath(path)) {
    case importLangJSTS:
      return importDialect::kJsTs;
    case importLangPython:
      return importDialect::kPython;
    default:
      return importDialect::kNone;
  }
}

std::optional<importStatement> readImportStatement(std::string_view statement, importDialect d) {
  bool semicolon = false;
  const std::optional<std::string_view> body = StatementBody(statement, d, &semicolon);
  if (!body || body->empty()) return std::nullopt;
  std::optional<importStatement> st;
  switch (d) {
    case importDialect::kPhp:
      st = ReadPhp(*body);
      break;
    case importDialect::kJsTs:
      st = ReadJs(*body);
      break;
    case importDialect::kPython:
      st = ReadPython(*body);
      break;
    case importDialect::kRust:
      st = ReadRust(*body);
      break;
    case importDialect::kNone:
      break;
  }
  if (!st || st->names.empty()) return std::nullopt;
  st->semicolon = semicolon;
  return st;
}

std::string writeImportStatement(const importStatement& st, importDialect d) {
  const std::string end = st.semicolon ? ";" : "";
  std::vector<std::string> lines;
  switch (d) {
    case importDialect::kPhp:
      for (const importedName& n : st.names) lines.push_back("use " + n.spelled + ";");
      break;
    case importDialect::kRust:
      for (const importedName& n : st.names) lines.push_back(st.visibility + "use " + n.spelled + ";");
      break;
    case importDialect::kPython: {
      std::vector<std::string> items;
      for (const importedName& n : st.names) items.push_back(n.spelled);
      lines.push_back((st.pythonImport ? "import " : "from " + st.module + " import ") + text::Join(items, ", "));
      break;
    }
    case importDialect::kJsTs: {
      const std::string quoted = std::string(1, st.quote) + st.module + std::string(1, st.quote);
      if (!st.declaration.empty()) {
        std::vector<std::string> items;
        for (const importedName& n : st.names) items.push_back(n.spelled);
        const std::string pattern = st.names.size() == 1 && st.names[0].role == 'r' ? items[0]
                                                                                  : "{ " + text::Join(items, ", ") + " }";
        lines.push_back(st.declaration + " " + pattern + " = require(" + quoted + ")" + end);
        break;
      }
      const std::string head = std::string(st.reexport ? "export " : "import ") + (st.typeOnly ? "type " : "");
      std::string first;  // the default binding, which may lead either form
      std::vector<std::string> named;
      std::vector<std::string> stars;
      for (const importedName& n : st.names) {
        if (n.role == 'd') first = n.spelled;
        if (n.role == '{') named.push_back(n.spelled);
        if (n.role == '*') stars.push_back(n.spelled);
      }
      const auto with_first = [&](std::string clause) {
        if (first.empty()) return clause;
        std::string out = first + (clause.empty() ? "" : ", " + clause);
        first.clear();
        return out;
      };
      if (!named.empty()) lines.push_back(head + with_first("{ " + text::Join(named, ", ") + " }") + " from " + quoted + end);
      for (const std::string& star : stars) lines.push_back(head + with_first(star) + " from " + quoted + end);
      if (!first.empty()) lines.push_back(head + first + " from " + quoted + end);
      if (lines.empty()) lines.push_back("import " + quoted + end);
      break;
    }
    case importDialect::kNone:
      break;
  }
  return text::Join(lines, "\n");
}

}  // namespace imports::internal
