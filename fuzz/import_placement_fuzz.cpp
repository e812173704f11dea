// A file and import proposals in, the import plan out, as an edit and a create make it: the
// proposals listed apart, and the same lines peeled off the head of a replacement. The input is
// the path on its first line, then the file's text; a NUL byte ends the text and each proposal
// after it (without one, a proposal for the path's language is used). Nothing may crash; the
// plan's position lies inside the file, on a character the host can address (never inside a
// UTF-8 sequence, a surrogate pair or a CR LF); the file's bytes stay as they were around the
// block; and each added import is in the result once: no two new imports alike, outside Go the
// block is exactly the new imports in order (after a ";" ending a statement left open and a line
// break, where those go before it), and a second turn proposing one of one line again, as written
// or in another spelling its language reads alike (a leading `\` in PHP, the other quote in
// JavaScript/TypeScript, parentheses in Python, braces in Rust), adds nothing (where the block's
// first line is a line of its own in the result).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/imports/imports.h"
#include "support/text/text.h"

namespace {

namespace im = imports;

// Says which property broke, for the one reading the crash, then stops.
[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "import placement: %s\n", why);
  std::abort();
}

std::string DefaultProposal(std::string_view path) {
  switch (im::importLanguageForPath(path)) {
    case im::importLangGo:
      return "import \"zv/probe\"";
    case im::importLangJSTS:
      return "import { probe } from \"zv-probe\";";
    case im::importLangPython:
      return "import zv_probe";
    case im::importLangUnknown:
      break;
  }
  return "use zv_probe::Probe;";
}

// The text with CR LF made LF.
std::string Lf(std::string_view s) { return im::withLineEnding(s, "\n"); }

bool Plain(std::string_view s, std::string_view more) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && more.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Whether a JavaScript import clause has the plain shape: `d`, `* as n`, `{ a, b as c }`, or the
// default then one of the others after a comma.
bool PlainImportClause(std::string_view c) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < c.size();) {
    if (c[i] == ' ') {
      ++i;
    } else if (Plain(c.substr(i, 1), "$")) {
      size_t j = i;
      while (j < c.size() && Plain(c.substr(j, 1), "$")) ++j;
      tokens.emplace_back(c.substr(i, j - i));
      i = j;
    } else {
      tokens.emplace_back(c.substr(i, 1));
      ++i;
    }
  }
  size_t t = 0;
  const auto at = [&](std::string_view w) { return t < tokens.size() && tokens[t] == w; };
  const auto name = [&]() {
    if (t >= tokens.size() || !Plain(tokens[t], "$") || tokens[t] == "as" || tokens[t] == "from") return false;
    ++t;
    return true;
  };
  const auto rest = [&]() {
    if (at("*")) {
      ++t;
      if (!at("as")) return false;
      ++t;
      return name();
    }
    if (!at("{")) return false;
    ++t;
    while (!at("}")) {
      if (!name()) return false;
      if (at("as")) {
        ++t;
        if (!name()) return false;
      }
      if (at(",")) ++t;
      else if (!at("}")) return false;
    }
    ++t;
    return true;
  };
  if (name()) {
    if (t == tokens.size()) return true;
    if (!at(",")) return false;
    ++t;
  }
  return rest() && t == tokens.size();
}

