// The directory walk, folder listing, path status and link resolution over POSIX calls. Folders are opened with
// openat relative to their parent's descriptor (no path lookup from the root each time) and with
// O_NOFOLLOW, so a folder swapped for a link between listing and opening is reported, not entered.
#include "support/fsys/fsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace fsys {
namespace {

// Beyond this depth a folder's descriptor is closed as soon as its listing is read, and its
// sub-folders are opened by full path, so a pathological tree cannot exhaust descriptors.
constexpr int kMaxHeldDescriptors = 128;

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder's entries: the names packed in one buffer, sorted by byte order.
struct Listing {
  struct Item {
    uint32_t off;
    uint32_t len;
    unsigned char type;  // d_type
  };
  std::string names;
  std::vector<Item> items;
  int error = 0;  // set when reading stopped early; the items read so far are kept

  std::string_view Name(const Item& it) const { return std::string_view(names).substr(it.off, it.len); }
};

bool IsDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Reads every entry of dir (which it does not close) into out, sorted by name.
void ReadListing(DIR* dir, Listing& out) {
  for (;;) {
    errno = 0;
    const dirent* de = readdir(dir);
    if (de == nullptr) {
      out.error = errno;
      break;
    }
    if (IsDotOrDotDot(de->d_name)) continue;
    const size_t len = strlen(de->d_name);
    out.items.push_back({static_cast<uint32_t>(out.names.size()), static_cast<uint32_t>(len), de->d_type});
    out.names.append(de->d_name, len);
  }
  const std::string_view names = out.names;
  std::sort(out.items.begin(), out.items.end(), [names](const Listing::Item& a, const Listing::Item& b) {
    // string_view comparison is char_traits<char>::compare, which compares as unsigned char.
    return names.substr(a.off, a.len) < names.substr(b.off, b.len);
  });
}

class Walker {
 public:
  explicit Walker(const WalkVisitor& visit) : visit_(visit) {}

  void Run(std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root.empty()) {
      Emit(root, root, root, false, false, 0, ENOENT);
      return;
    }
    root_.assign(root);
    // path_ holds the prefix followed by the relative path, so the relative path is a suffix of
    // it: "a" under ".", "/a" under "/", "root/a" otherwise.
    if (root == ".") prefix_len_ = 0;
    else if (root == "/") prefix_len_ = 1;
    else prefix_len_ = root.size() + 1;

    struct stat st;
    if (stat(root_.c_str(), &st) != 0) {
      Emit(root_, {}, root_, false, false, 0, errno);
      return;
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    if (Emit(root_, {}, root_, is_dir, false, 0, 0) != WalkAction::kContinue || !is_dir) return;
    const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      Emit(root_, {}, root_, true, false, 0, errno);
      return;
    }
    path_.assign(root_);
    if (root == ".") path_.clear();
    else if (root != "/") path_.push_back('/');
    WalkDir(fd, 1);
  }

 private:
  WalkAction Emit(std::string_view path, std::string_view rel, std::string_view name, bool is_dir,
                  bool is_symlink, int depth, int error) {
    WalkEntry e;
    e.path = path;
    e.rel = rel;
    e.name = name;
    e.is_dir = is_dir;
    e.is_symlink = is_symlink;
    e.depth = depth;
    e.error = error;
    const WalkAction a = visit_(e);
    if (a == WalkAction::kStop) stopped_ = true;
    return a;
  }

  std::string_view Rel() const { return std::string_view(path_).substr(prefix_len_); }

  // The folder's second visit, with the error that cut its listing short. path_ holds the
  // folder's path (with a trailing '/' for the root).
  WalkAction EmitFolderError(int depth, int err) {
    if (depth == 1) return Emit(root_, {}, root_, true, false, 0, err);
    const std::string_view rel = Rel();
    const size_t slash = rel.rfind('/');
    return Emit(path_, rel, slash == std::string_view::npos ? rel : rel.substr(slash + 1), true, false,
                depth - 1, err);
  }

