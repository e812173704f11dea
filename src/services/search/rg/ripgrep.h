// The plain-text fallback of the content search: fixed-string queries searched under one root by
// ripgrep (`rg`) as a child process, each reported line turned into a Hit. FixedStringSearch and
// FixedStringSearchFold search one query; FixedStringSearchForms gives several queries, with and
// without case folding, what their separate runs would give, from a single run.
//
// What a line of rg output may decide is kept small on purpose. rg runs with --no-config (a
// user's ripgrep configuration cannot change the format we parse) and --null (a path ends at a
// NUL byte, which no file name and no line of text can forge), so the text of a searched line
// never chooses a hit's path or numbers; and a hit whose path is not the root or under it is
// dropped all the same. One output record is therefore the path up to its NUL, whatever bytes
// it holds (a file or folder name may hold a line feed), then line:column:text up to the line
// feed; splitting the output into lines first would let a folder named "x\n" followed by a path
// of the workspace put a hit in a file that does not hold it. The path is taken byte for byte
// (cleaned, never trimmed: "main.go " is another file than "main.go").
//
// Columns: rg reports byte columns, while everything the daemon sends the host or keeps in a
// session counts UTF-16 code units (the host's own symbol hits do too). The conversion happens
// here, where the whole line is at hand: Char0 is the UTF-16 column of the match and Len the
// UTF-16 length of the text that matched. Under case folding that text can differ in length
// from the query (the Kelvin sign takes three bytes, the k it folds with one), so it is found
// again at rg's column with the same simple case folding rg applies. On ASCII lines both are the
// byte values.
//
// Which hits are kept does not depend on the order rg prints files in (its threads finish files in
// a different order at every run): of the lines it prints, the maxHits first under one order are
// kept, the hits in a file the caller names first (the file being edited), then by path (bytes)
// and line. The same query on the same tree gives the same hits, in that order. rg prints a
// file's lines together, so a file whose lines all come after every list's last kept hit is
// passed over after its first line, without looking into its text.
//
// A path that is not valid UTF-8 cannot be named to the host (the wire writes its bad bytes as
// U+FFFD, which may name another file), so its lines give no hits; the reader counts them, for
// the search to say that some files were left out.
//
// Arguments reach rg as C strings: a query or root holding a NUL byte would be cut short at it
// and something else searched, so such a search is refused before anything is started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"

