// rg as a child process and the reading of its output; see ripgrep.h for what a line may decide.
#include "services/search/rg/ripgrep.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "support/json/json.h"
#include "support/paths/paths.h"
#include "support/proc/proc.h"
#include "support/text/text.h"

namespace search {
namespace {

// Standard error only ever becomes an error text (its lines are also judged as they come, see
// RgComplaints, which keeps only their starts); a run that floods it (a tree full of unreadable
// files) must not grow the daemon without bound.
constexpr size_t kMaxStderrBytes = 1 << 20;

// The decimal value of an all-digit field; 0 for anything else, overflow included, which the
// caller treats like a line or column of 0.
int64_t ParseDecimal(std::string_view s) {
  if (s.empty()) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

int64_t Utf16Count(std::string_view s) { return static_cast<int64_t>(text::Utf16Len(s)); }

// The argument list after the program name; queries and root are passed as they are. One query
// comes after the end-of-options marker; several come as --regexp=<query> each.
std::vector<std::string> rgArgs(const std::vector<std::string_view>& queries, std::string_view root, bool foldCase) {
  std::vector<std::string> args = {"--no-config", "--null", "--with-filename", "--column", "-n", "--fixed-strings"};
  if (foldCase) args.emplace_back("-i");
  if (queries.size() == 1) {
    args.emplace_back("--");
    args.emplace_back(queries[0]);
  } else {
    // The value is glued to the option, so a query that looks like an option stays a pattern.
    for (std::string_view q : queries) args.push_back("--regexp=" + std::string(q));
    args.emplace_back("--");
  }
  args.emplace_back(root);
  return args;
}

}  // namespace

std::string RgBinary() {
  const char* v = std::getenv(kRgBinEnv);
  std::string_view bin = v ? text::TrimSpace(v) : std::string_view();
  if (bin.empty()) return "rg";
  return std::string(bin);
}

size_t FoldPrefixLen(std::string_view hay, std::string_view needle) {
  auto lowerAscii = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  size_t h = 0;
  size_t n = 0;
  while (n < needle.size()) {
    if (h >= hay.size()) return std::string_view::npos;
    unsigned char a0 = static_cast<unsigned char>(hay[h]);
    unsigned char b0 = static_cast<unsigned char>(needle[n]);
    if (a0 < 0x80 && b0 < 0x80) {
      // Both ASCII: folding is lower-casing. An ASCII letter's non-ASCII partners (the Kelvin
      // sign for k, the long s for s) take the path below.
      if (lowerAscii(a0) != lowerAscii(b0)) return std::string_view::npos;
      ++h;
      ++n;
      continue;
    }
    text::DecodedRune a = text::DecodeRune(hay.substr(h));
    text::DecodedRune b = text::DecodeRune(needle.substr(n));
    std::string_view ra = hay.substr(h, a.width);
    std::string_view rb = needle.substr(n, b.width);
    bool invalid = (a.rune == text::kReplacementChar && a.width == 1) ||
                   (b.rune == text::kReplacementChar && b.width == 1);
    if (ra != rb && (invalid || !text::EqualFold(ra, rb))) return std::string_view::npos;
    h += a.width;
    n += b.width;
  }
  return h;
}

namespace {

// The bytes the first character of s (not empty) takes inside a string the JSON writer writes,
// by the writer's own escape table, and its width in s: an escaped ASCII byte 2 or 6 (a '<' is
// "\\u003c"), U+2028/2029 and an invalid byte (written as U+FFFD) 6.
std::pair<size_t, size_t> WrittenFirstChar(std::string_view s) {
  const char c = s.front();
  if (static_cast<unsigned char>(c) < 0x80) {
    if (json::detail::ShortEscape(c) != 0) return {2, 1};
    return {json::detail::NeedsUnicodeEscape(c) ? 6 : 1, 1};
  }
  const text::DecodedRune r = text::DecodeRune(s);
  if (r.rune == text::kReplacementChar && r.width == 1) return {6, 1};
  if (r.rune == 0x2028 || r.rune == 0x2029) return {6, r.width};
  return {r.width, r.width};
}

}  // namespace

std::string FitPreview(std::string_view preview, size_t matchAt, size_t matchLen, size_t max) {
  // No character is written in more than six bytes.
  if (preview.size() <= max / 6) return std::string(preview);
  struct Char {
    size_t at;
    size_t written;
  };
  std::vector<Char> chars;
  size_t total = 0;
  for (size_t i = 0; i < preview.size();) {
    const auto [written, width] = WrittenFirstChar(preview.substr(i));
    chars.push_back(Char{i, written});
    total += written;
    i += width;
  }
  if (total <= max) return std::string(preview);
  const size_t room = max > 2 * kPreviewCutMark.size() ? max - 2 * kPreviewCutMark.size() : 0;
  matchAt = std::min(matchAt, preview.size());
  const size_t matchEnd = matchLen > preview.size() - matchAt ? preview.size() : matchAt + matchLen;
  size_t lo = 0;
  while (lo < chars.size() && chars[lo].at < matchAt) ++lo;
  size_t hi = lo;
  size_t used = 0;
  while (hi < chars.size() && chars[hi].at < matchEnd && used + chars[hi].written <= room) used += chars[hi++].written;
  for (bool grew = true; grew;) {
    grew = false;
    if (lo > 0 && used + chars[lo - 1].written <= room) {
      used += chars[--lo].written;
      grew = true;
    }
    if (hi < chars.size() && used + chars[hi].written <= room) {
      used += chars[hi++].written;
      grew = true;
    }
  }
  const size_t begin = lo < chars.size() ? chars[lo].at : preview.size();
  const size_t end = hi < chars.size() ? chars[hi].at : preview.size();
  std::string out;
  out.reserve(end - begin + 2 * kPreviewCutMark.size());
  if (begin > 0) out.append(kPreviewCutMark);
  out.append(preview.substr(begin, end - begin));
  if (end < preview.size()) out.append(kPreviewCutMark);
  return out;
}

size_t FindFold(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  for (size_t start = 0; start < hay.size(); start += text::DecodeRune(hay.substr(start)).width) {
    if (FoldPrefixLen(hay.substr(start), needle) != std::string_view::npos) return start;
  }
  return std::string_view::npos;
}

RgOutputReader::RgOutputReader(std::string_view root, std::string_view query, int maxHits, bool fold,
                               std::string_view first)
    : RgOutputReader(root, std::vector<RgWant>{{query, fold}}, maxHits, first) {
  rg_column_ = true;
}

RgOutputReader::RgOutputReader(std::string_view root, std::vector<RgWant> wants, int maxHits, std::string_view first)
    : root_(paths::Clean(root)),
      wants_(std::move(wants)),
      rg_column_(false),
      max_hits_(maxHits > 0 ? static_cast<size_t>(maxHits) : static_cast<size_t>(kRgDefaultMaxHits)),
      first_(text::TrimSpace(first)),
      hits_(wants_.size()),
      other_(wants_.size()),
      held_(wants_.size(), false) {
  for (auto& h : hits_) h.reserve(max_hits_ + 1);
}

namespace {

// The kept order: the file named first, then path (bytes), then line. One list never holds two
// hits of one line, so no two of its hits are equal under it.
bool RanksBefore(bool otherA, std::string_view pathA, int64_t lineA, bool otherB, std::string_view pathB,
                 int64_t lineB) {
  if (otherA != otherB) return !otherA;
  if (int c = pathA.compare(pathB); c != 0) return c < 0;
  return lineA < lineB;
}

// Whether cleaning would leave p as it is, as it does every path rg prints under a clean root:
// no empty, "." or ".." segment and no trailing separator.
bool LooksClean(std::string_view p) {
  if (p.empty() || p.back() == '/' || p.find("//") != std::string_view::npos) return false;
  for (size_t at = 0; at <= p.size();) {
    size_t end = p.find('/', at);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view seg = p.substr(at, end - at);
    if ((seg == "." || seg == "..") && !(at == 0 && p == ".")) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

RgOutputReader::FileSeen& RgOutputReader::Seen(std::string_view rawPath) {
  if (file_valid_ && file_.raw == rawPath) return file_;
  file_valid_ = true;
  file_.raw.assign(rawPath);
  if (LooksClean(rawPath)) {
    file_.path.assign(rawPath);
  } else {
    file_.path = paths::Clean(rawPath);
  }
  file_.other = first_.empty() || !paths::SameFileFold(file_.path, first_);
  file_.beyond = false;
  file_.judged = false;
  return file_;
}

bool RgOutputReader::Closed(size_t want, const FileSeen& f, int64_t line0) const {
  const std::vector<Hit>& kept = hits_[want];
  if (kept.size() < max_hits_) return false;
  return !RanksBefore(f.other, f.path, line0, other_[want].back(), kept.back().Path, kept.back().Line0);
}

void RgOutputReader::Add(size_t want, const FileSeen& f, int64_t line0, size_t byteCol, std::string_view body) {
  const std::string& path = f.path;
  // A column past the end (never from a real rg) keeps its excess bytes so the hit still points
  // where rg said. A column where the query cannot be found again (never from a real rg either)
  // measures as many bytes as the query has, cut at the end of the line.
  int64_t char0;
  int64_t len;
  std::optional<std::string> covered;
  if (byteCol <= body.size()) {
    char0 = Utf16Count(body.substr(0, byteCol));
    size_t matched = MatchBytes(want, body, byteCol);
    if (matched == std::string_view::npos) matched = wants_[want].query.size();
    covered = std::string(body.substr(byteCol, matched));
    len = Utf16Count(*covered);
  } else {
    char0 = Utf16Count(body) + static_cast<int64_t>(byteCol - body.size());
    len = 0;
  }
  // The preview is the line without the space around it; the match starts past that space.
  const std::string_view shown = text::TrimSpace(body);
  const size_t lead = static_cast<size_t>(shown.data() - body.data());
  std::string preview = FitPreview(shown, byteCol > lead ? byteCol - lead : 0, covered ? covered->size() : 0);
  // Lists are short (the cap is small): a linear search for the place is all it takes.
  std::vector<Hit>& kept = hits_[want];
  std::vector<bool>& other = other_[want];
  size_t at = kept.size();
  while (at > 0 && RanksBefore(f.other, path, line0, other[at - 1], kept[at - 1].Path, kept[at - 1].Line0)) --at;
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at),
              Hit{path, line0, char0, len, std::move(preview), std::move(covered)});
  other.insert(other.begin() + static_cast<std::ptrdiff_t>(at), f.other);
  if (kept.size() > max_hits_) {
    kept.pop_back();
    other.pop_back();
  }
}

size_t RgOutputReader::Find(size_t want, std::string_view body) const {
  return wants_[want].fold ? FindFold(body, wants_[want].query) : body.find(wants_[want].query);
}

size_t RgOutputReader::MatchBytes(size_t want, std::string_view body, size_t at) const {
  std::string_view rest = body.substr(at);
  std::string_view q = wants_[want].query;
  if (rest.starts_with(q)) return q.size();
  return wants_[want].fold ? FoldPrefixLen(rest, q) : std::string_view::npos;
}

void RgOutputReader::ParseLine(std::string_view line) {
  if (!ReadLine(line)) stray_ = true;
}

bool RgOutputReader::ReadLine(std::string_view line) {
  // path NUL line ':' column ':' text
  size_t nul = line.find('\0');
  if (nul == std::string_view::npos) return false;
  std::string_view rawPath = line.substr(0, nul);
  // The rest of a file passed over (see below) costs no more than finding its path.
  if (file_valid_ && file_.beyond && file_.raw == rawPath) return true;
  if (text::IsBlank(rawPath)) return false;
  std::string_view rest = line.substr(nul + 1);
  size_t c1 = rest.find(':');
  if (c1 == std::string_view::npos) return false;
  size_t c2 = rest.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  int64_t lineNo = ParseDecimal(rest.substr(0, c1));
  int64_t column = ParseDecimal(rest.substr(c1 + 1, c2 - c1 - 1));
  if (lineNo <= 0 || column <= 0) return false;
  std::string_view body = rest.substr(c2 + 1);
  const int64_t line0 = lineNo - 1;

  // Lines of a file that ranks after every list's last hit are passed over unread: they come in
  // ascending order, and a full list's last hit only moves forward. Every list is full then, so
  // each has long been held.
  FileSeen& f = Seen(rawPath);
  // Where each list's query first occurs on the line (rg's column is that of whichever of its
  // patterns comes first); npos for a list that does not take the line. A closed list (full of
  // hits that rank before this line) takes no more of it and has long been held.
  std::vector<size_t>& at = at_;
  at.assign(wants_.size(), std::string_view::npos);
  bool any = false;
  bool allClosed = true;
  for (size_t w = 0; w < wants_.size(); ++w) {
    if (Closed(w, f, line0)) continue;
    allClosed = false;
    at[w] = rg_column_ ? static_cast<size_t>(column - 1) : Find(w, body);
    if (at[w] != std::string_view::npos) {
      any = true;
      held_[w] = true;
    }
  }
  if (allClosed) {
    f.beyond = true;
    return true;
  }
  if (!any) {
    // A line that only closed lists' queries are in is accounted for all the same.
    for (size_t w = 0; w < wants_.size(); ++w) {
      if (Closed(w, f, line0) && Find(w, body) != std::string_view::npos) return true;
    }
    return false;
  }
  if (!f.judged) {
    f.judged = true;
    f.within = paths::IsWithin(root_, f.path);
    f.nameable = text::IsValidUtf8(f.path);
  }
  if (!f.within) return true;
  if (!f.nameable) {
    ++unnameable_;
    return true;
  }
  // A preview may not hold a NUL (the completion would be refused); rg prints none, as it
  // passes over binary files.
  if (body.find('\0') != std::string_view::npos) return true;
  for (size_t w = 0; w < wants_.size(); ++w) {
    if (at[w] != std::string_view::npos) Add(w, f, line0, at[w], body);
  }
  return true;
}

void RgOutputReader::Feed(std::string_view chunk) {
  if (!chunk.empty()) saw_output_ = true;
  while (!chunk.empty()) {
    // Where the record being read ends in this chunk: at the first line feed after its NUL.
    size_t end = std::string_view::npos;
    bool nulHere = false;
    if (in_text_) {
      end = chunk.find('\n');
    } else if (size_t nul = chunk.find('\0'); nul != std::string_view::npos) {
      nulHere = true;
      end = chunk.find('\n', nul + 1);
    }
    std::string_view piece = chunk.substr(0, end);
    if (skipping_) {
      // the rest of an overlong record
    } else if (partial_.size() + piece.size() > kRgMaxLineBytes) {
      partial_.clear();
      skipping_ = true;
      stray_ = true;
    } else if (end != std::string_view::npos && partial_.empty()) {
      // The whole record is in this piece: no copy.
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      ParseLine(piece);
    } else {
      partial_.append(piece);
      if (end != std::string_view::npos) {
        std::string_view whole = partial_;
        if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
        ParseLine(whole);
        partial_.clear();
      }
    }
    if (end == std::string_view::npos) {
      in_text_ = in_text_ || nulHere;
      break;
    }
    in_text_ = false;
    skipping_ = false;
    chunk.remove_prefix(end + 1);
  }
}

void RgOutputReader::Finish() {
  // A last record without its line feed counts; output that never reached a NUL is no record
  // and is counted as a stray line.
  if (!skipping_ && !partial_.empty()) {
    std::string_view whole = partial_;
    if (whole.back() == '\r') whole.remove_suffix(1);
    ParseLine(whole);
  }
  partial_.clear();
  in_text_ = false;
  skipping_ = false;
}

RgComplaints::RgComplaints(std::string_view root) : prefix_(root) {
  if (prefix_.empty() || prefix_.back() != '/') prefix_.push_back('/');
}

void RgComplaints::Feed(std::string_view chunk) {
  // Only a line's start decides, so no more of it is kept: the program's name, the prefix and
  // one byte of the name below it.
  const size_t keep = kProgramPrefix.size() + prefix_.size() + 1;
  while (!chunk.empty()) {
    const size_t end = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, end);
    if (line_.size() < keep) line_.append(piece.substr(0, keep - line_.size()));
    if (end == std::string_view::npos) return;
    Judge();
    chunk.remove_prefix(end + 1);
  }
}

void RgComplaints::Finish() { Judge(); }

void RgComplaints::Judge() {
  std::string_view line = line_;
  if (!text::IsBlank(line)) {
    ++lines_;
    if (line.starts_with(kProgramPrefix)) line.remove_prefix(kProgramPrefix.size());
    // The root's own complaint names no path below it: "<root>: Permission denied", also as
    // "<root>/: ..." when the root was given with its '/'. A name below the root that begins
    // with ':' is taken for that too, which only fails a search that could have gone on.
    if (!(line.size() > prefix_.size() && line.starts_with(prefix_) && line[prefix_.size()] != ':')) other_ = true;
  }
  line_.clear();
}

namespace {

// Refuses what rg would be handed cut short: its arguments are C strings.
errors::Status CheckArgs(const std::vector<std::string_view>& queries, std::string_view root) {
  for (std::string_view q : queries) {
    if (q.find('\0') != std::string_view::npos) return errors::Fail(kQueryNulError);
  }
  if (root.find('\0') != std::string_view::npos) return errors::Fail(kRootNulError);
  return {};
}

// One rg run for the given (trimmed, non-blank) queries, read by reader. An error when the run
// failed without printing anything (rg's "nothing found" is no failure: the reader stays empty);
// else the text of a failure the run ended in after printing lines, empty when it did not fail.
// A run whose only complaints were about files and folders below the root is no failure.
errors::Result<std::string> RunRg(std::string_view root, const std::vector<std::string_view>& queries, bool foldCase,
                                  RgOutputReader& reader) {
  std::string stderrText;
  size_t stderrDropped = 0;  // bytes past kMaxStderrBytes
  RgComplaints complaints(root);
  proc::Command cmd;
  cmd.Path = RgBinary();
  cmd.Args = rgArgs(queries, root, foldCase);
  // Every line is looked at, however many hits are in hand: one printed late may rank first.
  cmd.Stdout = [&reader](std::string_view chunk) { reader.Feed(chunk); };
  cmd.Stderr = [&stderrText, &stderrDropped, &complaints](std::string_view chunk) {
    complaints.Feed(chunk);
    const size_t take = std::min(chunk.size(), kMaxStderrBytes - stderrText.size());
    stderrText.append(chunk.substr(0, take));
    stderrDropped += chunk.size() - take;
  };

  auto run = proc::Run(cmd);
  if (!run) return std::unexpected(run.error());
  complaints.Finish();
  // rg passes over what it cannot read, says so on standard error and exits with 2 at the end;
  // what it printed is the whole answer for everything it could read, as it is for the user
  // who runs it by hand.
  if (run->Status.Success() || (run->Status.ExitedWith(2) && complaints.OnlyBelowRoot())) {
    reader.Finish();
    return std::string();
  }
  std::string_view errText = text::TrimSpace(stderrText);
  // Cut to a readable size: a tree full of unreadable files gives a line of complaint for each.
  std::string failure = !errText.empty() ? text::CutOutsideText(errText, stderrDropped) : run->Status.String();
  if (!reader.SawOutput()) {
    if (run->Status.ExitedWith(1)) return std::string();
    return errors::Fail(std::move(failure));
  }
  // Matches printed by a run that also failed are still matches.
  reader.Finish();
  return run->Status.ExitedWith(1) ? std::string() : failure;
}

}  // namespace

errors::Result<std::vector<Hit>> fixedStringSearch(std::string_view root, std::string_view query, int maxHits,
                                                   bool foldCase, size_t* unnameable, std::string_view first) {
  std::string_view q = text::TrimSpace(query);
  if (q.empty()) return std::vector<Hit>{};
  if (auto ok = CheckArgs({q}, root); !ok) return std::unexpected(ok.error());
  RgOutputReader reader(root, q, maxHits, foldCase, first);
  if (auto run = RunRg(root, {q}, foldCase, reader); !run) return std::unexpected(run.error());
  if (unnameable != nullptr) *unnameable = reader.Unnameable();
  return std::move(reader.Hits());
}

errors::Result<FormHits> FixedStringSearchForms(std::string_view root, const std::vector<std::string>& queries,
                                                int maxHits, std::string_view first) {
  FormHits out;
  out.Exact.resize(queries.size());
  out.Folded.resize(queries.size());
  out.ExactFailure.resize(queries.size());
  out.FoldedFailure.resize(queries.size());
  std::vector<RgWant> wants;
  std::vector<size_t> slot;  // index in queries of each pair of wants (exact, folded)
  std::vector<std::string_view> patterns;
  for (size_t i = 0; i < queries.size(); ++i) {
    std::string_view q = text::TrimSpace(queries[i]);
    if (q.empty()) continue;
    wants.push_back(RgWant{q, false});
    wants.push_back(RgWant{q, true});
    slot.push_back(i);
    // A pattern equal under folding to one already sent matches the same lines.
    bool seen = false;
    for (std::string_view p : patterns) seen = seen || text::EqualFold(p, q);
    if (!seen) patterns.push_back(q);
  }
  if (patterns.empty()) return out;
  if (auto ok = CheckArgs(patterns, root); !ok) return std::unexpected(ok.error());
  RgOutputReader reader(root, std::move(wants), maxHits, first);
  auto run = RunRg(root, patterns, true, reader);
  if (!run) return std::unexpected(run.error());
  const std::string& failure = *run;
  out.Unnameable = reader.Unnameable();
  for (size_t k = 0; k < slot.size(); ++k) {
    out.Exact[slot[k]] = std::move(reader.AllHits()[2 * k]);
    out.Folded[slot[k]] = std::move(reader.AllHits()[2 * k + 1]);
    if (failure.empty()) continue;
    if (!reader.Held(2 * k)) out.ExactFailure[slot[k]] = failure;
    if (!reader.Held(2 * k + 1)) out.FoldedFailure[slot[k]] = failure;
    out.Undecided = out.Undecided || (reader.SawStrayLine() && (!reader.Held(2 * k) || !reader.Held(2 * k + 1)));
  }
  return out;
}

errors::Result<std::vector<std::string>> FilesStartingWithMark(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  if (files.empty()) return out;
  std::vector<std::string_view> none;
  for (const std::string& f : files) {
    if (auto ok = CheckArgs(none, f); !ok) return std::unexpected(ok.error());
  }
  proc::Command cmd;
  cmd.Path = RgBinary();
  // Undecoded text (-E none keeps the mark), every file as text, the first matching line of each:
  // a file is named when that is its first line. Only the mark itself is printed: a whole first
  // line may be megabytes of minified text, which would crowd the other files' records out.
  cmd.Args = {"--no-config", "--null", "--with-filename", "-n", "-o", "-a", "-E", "none", "-m", "1",
              "--regexp=^\\x{FEFF}", "--"};
  for (const std::string& f : files) cmd.Args.push_back(f);
  std::string output;
  cmd.Stdout = [&output](std::string_view chunk) {
    // Twenty records of a path, a line number and the mark each.
    if (output.size() < (1u << 20)) output.append(chunk);
  };
  cmd.Stderr = [](std::string_view) {};
  auto run = proc::Run(cmd);
  if (!run) return std::unexpected(run.error());
  std::string_view rest = output;
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    std::string_view path = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
    const size_t end = rest.find('\n');
    std::string_view record = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (record.starts_with("1:")) out.push_back(paths::Clean(path));
  }
  return out;
}

errors::Result<std::vector<Hit>> FixedStringSearch(std::string_view root, std::string_view query, int maxHits) {
  return fixedStringSearch(root, query, maxHits, false);
}

errors::Result<std::vector<Hit>> FixedStringSearchFold(std::string_view root, std::string_view query, int maxHits) {
  return fixedStringSearch(root, query, maxHits, true);
}

}  // namespace search
