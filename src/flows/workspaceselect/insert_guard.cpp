// Inserts guarded by the text the daemon read around them (see internal.h, "Guarding inserts").
#include <algorithm>
#include <utility>
#include <vector>

#include "flows/workspaceselect/internal.h"
#include "support/digest/digest.h"

namespace workspaceselect::internal {

namespace {

// The line (with its line feed) that starts at byte `start`.
std::string_view LineFrom(std::string_view text, size_t start) {
  const size_t nl = text.find('\n', start);
  return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl + 1 - start);
}

// Whether [from, to) is whole lines, each equal to `line`.
bool AllLinesAre(std::string_view text, size_t from, size_t to, std::string_view line) {
  if (line.empty() || line.back() != '\n') return false;
  for (size_t at = from; at < to; at += line.size()) {
    if (text.substr(at, line.size()) != line) return false;
  }
  return (to - from) % line.size() == 0;
}

// Whether a cut at byte `at` keeps whole characters, and a CR LF together (an editor has no
// position between its two bytes).
bool CutsCleanly(std::string_view text, size_t at) {
  if (at == 0 || at >= text.size()) return true;
  if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) return false;
  return !(text[at - 1] == '\r' && text[at] == '\n');
}

// Widens [from, to) by whole neighbouring lines, one above and one below in turn, until the
// covered text occurs once in the text: a line added or deleted above then moves other text into
// the range, never a copy of it (a short line and its twin one line up or down, a `}` at the end
// of a file without a final line feed and the `}\n` above it). Stays within [lo, hi] and lets
// neither side grow past the cap beyond [core_from, core_to), the text that must be covered.
//
// Each window of the widening holds the one before it, so once one occurs once every later one
// does too: the first that does is found by a gallop and a bisection over the windows, a few
// searches of the text instead of one a line (a run of like lines in a large file would otherwise
// search the whole file once for each of its lines).
void WidenUntilUnique(std::string_view text, size_t& from, size_t& to, size_t core_from, size_t core_to, size_t lo,
                      size_t hi) {
  if (to <= from) return;
  // The guards of a batch must keep its request near the size of its changes.
  const auto fits = [&](size_t a, size_t b) { return (b - a) - (core_to - core_from) <= 2 * kInsertGuardMaxSideBytes; };
  std::vector<std::pair<size_t, size_t>> windows{{from, to}};
  size_t a = from;
  size_t b = to;
  bool up = true;
  int stuck = 0;
  while (stuck < 2) {
    bool grew = false;
    if (up && a > lo) {
      const size_t nl = a >= 2 ? text.rfind('\n', a - 2) : std::string_view::npos;
      const size_t above = std::max(lo, nl == std::string_view::npos ? size_t{0} : nl + 1);
      if (core_from - above <= kInsertGuardMaxSideBytes && fits(above, b) && CutsCleanly(text, above)) {
        a = above;
        grew = true;
      }
    } else if (!up && b < hi) {
      const size_t nl = text.find('\n', b);
      const size_t below = std::min(hi, nl == std::string_view::npos ? text.size() : nl + 1);
      if (below - core_to <= kInsertGuardMaxSideBytes && fits(a, below) && CutsCleanly(text, below)) {
        b = below;
        grew = true;
      }
    }
    if (grew) windows.emplace_back(a, b);
    stuck = grew ? 0 : stuck + 1;
    up = !up;
  }
  const size_t good = text::FirstWindowOccurringOnce(text, windows.size(), [&](size_t i) { return windows[i]; });
  from = windows[good].first;
  to = windows[good].second;
}

protocol::TextRange RangeOf(std::string_view text, size_t from, size_t to) {
  const lineChar s = lineCharUTF16FromByteIndex(text, static_cast<int64_t>(from));
  const lineChar e = lineCharUTF16FromByteIndex(text, static_cast<int64_t>(to));
  return protocol::TextRange{s.line, s.character, e.line, e.character};
}

}  // namespace