namespace search {

// One content hit.
struct Hit {
  std::string Path;  // trimmed and cleaned; absolute when the root is
  int64_t Line0 = 0;  // zero-based line
  int64_t Char0 = 0;  // zero-based column of the first match, UTF-16 code units
  int64_t Len = 0;    // length of the match, UTF-16 code units
  std::string Preview;  // the line's text, trimmed
  // What the match covers, byte for byte as the line held it when found (every hit of rg has
  // it; a host symbol hit has it when its preview holds it). It is kept with the session's hit
  // and never shown; delete and rename check it before acting.
  std::optional<std::string> Text;
  bool operator==(const Hit&) const = default;
};

// The environment variable naming the rg executable; read at every search.
inline constexpr char kRgBinEnv[] = "VIZURI_RG_BIN";
// Hits taken when a caller asks for none or a negative number.
inline constexpr int kRgDefaultMaxHits = 20;
// The longest output record read (path, NUL, line:column:text), line end excluded; longer
// records are skipped.
inline constexpr size_t kRgMaxLineBytes = 65535;

// VIZURI_RG_BIN trimmed, or "rg" when that is blank. A bare name is looked up only in the
// absolute entries of PATH when the search starts.
std::string RgBinary();

// Case-sensitive search for the trimmed query as a fixed string under root; at most maxHits hits
// (20 when maxHits <= 0), the first ones by path and line. A blank query starts nothing.
errors::Result<std::vector<Hit>> FixedStringSearch(std::string_view root, std::string_view query, int maxHits);
// The same with rg's case folding (-i).
errors::Result<std::vector<Hit>> FixedStringSearchFold(std::string_view root, std::string_view query, int maxHits);
// unnameable, when given, gets the number of printed lines left out for a path that is not
// valid UTF-8. The hits in the file first names (compared as paths::SameFileFold does) are kept
// before all others.
errors::Result<std::vector<Hit>> fixedStringSearch(std::string_view root, std::string_view query, int maxHits,
                                                   bool foldCase, size_t* unnameable = nullptr,
                                                   std::string_view first = {});

// The hits that separate runs for several queries would give, from one rg run: rg searches with
// case folding for every query (those equal under folding sent once), and each printed line is
// given to every query it holds. Exact[i] is what FixedStringSearch would give for queries[i]
// (the lines holding it as it is), Folded[i] what FixedStringSearchFold would give (the lines
// holding it under simple case folding); each list in the kept order (the hits in the file first
// names, then by path and line), with the query's first occurrence on the line as the column, at
// most maxHits hits. One walk of the tree
// serves every form of a spoken query and both letter-case passes, which is what makes trying
// them affordable. A blank query gets no hits and is not sent.
//
// Failures follow the separate runs too. A run that only passed over files and folders below the
// root it could not read (see RgComplaints) is no failure. A run that fails before printing
// anything fails every query (the error). A run that ends in failure after printing lines (killed,
// or a complaint of another kind) keeps its hits, as a run of one query does; a query's own run
// would have met the same failure, since rg's errors come from the tree and not the pattern, but
// would have printed only the lines holding that query, so it fails exactly when no printed line
// holds it: ExactFailure[i] / FoldedFailure[i] then carry the error text, else they are empty.
// When such a failed run also printed a line no query can be shown to hold (too long to read,
// not in rg's format), whether the queries not seen would have failed is unknown: Undecided is
// set, and the caller makes the runs one by one.
struct FormHits {
  std::vector<std::vector<Hit>> Exact;
  std::vector<std::vector<Hit>> Folded;
  std::vector<std::string> ExactFailure;
  std::vector<std::string> FoldedFailure;
  bool Undecided = false;
  // Printed lines left out because their path is not valid UTF-8.
  size_t Unnameable = 0;
  bool operator==(const FormHits&) const = default;
};
errors::Result<FormHits> FixedStringSearchForms(std::string_view root, const std::vector<std::string>& queries,
                                                int maxHits, std::string_view first = {});

// The most bytes a hit's preview takes inside a reply line, its JSON escapes counted (a '<' is
// written as six): a list of twenty hits then fits the line limit with room to spare for their
// paths, however long their lines are.
inline constexpr size_t kPreviewMaxWrittenBytes = 8192;
// Put at each side where a preview was cut.
inline constexpr std::string_view kPreviewCutMark = "\u2026";
// A preview as it goes into a hit: whole when its written form fits max bytes; else cut at
// character boundaries around the match (matchLen bytes at byte matchAt), which it keeps whole
// (when the match alone is too long, as much of it as fits, from its start), with the mark at
// each side that was cut. Context is taken before and after the match in turn.
std::string FitPreview(std::string_view preview, size_t matchAt, size_t matchLen,
                       size_t max = kPreviewMaxWrittenBytes);

// The byte offset of the first occurrence of needle in hay where each character is equal under
// simple case folding (an invalid byte only to itself); npos when there is none.
size_t FindFold(std::string_view hay, std::string_view needle);
// The byte length of the text at the start of hay that equals needle character by character
// under that folding; npos when hay does not start with such a text.
size_t FoldPrefixLen(std::string_view hay, std::string_view needle);

// Of the given files (paths as hits carry them), those whose text begins with a UTF-8 byte order
// mark, cleaned, in no particular order. rg drops the mark before it searches, so the columns of
// a hit on a file's first line count from after it, while a host's text may hold it: this tells
// whose first-line columns the host's text may shift. One rg run reads the files' bytes as they
// are (no decoding); a file that cannot be read is not named.
errors::Result<std::vector<std::string>> FilesStartingWithMark(const std::vector<std::string>& files);

// The refusal of a query that holds a NUL byte.
inline constexpr char kQueryNulError[] = "query holds a NUL character, which rg cannot search for";
// The refusal of a root that holds a NUL byte.
inline constexpr char kRootNulError[] = "workspace root holds a NUL character, which rg cannot search";

// Tells, from what rg wrote on standard error, a run that searched everything it could from one
// that could not search at all. rg names each file or folder it cannot read (or that vanished
// while it searched) on a line of its own, "<path>: <reason>", the path being the root as it was
// given joined with the names below it, and searches on. Its other complaints (a root it cannot
// read or find, arguments it refuses) name the root itself or no path. A name that holds a line
// feed can only add lines, and so only make the run look more failed than it was.
class RgComplaints {
 public:
  // root exactly as rg was given it.
  explicit RgComplaints(std::string_view root);
  // Any piece of standard error; lines may span pieces.
  void Feed(std::string_view chunk);
  // Ends standard error (a last line without a line feed counts).
  void Finish();
  // rg complained, and only about paths below the root.
  bool OnlyBelowRoot() const { return lines_ > 0 && !other_; }

