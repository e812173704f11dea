// Reading the workspace's directories: a depth-first walk with a fixed order, a folder listing,
// a path's status and where a path really leads; and a non-blocking second opening of an output
// pipe. The daemon never writes a file, so nothing here does either.
//
// The walk is our own over opendir/readdir rather than std::filesystem because its guarantees
// are what the finders rely on: every folder's entries come in byte order of their names (so
// which entries a capped walk collects is deterministic), a folder is visited before its
// contents, a symbolic link is never followed and is reported as a file, and d_type is trusted
// so a walk costs one getdents stream per folder and no stat per entry.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"

namespace fsys {

// One visited entry. The views are valid only during the visitor call.
struct WalkEntry {
  // The root joined with the entry's relative path ("a/b" under root ".", "/a" under root "/").
  std::string_view path;
  // The path relative to the root; empty for the root itself.
  std::string_view rel;
  // The entry's own name; for the root, the root as given.
  std::string_view name;
  // A folder that the walk will enter. A symbolic link is never a folder here.
  bool is_dir = false;
  bool is_symlink = false;
  // 0 for the root, 1 for its entries, and so on.
  int depth = 0;
  // Non-zero (an errno value) when this entry could not be read. A folder whose listing fails
  // is visited twice: first normally, then once more with the error, so the visitor decides what
  // a failed listing means; the entries read before the error are walked after that unless the
  // second visit answers kSkipDir (or kStop). A root that cannot be found is visited once, with
  // the error and is_dir false.
  int error = 0;
};

enum class WalkAction {
  kContinue,  // go on (into a folder's contents when the entry is a folder)
  kSkipDir,   // on a folder: do not enter it; on anything else: same as kContinue
  kStop,      // end the whole walk at once
};

using WalkVisitor = std::function<WalkAction(const WalkEntry&)>;

// Walks the tree under root depth first. The root path is used as given (trailing separators
// aside); the root itself is followed when it is a symbolic link, since the caller named it,
// while every link below it is reported as a file and never entered.
void Walk(std::string_view root, const WalkVisitor& visit);

// One entry of a folder listing.
struct DirEntry {
  std::string name;
  // As the listing reports it: a symbolic link is not a folder, even when it points to one.
  bool is_dir = false;
  bool operator==(const DirEntry&) const = default;
};

// The entries of one folder in byte order of their names ("." and ".." left out). Fails when the
// folder is missing, is not a folder or cannot be read.
errors::Result<std::vector<DirEntry>> ListDir(std::string_view dir);

struct PathStatus {
  bool exists = false;
  bool is_dir = false;
};

// Whether path exists and is a folder, following symbolic links (a link to a folder is a folder;
// a dangling link does not exist).
PathStatus Stat(std::string_view path);

// Whether anything sits at path itself, a symbolic link included even when it leads nowhere:
// what a move or a create onto path would replace.
bool Occupied(std::string_view path);

// Where path really leads: every symbolic link along it followed (also one that leads nowhere,
// whose target is then read the same way) and every ".." taken on disk after the links before
// it, as far as the parts exist; parts that do not exist are kept as written. A relative path is
// read from the current folder and comes back absolute. Fails only on a chain of links too long
// to follow (a loop) or a current folder that cannot be told.
errors::Result<std::string> ResolvePath(std::string_view path);

// ---- Descriptors ----

// A second opening of the pipe behind fd, write-only and non-blocking (through /proc/self/fd),
// or -1 when fd is no pipe or cannot be opened again. It is an open file description of its own,
// so its O_NONBLOCK touches no one else who shares fd (the host, a parent shell). The caller
// closes it.
int ReopenPipeNonBlocking(int fd);

}  // namespace fsys