insertGuard guardInsertAt(std::string_view text, size_t at, std::string_view inserted, size_t lo, size_t hi) {
  at = std::min(at, text.size());
  hi = std::min(hi, text.size());
  insertGuard g;
  g.from = at;
  g.to = at;
  if (lo <= at && at <= hi) {
    // Before: the whole line ending at the insert when it starts a line, else its own line's
    // head. After: the rest of its line with the line feed, so that an empty line, which is only
    // its line feed, still guards.
    size_t from = 0;
    if (at >= 2) {
      const size_t nl = text.rfind('\n', at - 2);
      from = nl == std::string_view::npos ? 0 : nl + 1;
    }
    size_t to = text.size();
    if (const size_t nl = text.find('\n', at); nl != std::string_view::npos) to = nl + 1;
    // A very long line is guarded by the text nearest the insert only: the whole line repeated
    // in newText (escaped, up to six bytes a byte) could push the apply request past the line
    // limit, where the insert alone fits.
    if (at - from > kInsertGuardMaxSideBytes) {
      from = at - kInsertGuardMaxSideBytes;
      while (from < at && !CutsCleanly(text, from)) ++from;
    }
    if (to - at > kInsertGuardMaxSideBytes) {
      to = at + kInsertGuardMaxSideBytes;
      while (to > at && !CutsCleanly(text, to)) --to;
    }
    g.from = std::max(from, lo);
    g.to = std::min(to, hi);
    // Text made of one line repeated (a run of blank lines, say) reads the same a line up when
    // the run goes on above it, so a line added or removed above would go unnoticed: the guard
    // takes in the run up to its first line (down to its last one when it starts the file).
    const bool at_line_start = g.from == 0 || text[g.from - 1] == '\n';
    const std::string_view run = LineFrom(text, g.from);
    if (g.anchored() && at_line_start && AllLinesAre(text, g.from, g.to, run)) {
      // A run longer than the guard may cover is guarded by its part nearest the insert.
      const auto fits = [&](size_t from, size_t to) { return to - from <= 2 * kInsertGuardMaxSideBytes; };
      while (g.from > lo) {
        const size_t nl = g.from >= 2 ? text.rfind('\n', g.from - 2) : std::string_view::npos;
        const size_t above = nl == std::string_view::npos ? 0 : nl + 1;
        if (above < lo || text.substr(above, g.from - above) != run || !fits(above, g.to)) break;
        g.from = above;
      }
      while (g.from == 0 && g.to + run.size() <= hi && text.substr(g.to, run.size()) == run &&
             fits(g.from, g.to + run.size())) {
        g.to += run.size();
      }
    }
  }
  if (g.anchored()) WidenUntilUnique(text, g.from, g.to, at, at, lo, hi);
  if (!g.anchored()) {
    g.from = g.to = at;
    g.range = RangeOf(text, at, at);
    g.newText = std::string(inserted);
    g.expectedSha256 = kEmptyTextSha256;
    return g;
  }
  const std::string_view covered = text.substr(g.from, g.to - g.from);
  g.range = RangeOf(text, g.from, g.to);
  g.newText.reserve(covered.size() + inserted.size());
  g.newText.append(text.substr(g.from, at - g.from)).append(inserted).append(text.substr(at, g.to - at));
  // Hashing a string in memory does not fail; the empty text's digest would only weaken the
  // guard back to what it replaces.
  g.expectedSha256 = digest::Sha256Hex(covered).value_or(kEmptyTextSha256);
  // What the user types at the very end meanwhile lies past every range the host can check, and
  // an insert there would go in front of it: splitting the last line when the block starts a new
  // line after it, glued to it when the block does not end its line. The block goes after it
  // instead, as an append does, behind a check of the text before it.
  const bool starts_a_line = inserted.starts_with('\n');
  const bool ends_its_line = inserted.ends_with('\n');
  if (at == text.size() && g.to == at && (starts_a_line || (text.back() == '\n' && !ends_its_line))) {
    g.appendAfter = true;
    g.appended = std::string(inserted);
    g.newText = std::string(covered);
  }
  return g;
}