 private:
  // Newer versions of rg start each complaint with its name.
  static constexpr std::string_view kProgramPrefix = "rg: ";
  void Judge();
  std::string prefix_;  // the root with one '/' after it
  std::string line_;    // the start of the line being read
  size_t lines_ = 0;    // non-blank lines
  bool other_ = false;  // a line that names no path below the root
};

// One list of hits a reader fills: the lines that hold query, exactly or under case folding.
struct RgWant {
  std::string_view query;  // trimmed, not blank
  bool fold = false;
};

// Turns rg's output into hits as it arrives, so output beyond the caps is never held.
class RgOutputReader {
 public:
  // One query (trimmed), searched with case folding when fold is set; maxHits > 0. Every line is
  // a hit of it, at the column rg printed. Hits in the file first names are kept first.
  RgOutputReader(std::string_view root, std::string_view query, int maxHits, bool fold = false,
                 std::string_view first = {});
  // Several lists: a line is a hit of every want whose query it holds, at the column where that
  // query first occurs.
  RgOutputReader(std::string_view root, std::vector<RgWant> wants, int maxHits, std::string_view first = {});

  // Any piece of output; records may span pieces. A record is everything up to its first NUL
  // (the path), then everything up to the next line feed.
  void Feed(std::string_view chunk);
  // Ends the output (a last record without a line feed counts).
  void Finish();

  // Whether any byte at all was fed.
  bool SawOutput() const { return saw_output_; }
  // The hits of the first (only) list, in the kept order.
  std::vector<Hit>& Hits() { return hits_[0]; }
  // Every list, in the order of the wants.
  std::vector<std::vector<Hit>>& AllHits() { return hits_; }
  // Whether a line read held want's query, whether or not it became a hit (outside the root,
  // past the cap): a run for that query alone would have printed something.
  bool Held(size_t want) const { return held_[want]; }
  // Whether a line was read that no want's query could be found in: too long, blank, not in
  // rg's format.
  bool SawStrayLine() const { return stray_; }
  // Lines that held a query in a file under the root whose path is not valid UTF-8: left out.
  size_t Unnameable() const { return unnameable_; }

  // One output record (path, NUL, line:column:text), line feed and carriage return removed;
  // appends the hits it gives.
  void ParseLine(std::string_view line);

 private:
  // Returns whether some want's query is in the line.
  bool ReadLine(std::string_view line);
  size_t Find(size_t want, std::string_view body) const;
  // The byte length of want's match at byte offset at of body; npos when its query is not there.
  size_t MatchBytes(size_t want, std::string_view body, size_t at) const;
  // What the lines of one file are ranked by, and what its path decides; judged once per file.
  // Most files printed never give a hit once the lists are full, so what only a hit needs is
  // judged when the first one comes.
  struct FileSeen {
    std::string raw;   // the path as printed
    std::string path;  // cleaned
    bool other = true;  // not the file named first
    bool beyond = false;  // every list is full of hits that rank before this file's lines
    bool judged = false;  // within and nameable are set
    bool within = false;
    bool nameable = false;
  };
  FileSeen& Seen(std::string_view rawPath);
  // Whether want's list is full and its last hit ranks before line0 of the file.
  bool Closed(size_t want, const FileSeen& f, int64_t line0) const;
  void Add(size_t want, const FileSeen& f, int64_t line0, size_t byteCol, std::string_view body);

  std::string root_;  // cleaned
  std::vector<RgWant> wants_;
  bool rg_column_;  // one list that takes rg's column
  size_t max_hits_;
  std::string first_;  // blank: no file comes first
  std::vector<std::vector<Hit>> hits_;  // one list per want, in the kept order, at most max_hits_
  std::vector<std::vector<bool>> other_;  // beside each hit: not in the file named first
  FileSeen file_;                       // the file of the last record
  bool file_valid_ = false;
  std::vector<size_t> at_;              // per line: where each want's query occurs
  std::vector<bool> held_;              // per want: see Held
  bool stray_ = false;
  size_t unnameable_ = 0;
  std::string partial_;        // the record being assembled
  bool in_text_ = false;       // the record's NUL has been read: it ends at the next line feed
  bool skipping_ = false;      // inside an overlong record: drop until its end
  bool saw_output_ = false;
};

}  // namespace search