  // Walks the contents, at the given depth, of the open folder fd (owned from here on) whose
  // path is in path_.
  void WalkDir(int fd, int depth) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      close(fd);
      EmitFolderError(depth, err);
      return;
    }
    Listing listing;
    ReadListing(dir, listing);
    // The entries read before the error are still walked, unless the visitor skips the folder
    // on hearing of the error.
    if (listing.error != 0 && EmitFolderError(depth, listing.error) != WalkAction::kContinue) {
      closedir(dir);
      return;
    }
    const bool hold = depth <= kMaxHeldDescriptors;
    if (!hold) {
      closedir(dir);
      dir = nullptr;
    }
    const int parent_fd = hold ? dirfd(dir) : AT_FDCWD;

    const size_t base_len = path_.size();
    // Inside the root, path_ already ends with the prefix; deeper, a '/' joins the name.
    const bool add_slash = depth > 1;
    for (const Listing::Item& it : listing.items) {
      const std::string_view name = listing.Name(it);
      path_.resize(base_len);
      if (add_slash) path_.push_back('/');
      const size_t name_start = path_.size();
      path_.append(name);
      // With a held parent the name alone is enough; otherwise the whole path is opened.
      const char* at_name = hold ? path_.c_str() + name_start : path_.c_str();

      bool is_dir = it.type == DT_DIR;
      bool is_link = it.type == DT_LNK;
      if (it.type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(parent_fd, at_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          Emit(path_, Rel(), name, false, false, depth, errno);
          if (stopped_) break;
          continue;
        }
        is_dir = S_ISDIR(st.st_mode);
        is_link = S_ISLNK(st.st_mode);
      }

      const WalkAction a = Emit(path_, Rel(), name, is_dir, is_link, depth, 0);
      if (a == WalkAction::kStop) break;
      if (!is_dir || a == WalkAction::kSkipDir) continue;

      const int child = openat(parent_fd, at_name, kOpenDirFlags);
      if (child < 0) {
        Emit(path_, Rel(), name, true, false, depth, errno);
        if (stopped_) break;
        continue;
      }
      WalkDir(child, depth + 1);
      if (stopped_) break;
    }
    path_.resize(base_len);
    if (dir != nullptr) closedir(dir);
  }

  const WalkVisitor& visit_;
  std::string root_;
  std::string path_;
  size_t prefix_len_ = 0;
  bool stopped_ = false;
};

}  // namespace

void Walk(std::string_view root, const WalkVisitor& visit) { Walker(visit).Run(root); }

errors::Result<std::vector<DirEntry>> ListDir(std::string_view dir) {
  const std::string path(dir.empty() ? std::string_view(".") : dir);
  DIR* d = opendir(path.c_str());
  if (d == nullptr) {
    return errors::Fail(fmt::format("open {}: {}", path, strerror(errno)));
  }
  Listing listing;
  ReadListing(d, listing);
  std::vector<DirEntry> out;
  out.reserve(listing.items.size());
  for (const Listing::Item& it : listing.items) {
    const std::string_view name = listing.Name(it);
    bool is_dir = it.type == DT_DIR;
    if (it.type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      is_dir = S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), is_dir});
  }
  closedir(d);
  if (listing.error != 0) {
    return errors::Fail(fmt::format("readdir {}: {}", path, strerror(listing.error)));
  }
  return out;
}

PathStatus Stat(std::string_view path) {
  struct stat st;
  if (path.empty() || stat(std::string(path).c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode)};
}

bool Occupied(std::string_view path) {
  struct stat st;
  return !path.empty() && lstat(std::string(path).c_str(), &st) == 0;
}

errors::Result<std::string> ResolvePath(std::string_view path) {
  // The kernel's own bound on the links one lookup may follow.
  constexpr int kMaxLinks = 40;

  // The part resolved so far, every segment of it real (no link), so a ".." can be taken
  // lexically; "" stands for "/".
  std::string cur;
  if (path.empty() || path.front() != '/') {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return errors::Fail(fmt::format("getcwd: {}", strerror(errno)));
    cur = buf;
    if (cur == "/") cur.clear();
  }

  // The segments still to walk, the next one last, so a link's target goes in front of the rest.
  std::vector<std::string> todo;
  auto push = [&todo](std::string_view p) {
    const size_t first = todo.size();
    size_t from = 0;
    while (from <= p.size()) {
      size_t slash = p.find('/', from);
      if (slash == std::string_view::npos) slash = p.size();
      if (slash > from) todo.emplace_back(p.substr(from, slash - from));
      from = slash + 1;
    }
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
  };
  push(path);

  int links = 0;
  while (!todo.empty()) {
    std::string seg = std::move(todo.back());
    todo.pop_back();
    if (seg == ".") continue;
    if (seg == "..") {
      const size_t slash = cur.rfind('/');
      cur.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = cur + "/" + seg;
    struct stat st;
    // A part that cannot be looked at (missing, under a file, unreadable) is kept as written.
    if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        return errors::Fail(fmt::format("resolve {}: too many levels of symbolic links", path));
      }
      char target[PATH_MAX];
      const ssize_t n = readlink(next.c_str(), target, sizeof target);
      if (n > 0 && static_cast<size_t>(n) < sizeof target) {
        if (target[0] == '/') cur.clear();
        push(std::string_view(target, static_cast<size_t>(n)));
        continue;
      }
    }
    cur = std::move(next);
  }
  return cur.empty() ? std::string("/") : cur;
}

int ReopenPipeNonBlocking(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int again = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (again < 0) return -1;
  // The path names whatever fd is now; a descriptor replaced meanwhile would be another file.
  struct stat st_again {};
  if (::fstat(again, &st_again) != 0 || st_again.st_dev != st.st_dev || st_again.st_ino != st.st_ino) {
    ::close(again);
    return -1;
  }
  return again;
}

}  // namespace fsys