insertGuard guardReplaceAt(std::string_view text, size_t from, size_t to, std::string_view replacement, size_t lo,
                           size_t hi) {
  to = std::min(to, text.size());
  from = std::min(from, to);
  lo = std::min(lo, from);
  hi = std::clamp(hi, to, text.size());
  // A text that occurs once in the file as read cannot be found at the same place once the lines
  // above it moved: it tells its place alone. Otherwise whole lines, from the start of the first
  // to the end of the last with its line feed (a range that ends at a line's start takes in that
  // line), then neighbours until unique.
  insertGuard g;
  if (to > from && !text::OccursElsewhere(text, text.substr(from, to - from), from)) {
    g.from = from;
    g.to = to;
    g.range = RangeOf(text, from, to);
    g.newText = std::string(replacement);
    g.expectedSha256 = digest::Sha256Hex(text.substr(from, to - from)).value_or(kEmptyTextSha256);
    return g;
  }
  size_t a = from;
  while (a > lo && text[a - 1] != '\n' && from - a < kInsertGuardMaxSideBytes) --a;
  while (a < from && !CutsCleanly(text, a)) ++a;
  size_t b = to;
  while (b < hi && text[b] != '\n' && b - to < kInsertGuardMaxSideBytes) ++b;
  if (b < hi && text[b] == '\n') ++b;
  while (b > to && !CutsCleanly(text, b)) --b;
  WidenUntilUnique(text, a, b, from, to, lo, hi);
  g.from = a;
  g.to = b;
  g.range = RangeOf(text, a, b);
  g.newText.reserve(b - a - (to - from) + replacement.size());
  g.newText.append(text.substr(a, from - a)).append(replacement).append(text.substr(to, b - to));
  g.expectedSha256 = digest::Sha256Hex(text.substr(a, b - a)).value_or(kEmptyTextSha256);
  return g;
}

std::optional<protocol::EditAction> applyInsertGuard(protocol::EditAction& action, const insertGuard& guard) {
  protocol::EditAction append;
  append.kind = protocol::kEditAppendToFile;
  append.path = action.path;
  append.editId = action.editId;
  append.text = guard.appended;
  action.kind = protocol::kEditReplaceRange;
  action.range = guard.range;
  action.newText = guard.newText;
  action.text.clear();
  action.expectedSha256 = guard.expectedSha256;
  if (!guard.appendAfter) return std::nullopt;
  return append;
}

insertWindow firstInsertWindow(std::string_view text, size_t p1, size_t p2) {
  // Between the two points, the upper insert guards with the rest of its line and the lower one
  // with what is left of the lines above it; a lower insert at the end of the text has nothing
  // below it, so the line it ends keeps to it. At one point the first's text goes first: it
  // guards with the text before, the second with the text after. Where the two cannot both have
  // text (one line between the start or the end of the file and both points) the first guards
  // and the second goes in right next to text the first checked.
  const size_t size = text.size();
  p1 = std::min(p1, size);
  p2 = std::min(p2, size);
  if (p2 >= p1) {
    if (p1 == p2) return insertWindow{0, p1 == 0 ? size : p1};
    size_t hi = p2;
    if (p2 == size) {
      const size_t nl = p2 >= 2 ? text.rfind('\n', p2 - 2) : std::string_view::npos;
      hi = std::max(p1, nl == std::string_view::npos ? size_t{0} : nl + 1);
    }
    // Nothing before the first and nothing left after it: the first keeps the line after all.
    if (p1 == 0 && hi == p1) hi = p2;
    return insertWindow{0, hi};
  }
  const size_t nl = text.find('\n', p2);
  size_t lo = std::min(p1, nl == std::string_view::npos ? size : nl + 1);
  if (p1 == size && lo == p1) lo = p2;
  return insertWindow{lo, size};
}

insertWindow secondInsertWindow(size_t size_after_first, size_t p1, size_t p2, size_t first_len,
                                const insertGuard& first) {
  if (p2 >= p1) {
    const size_t end = first.anchored() ? std::max(first.to, p1) : p1;
    return insertWindow{end + first_len, size_after_first};
  }
  return insertWindow{0, first.anchored() ? first.from : p1};
}

}  // namespace workspaceselect::internal