// The import of one line in another spelling its language reads alike, for the simple shapes
// whose respelling is sure to mean the same; empty for others.
std::string Respelled(std::string_view f, std::string_view path) {
  const std::string_view ext = path.substr(path.rfind('.') == std::string_view::npos ? path.size() : path.rfind('.'));
  if (ext == ".php" && f.starts_with("use ") && f.ends_with(";") && Plain(f.substr(4, f.size() - 5), "\\") &&
      f[4] != '\\' && f[f.size() - 2] != '\\' && f.find("\\\\") == std::string_view::npos) {
    return "use \\" + std::string(f.substr(4));
  }
  if (im::importLanguageForPath(path) == im::importLangJSTS && f.starts_with("import ")) {
    const char q = f.find('"') != std::string_view::npos ? '"' : '\'';
    const char other = q == '"' ? '\'' : '"';
    const std::string_view body = f.ends_with(";") ? f.substr(0, f.size() - 1) : f;
    if (std::count(f.begin(), f.end(), q) != 2 || f.find(other) != std::string_view::npos || !body.ends_with(q) ||
        f.find('\\') != std::string_view::npos || f.find("/*") != std::string_view::npos ||
        f.find("//") != std::string_view::npos || !Plain(f.substr(0, f.find(q)), " {},*$")) {
      return "";
    }
    const std::string_view head = f.substr(0, f.find(q));
    if (head != "import " && !head.ends_with(" from ")) return "";
    // Only a clause of the plain shape: a default name, a namespace (`* as n`) or a braced list
    // of names (each maybe `as` another), the default first when there are two.
    if (head != "import " && !PlainImportClause(head.substr(7, head.size() - 13))) return "";
    std::string out(f);
    std::replace(out.begin(), out.end(), q, other);
    return out;
  }
  if (im::importLanguageForPath(path) == im::importLangPython && f.starts_with("from ")) {
    const size_t imp = f.find(" import ");
    if (imp == std::string_view::npos || !Plain(f.substr(5, imp - 5), ".") ||
        !Plain(f.substr(imp + 8), " ,") || f.ends_with(",")) {
      return "";
    }
    // Each name alone or `as` another, between commas.
    std::string_view names = f.substr(imp + 8);
    while (!names.empty()) {
      const size_t comma = names.find(',');
      const std::string_view item = names.substr(0, comma);
      std::vector<std::string_view> words;
      for (size_t i = 0; i < item.size();) {
        const size_t j = std::min(item.find(' ', i), item.size());
        if (j > i) words.push_back(item.substr(i, j - i));
        i = j + 1;
      }
      if (!(words.size() == 1 || (words.size() == 3 && words[1] == "as"))) return "";
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
    return std::string(f.substr(0, imp + 8)) + "(" + std::string(f.substr(imp + 8)) + ")";
  }
  if (ext == ".rs" && f.starts_with("use ") && f.ends_with(";") && Plain(f.substr(4, f.size() - 5), ":")) {
    const size_t cut = f.rfind("::");
    if (cut == std::string_view::npos || cut < 5 || f.substr(cut + 2, f.size() - cut - 3).empty()) return "";
    return std::string(f.substr(0, cut + 2)) + "{" + std::string(f.substr(cut + 2, f.size() - cut - 3)) + "};";
  }
  return "";
}

// The checks on one plan; the file after it.
std::string Check(std::string_view file, std::string_view path,
                  const im::importInsertion& plan) {
  const std::vector<std::string_view> lines = text::SplitFileLines(file);
  if (plan.at.line < 0 || plan.at.line >= static_cast<int64_t>(lines.size())) Fail("position line outside the file");
  const std::string_view line = lines[static_cast<size_t>(plan.at.line)];
  if (plan.at.character < 0 || plan.at.character > text::LineUTF16Len(line)) Fail("position column outside its line");
  // The host finds the same byte from the column: the column starts a character.
  const int64_t in_line = text::UTF16ColToByteOffset(line, plan.at.character);
  if (text::ByteOffsetToUTF16Col(line, in_line) != plan.at.character) Fail("position column inside a character");
  const size_t at = static_cast<size_t>(line.data() - file.data()) + static_cast<size_t>(in_line);
  if (at != static_cast<size_t>(text::ByteOffsetAtLineChar(file, plan.at.line, plan.at.character))) {
    Fail("position offsets disagree");
  }
  if (plan.active() && at > 0 && at < file.size() && file[at - 1] == '\r' && file[at] == '\n') {
    Fail("block between CR and LF");
  }
  if (plan.active() != !plan.fresh.empty()) Fail("block without new lines, or new lines without a block");

  std::string result(file.substr(0, at));
  result.append(plan.text);
  result.append(file.substr(at));
  if (result.compare(0, at, file.substr(0, at)) != 0 || result.substr(at + plan.text.size()) != file.substr(at)) {
    Fail("the file's bytes moved");
  }
  // Each new import once: no two alike, and outside Go (whose lines are reshaped for a group) the
  // block is exactly the new imports in order, save the line break before it and the empty line
  // after it, every line break the file's own.
  std::set<std::string> distinct;
  std::string joined;
  for (const std::string& f : plan.fresh) {
    if (!distinct.insert(Lf(f)).second) Fail("a new import twice");
    joined += f + "\n";
  }
  if (im::importLanguageForPath(path) != im::importLangGo && plan.active()) {
    const std::string_view eol = im::fileLineEnding(file);
    const std::string tight = im::withLineEnding(joined, eol);
    const std::string loose = im::withLineEnding(joined + "\n", eol);
    // Before the block may stand the ";" that ends a statement left open, and a line break.
    std::string_view body = plan.text;
    if (body.starts_with(";") && body != tight && body != loose) body.remove_prefix(1);
    if (body.starts_with(eol) && body != tight && body != loose) body.remove_prefix(eol.size());
    if (body != tight && body != loose) Fail("the block is not the new imports, each once");
  }
  // A block that goes on behind text of its line (where the scanner puts it before code sharing
  // that line, after an open tag or a finished statement), or on a line continuing the one above,
  // leaves its first line joined to that text: whether the second turn knows it again depends on
  // how that text is cut into statements, which the placement tests check on real shapes.
  std::string_view before_on_line = line.substr(0, static_cast<size_t>(in_line));
  if (before_on_line.starts_with("\xEF\xBB\xBF")) before_on_line.remove_prefix(3);
  while (!before_on_line.empty() && (before_on_line.back() == ' ' || before_on_line.back() == '\t')) {
    before_on_line.remove_suffix(1);
  }
  // A line after one ending in a backslash continues that line.
  std::string_view above = plan.at.line > 0 ? lines[static_cast<size_t>(plan.at.line - 1)] : std::string_view();
  while (!above.empty() && above.back() == '\r') above.remove_suffix(1);
  const bool continued = before_on_line.empty() && above.ends_with("\\");
  const bool own_line = (before_on_line.find_first_not_of(" \t\r\f\v") == std::string_view::npos && !continued) ||
                        plan.text.starts_with("\n") || plan.text.starts_with("\r\n");
  // Each import of one line is proposed alone: statements over several lines, and lines that
  // would join into one, are cut otherwise where a bracket or quote above never closes.
  for (const std::string& f : plan.fresh) {
    if (!own_line || f.find('\n') != std::string::npos) continue;
    if (im::planImportInsert(result, path, {f}).active()) Fail("a second turn adds again");
    const std::string respelled = Respelled(f, path);
    if (!respelled.empty() && im::planImportInsert(result, path, {respelled}).active()) {
      Fail("a second turn adds again in another spelling");
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  if (nl == std::string_view::npos || nl > 200) return 0;
  const std::string_view path = input.substr(0, nl);
  std::string_view rest = input.substr(nl + 1);
  const size_t nul = rest.find('\0');
  const std::string_view file = rest.substr(0, nul);
  std::vector<std::string> proposals;
  if (nul == std::string_view::npos) {
    proposals.push_back(DefaultProposal(path));
  } else {
    rest.remove_prefix(nul + 1);
    while (true) {
      const size_t end = rest.find('\0');
      proposals.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  // The create: the proposals as the model listed them.
  Check(file, path, im::planImportInsert(file, path, proposals));

  // The edit: the proposals at the head of a replacement of the last line, peeled off it.
  const std::vector<std::string_view> lines = text::SplitFileLines(file);
  const std::string target(lines.back());
  std::string replacement;
  for (const std::string& p : proposals) replacement += p + "\n";
  replacement += "zv_code()\n";
  const im::peeledReplacement peeled = im::mergePeelLeadingImportLines(replacement, target, path);
  if (peeled.peeled.empty() != (peeled.rest == replacement)) Fail("peeling changed the replacement without peeling");
  Check(file, path, im::planImportInsert(file, path, peeled.peeled));
  return 0;
}
