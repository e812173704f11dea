// Lexical path operations on a '/'-separated system. Nothing
// here touches the file system; spoken paths, host paths and rg output all pass through these,
// so file-name matching over large workspaces calls Base/Ext/Clean in tight loops.
#include "support/paths/paths.h"

#include <algorithm>

#include "support/text/text.h"

namespace paths {

// Works in one pass: "." segments are skipped, ".." removes the last written segment, and every
// other segment is copied with a single '/' before it. Over an unrooted path, a ".." with nothing
// left to remove is kept, and over a rooted one it is dropped. For example, "a/../../b" becomes
// "../b" and "/../x" becomes "/x".
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // out[0, dotdot) cannot be backtracked over: the root, or leading ".." segments.
  size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Moves back to the last '/' above dotdot, so "/a/b" becomes "/a" and "/a" becomes "/",
        // while "../a" becomes ".." without touching the kept "..".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes in unless out is empty or holds only the root.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      const size_t seg_end = std::min(n, p.find('/', r));
      out.append(p.substr(r, seg_end - r));
      r = seg_end;
    }
  }
  if (out.empty()) return ".";
  return out;
}

// Trailing slashes are ignored, so "a/b/" gives "b", and a path made only of slashes gives "/".
std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  const size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string Dir(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeps the trailing slash so that Clean turns "/a" into "/" rather than "": for example "a/b"
  // gives "a".
  return Clean(p.substr(0, slash + 1));
}

std::string Ext(std::string_view p) {
  // Scans back only within the last segment, so "a.tar.gz" gives ".gz", ".bashrc" gives all of
  // itself, and "x.d/f" gives "".
  for (size_t i = p.size(); i > 0; --i) {
    const char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return {};
}

std::string Stem(std::string_view p) {
  std::string base = Base(p);
  const std::string ext = Ext(p);
  // Ext is taken from p and not from base, so "a.go/" keeps "a.go" whole.
  if (!ext.empty() && base.size() >= ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
  return base;
}

namespace {

template <class Range>
std::string JoinRange(const Range& parts) {
  std::string joined;
  bool any = false;
  for (const auto& part : parts) {
    // Empty parts add no separator, and when every part is empty the result is "" rather than ".".
    if (std::string_view(part).empty()) continue;
    if (any) joined.push_back('/');
    joined.append(part);
    any = true;
  }
  if (!any) return {};
  return Clean(joined);
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> parts) { return JoinRange(parts); }

std::string Join(const std::vector<std::string>& parts) { return JoinRange(parts); }

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

errors::Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  const std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  // An empty base lets the loop below treat every segment of targ as differing, so base "." and
  // targ "b" give "b".
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  auto cannot = [&] { return errors::Fail(fmt::format("Rel: can't make {} relative to {}", targpath, basepath)); };
  if (base_slashed != targ_slashed) return cannot();

  // Position base[b0, bi) and targ[t0, ti) on the first segments that differ.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi == bl && ti == tl) break;  // unreachable for cleaned, unequal paths; guards the loop
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // A base that climbs above the point where they part cannot be climbed back down lexically.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // One ".." goes out for each base segment left past the parting point. For example, base
    // "a/b/c" and targ "a/x" part after "a", and this gives "../../x".
    const size_t seps = static_cast<size_t>(std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), '/'));
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) out += "/..";
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0);
    }
    return out;
  }
  // base is a prefix of targ here: base "a" and targ "a/b/c" give "b/c".
  return targ.substr(t0);
}

bool IsWithin(std::string_view root, std::string_view p) {
  const std::string r = Clean(root);
  const std::string c = Clean(p);
  if (r == "/") return IsAbs(c);
  if (r == ".") return !IsAbs(c) && c != ".." && !c.starts_with("../");
  // Requires a '/' boundary, so root "/a" contains "/a/b" but not "/ab".
  return c == r || (c.size() > r.size() && c.starts_with(r) && c[r.size()] == '/');
}

bool SameFileFold(std::string_view a, std::string_view b) {
  const std::string_view ta = text::TrimSpace(a);
  const std::string_view tb = text::TrimSpace(b);
  // A blank name never matches anything, not even another blank one.
  if (ta.empty() || tb.empty()) return false;
  return text::EqualFold(Clean(ta), Clean(tb));
}

}  // namespace paths
