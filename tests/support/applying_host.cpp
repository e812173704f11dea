// The applying host: directives carried out on a workspace on disk (see the header).
#include "support/applying_host.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "support/digest/digest.h"
#include "support/json/json.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// The byte length of the UTF-8 character at s[i] (1 for a byte that starts no valid sequence)
// and its width in UTF-16 units.
std::pair<size_t, int64_t> CharAt(std::string_view s, size_t i) {
  // Classifies by the lead byte alone: 0xC2–0xDF starts a 2-byte sequence, 0xE0–0xEF a 3-byte one
  // and 0xF0–0xF4 a 4-byte one; ASCII, a stray continuation byte or any other byte counts as one
  // byte of width 1. For example, "é" (C3 A9) gives {2, 1}.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  if (c >= 0xE0 && c <= 0xEF) n = 3;
  if (c >= 0xF0 && c <= 0xF4) n = 4;
  // A sequence cut off by the end of the text, or one with a byte that is not 10xxxxxx, is also
  // taken as a single byte of width 1, so a scan over any bytes always moves forward.
  if (n == 1 || i + n > s.size()) return {1, 1};
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {1, 1};
  }
  // Only 4-byte sequences hold code points above U+FFFF, which UTF-16 stores as a surrogate pair,
  // so they count as two columns.
  return {n, n == 4 ? 2 : 1};
}

std::optional<std::string> ReadWhole(const fs::path& p) {
  std::error_code ec;
  // A directory or a missing path gives nullopt instead of being opened; the error_code overload
  // keeps the check from throwing.
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteWhole(const fs::path& p, std::string_view text) {
  // Truncates and rewrites the whole file; a failure to open or to write both show up as a false
  // stream state.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

std::string Sha(std::string_view text) {
  auto h = digest::Sha256Hex(text);
  // An empty string when the digest cannot be computed, so it cannot match any non-empty
  // expectedSha256.
  return h ? *h : "";
}

bool Under(const fs::path& p, const fs::path& root) {
  const std::string ps = p.lexically_normal().string();
  const std::string rs = root.lexically_normal().string();
  // A purely lexical prefix test on a separator boundary, so "/ws/a" is under "/ws" but "/ws2" is
  // not; links are not followed here.
  return ps == rs || (ps.size() > rs.size() && ps.compare(0, rs.size(), rs) == 0 && ps[rs.size()] == '/');
}

}  // namespace

std::optional<size_t> ApplyingHostOffset(std::string_view text, int64_t line, int64_t character, bool strict,
                                         std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<size_t> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  // Find the line's start and end.
  size_t start = 0;
  int64_t l = 0;
  if (line < 0) {
    if (strict) return refuse(fmt::format("line {} before the first line", line));
    // A clamped negative line lands at the very start of the text, whatever the column.
    return 0;
  }
  while (l < line) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (strict) return refuse(fmt::format("line {} past the last line {}", line, l));
      // A clamped line past the last one lands at the end of the whole text, not at the start of
      // the last line.
      return text.size();
    }
    start = nl + 1;
    ++l;
  }
  size_t end = text.find('\n', start);
  // end stops before the '\n', so a column can reach the line's end but never the next line; the
  // last line may have no newline at all.
  if (end == std::string_view::npos) end = text.size();
  if (character < 0) {
    if (strict) return refuse(fmt::format("column {} before the line's start", character));
    return start;
  }
  int64_t col = 0;
  size_t i = start;
  while (col < character) {
    if (i >= end) {
      if (strict) return refuse(fmt::format("column {} past the end of line {} ({} columns)", character, line, col));
      // A clamped column past the line's end stops at the end of that line.
      return end;
    }
    const auto [len, width] = CharAt(text, i);
    if (col + width > character) {
      if (strict) return refuse(fmt::format("column {} inside a surrogate pair on line {}", character, line));
      // A column between the two units of a surrogate pair rounds down to the start of that
      // character when clamping.
      return i;
    }
    col += width;
    i += len;
  }
  return i;
}

// The root is kept absolute and normalized so that Under compares it with the normalized paths Map
// builds.
ApplyingHost::ApplyingHost(fs::path root, ApplyMode mode) : root_(fs::absolute(root).lexically_normal()), mode_(mode) {}

void ApplyingHost::Attach(ScriptedHostPeer& peer) {
  peer.Answer("host.readFile", [this](const RecordedRequest& r) { return ReadFile(r); });
  peer.Answer("host.applyDirectives", [this](const RecordedRequest& r) { return Apply(r); });
  peer.Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
  peer.Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
}

std::optional<fs::path> ApplyingHost::Map(const std::string& sent, const fs::path& base) const {
  fs::path p(sent);
  if (p.is_relative()) p = root_ / p;
  p = p.lexically_normal();
  // The lexical check comes first, so a path that climbs out with ".." is refused before anything
  // on disk is looked at.
  if (!Under(p, root_)) return std::nullopt;
  // Re-rooting under base gives the same relative place in a dry-run copy as in the real
  // workspace.
  fs::path mapped = base / p.lexically_relative(root_);
  // Where it really leads: a link may carry it anywhere. Both sides are read the same way, so a
  // base reached through a link of its own still holds what lies below it.
  std::error_code ec;
  fs::path real = fs::weakly_canonical(mapped, ec);
  if (ec) {
    // A last segment the file system cannot look at (a name too long for it): where its folder
    // leads decides, and the operation itself then fails as the file system says.
    ec.clear();
    real = fs::weakly_canonical(mapped.parent_path(), ec) / mapped.filename();
    if (ec) return std::nullopt;
  }
  // The base is resolved the same way, so the comparison holds when the base itself lies behind a
  // link.
  const fs::path realBase = fs::weakly_canonical(base, ec);
  if (ec || !Under(real, realBase)) return std::nullopt;
  // The unresolved path is what is returned, so the operation meets any link as written.
  return mapped;
}

HostReply ApplyingHost::ReadFile(const RecordedRequest& r) {
  auto params = json::Decode<protocol::HostReadFileParams>(r.params);
  // -32602 is the JSON-RPC code for invalid params.
  if (!params) return HostReply::Error(-32602, "bad params");
  auto path = Map(params->path, root_);
  // A path outside the workspace and a missing file both get the same "file not found" error.
  std::optional<std::string> text = path ? ReadWhole(*path) : std::nullopt;
  if (!text) return HostReply::Error(-32000, "file not found: " + params->path);
  protocol::HostReadFileResult res;
  res.text = *text;
  return HostReply::Result(json::ToString(res));
}

HostReply ApplyingHost::Apply(const RecordedRequest& r) {
  auto params = json::Decode<protocol::HostApplyParams>(r.params);
  if (!params) return HostReply::Error(-32602, "bad params");
  // An absent directive list is an empty batch: it is still counted and gets an empty report.
  const std::vector<protocol::VoiceTranscriptDirective> ds =
      params->directives ? *params->directives : std::vector<protocol::VoiceTranscriptDirective>{};

  // The lock covers the whole batch; Run, Directive, Action and RenameSymbol read the guarded
  // fields without locking themselves.
  std::lock_guard lock(mu_);
  if (change_) {
    const fs::path changed = root_ / change_file_;
    // The change runs once, against the real root, before any dry run, and only when the file
    // exists; it is cleared either way.
    if (auto text = ReadWhole(changed)) WriteWhole(changed, change_(*text));
    change_ = nullptr;
  }
  std::optional<std::pair<size_t, std::string>> refused;
  if (mode_.allAtOnce) {
    // A dry run on a copy of the workspace: only a batch that applies whole touches the real one.
    const fs::path scratch = root_.string() + ".dry-run";
    std::error_code ec;
    // Any leftover copy from an earlier batch is removed before copying, so the dry run starts
    // from the current workspace.
    fs::remove_all(scratch, ec);
    fs::copy(root_, scratch, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // record is false here, so a dry run never overwrites the recorded selection; the real run
    // happens only when the dry run refused nothing.
    refused = Run(ds, scratch, false);
    fs::remove_all(scratch, ec);
    if (!refused) refused = Run(ds, root_, true);
  } else {
    refused = Run(ds, root_, true);
  }
  // Every batch counts, whether or not a directive was refused.
  ++applied_;

  protocol::HostApplyResult result;
  result.items.emplace();
  // With four directives and a refusal at index 2, action by action reports ok, ok, failed,
  // skipped, while all at once reports skipped, skipped, failed, skipped, since nothing was
  // applied. A directive of the skipped kind is always reported skipped.
  for (size_t i = 0; i < ds.size(); ++i) {
    protocol::VoiceTranscriptDirectiveApplyItem item;
    if (!skip_kind_.empty() && ds[i].kind == skip_kind_ && (!refused || i < refused->first)) {
      item.status = protocol::kApplySkipped;
    } else if (!refused || i < refused->first) {
      item.status = mode_.allAtOnce && refused ? protocol::kApplySkipped : protocol::kApplyOk;
    } else if (i == refused->first) {
      item.status = protocol::kApplyFailed;
      item.message = refused->second;
    } else {
      item.status = protocol::kApplySkipped;
    }
    result.items->push_back(std::move(item));
  }
  // At most one refusal is recorded per batch, the first one.
  if (refused) refusals_.push_back(fmt::format("directive {}: {}", refused->first, refused->second));
  if (alter_report_) {
    // The alteration touches only the report sent back; the refusal has already been recorded from
    // the real outcome, and the hook is cleared after one use.
    alter_report_(*result.items);
    alter_report_ = nullptr;
  }
  return HostReply::Result(json::ToString(result));
}

std::optional<std::pair<size_t, std::string>> ApplyingHost::Run(
    const std::vector<protocol::VoiceTranscriptDirective>& ds, const fs::path& base, bool record) {
  for (size_t i = 0; i < ds.size(); ++i) {
    // Directives of the skipped kind are passed over in both the dry and the real run, so they can
    // never be the refusal.
    if (!skip_kind_.empty() && ds[i].kind == skip_kind_) continue;
    // The first refusal ends the run, and later directives are not tried; those before it stay
    // applied under base.
    if (auto why = Directive(ds[i], base, record)) return std::pair{i, *why};
  }
  return std::nullopt;
}

std::optional<std::string> ApplyingHost::Directive(const protocol::VoiceTranscriptDirective& d, const fs::path& base,
                                                   bool record) {
  std::error_code ec;
  if (d.kind == protocol::kDirectiveEdit) {
    if (!d.editDirective) return "edit directive without its payload";
    // Actions run one after another on disk, each reading the file afresh; if one is refused,
    // those before it in the same directive stay applied under base.
    for (const auto& a : d.editDirective->actions.value_or(std::vector<protocol::EditAction>{})) {
      if (auto why = Action(a, base)) return why;
    }
    return std::nullopt;
  }
  if (d.kind == protocol::kDirectiveDeleteFile) {
    auto p = d.deleteFileDirective ? Map(d.deleteFileDirective->path, base) : std::nullopt;
    if (!p) return "delete outside the workspace";
    // symlink_status counts a dangling link as present, so the link itself is what gets removed.
    if (!fs::exists(fs::symlink_status(*p, ec))) return "delete: no such path";
    fs::remove_all(*p, ec);
    return ec ? std::optional<std::string>("delete: " + ec.message()) : std::nullopt;
  }
  if (d.kind == protocol::kDirectiveMovePath) {
    auto from = d.movePathDirective ? Map(d.movePathDirective->from, base) : std::nullopt;
    auto to = d.movePathDirective ? Map(d.movePathDirective->to, base) : std::nullopt;
    if (!from || !to) return "move outside the workspace";
    if (!fs::exists(fs::symlink_status(*from, ec))) return "move: no such source";
    // An existing destination is refused rather than replaced.
    if (fs::exists(fs::symlink_status(*to, ec))) return "move: destination exists, not overwritten";
    // Missing parent folders of the destination are made first.
    fs::create_directories(to->parent_path(), ec);
    fs::rename(*from, *to, ec);
    return ec ? std::optional<std::string>("move: " + ec.message()) : std::nullopt;
  }
  if (d.kind == protocol::kDirectiveCreateFolder) {
    auto p = d.createFolderDirective ? Map(d.createFolderDirective->path, base) : std::nullopt;
    if (!p) return "create folder outside the workspace";
    // A folder that already exists is accepted without change; only a non-folder in the way is
    // refused.
    if (fs::exists(*p, ec) && !fs::is_directory(*p, ec)) return "create folder: a file is in the way";
    fs::create_directories(*p, ec);
    return ec ? std::optional<std::string>("create folder: " + ec.message()) : std::nullopt;
  }
  if (d.kind == protocol::kDirectiveNavigate) {
    // Only a real run records anything, and a navigation without a selectRange changes nothing.
    if (!record || !d.navigationDirective || !d.navigationDirective->action) return std::nullopt;
    const auto& sel = d.navigationDirective->action->selectRange;
    if (!sel) return std::nullopt;
    auto p = Map(sel->target.path, base);
    std::optional<std::string> text = p ? ReadWhole(*p) : std::nullopt;
    if (!text) return "select: no such file";
    const auto& t = sel->target;
    auto s = ApplyingHostOffset(*text, t.startLine, t.startChar, false, nullptr);
    auto e = ApplyingHostOffset(*text, t.endLine, t.endChar, false, nullptr);
    selection_ = t;
    // Positions are clamped here; a range whose end comes before its start records the selection
    // with empty text.
    selected_text_ = s && e && *s <= *e ? text->substr(*s, *e - *s) : "";
    return std::nullopt;
  }
  // Directive runs only inside Apply, which holds mu_.
  if (d.kind == protocol::kDirectiveRename && d.renameDirective && rename_symbols_) {
    return RenameSymbol(*d.renameDirective, base);
  }
  // Code actions, formatting, commands, undo (and renames unless asked for) change nothing a test
  // reads here.
  return std::nullopt;
}

std::optional<std::string> ApplyingHost::RenameSymbol(const protocol::RenameDirective& r, const fs::path& base) {
  auto p = Map(r.path, base);
  if (!p) return "rename outside the workspace: " + r.path;
  std::optional<std::string> text = ReadWhole(*p);
  if (!text) return "rename: no such file: " + r.path;
  std::string why;
  // Rename positions are always strict, whatever the mode.
  auto at = ApplyingHostOffset(*text, r.position.line, r.position.character, true, &why);
  if (!at) return "rename: " + why;
  // Only ASCII bytes count as word characters; any byte of a non-ASCII UTF-8 character ends a
  // word.
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  size_t start = *at;
  size_t end = *at;
  while (start > 0 && word((*text)[start - 1])) --start;
  while (end < text->size() && word((*text)[end])) ++end;
  if (start == end) return "rename: no symbol at the position";
  const std::string ident = text->substr(start, end - start);
  std::string out;
  // Each whole-word match of the identifier in the original text is replaced; the scan jumps past
  // each match, so the new name is never matched again.
  for (size_t i = 0; i < text->size();) {
    const bool boundaryBefore = i == 0 || !word((*text)[i - 1]);
    const size_t after = i + ident.size();
    if (boundaryBefore && text->compare(i, ident.size(), ident) == 0 &&
        (after == text->size() || !word((*text)[after]))) {
      out += r.newName;
      i = after;
    } else {
      out += (*text)[i++];
    }
  }
  return WriteWhole(*p, out) ? std::nullopt : std::optional<std::string>("rename: cannot write");
}

std::optional<std::string> ApplyingHost::Action(const protocol::EditAction& a, const fs::path& base) {
  auto p = Map(a.path, base);
  if (!p) return "edit outside the workspace: " + a.path;
  std::error_code ec;
  if (a.kind == protocol::kEditCreateFile) {
    // An existing path, even a dangling link, is refused; missing parent folders are created
    // before writing.
    if (fs::exists(fs::symlink_status(*p, ec))) return "create: file exists, not overwritten: " + a.path;
    fs::create_directories(p->parent_path(), ec);
    return WriteWhole(*p, a.content) ? std::nullopt : std::optional<std::string>("create: cannot write");
  }
  std::optional<std::string> text = ReadWhole(*p);
  if (!text) return "no such file: " + a.path;
  if (a.kind == protocol::kEditAppendToFile) {
    text->append(a.text);
    return WriteWhole(*p, *text) ? std::nullopt : std::optional<std::string>("append: cannot write");
  }
  if (a.kind != protocol::kEditReplaceRange) return "unknown edit action " + a.kind;
  if (!a.range) return "replace_range without a range";
  const auto& r = *a.range;
  std::string why;
  // The mode decides whether positions out of range are refused or clamped.
  auto s = ApplyingHostOffset(*text, r.startLine, r.startChar, mode_.strictPositions, &why);
  if (!s) return "range start: " + why;
  auto e = ApplyingHostOffset(*text, r.endLine, r.endChar, mode_.strictPositions, &why);
  if (!e) return "range end: " + why;
  if (*e < *s) {
    if (mode_.strictPositions) return "range end before its start";
    // With clamping, a reversed range is applied as if its ends were swapped.
    std::swap(*s, *e);
  }
  // The hash covers the bytes the range holds now, after earlier actions of the same directive; an
  // action with no expectedSha256 is never checked.
  if (mode_.checkHashes && !a.expectedSha256.empty() && Sha(text->substr(*s, *e - *s)) != a.expectedSha256) {
    return "content changed: expectedSha256 does not match the range";
  }
  text->replace(*s, *e - *s, a.newText);
  return WriteWhole(*p, *text) ? std::nullopt : std::optional<std::string>("replace: cannot write");
}

void ApplyingHost::ChangeBeforeNextApply(std::string rel, std::function<std::string(std::string)> change) {
  std::lock_guard lock(mu_);
  change_file_ = std::move(rel);
  // Setting this again before a batch replaces the earlier change.
  change_ = std::move(change);
}

void ApplyingHost::RenameSymbolsOnDisk() {
  std::lock_guard lock(mu_);
  rename_symbols_ = true;
}

void ApplyingHost::SkipDirectivesOfKind(std::string kind) {
  std::lock_guard lock(mu_);
  skip_kind_ = std::move(kind);
}

void ApplyingHost::AlterNextReport(std::function<void(ReportItems&)> alter) {
  std::lock_guard lock(mu_);
  alter_report_ = std::move(alter);
}

// Reads straight from the root without the lock or Map, since root_ is const and nothing guarded
// is touched.
std::optional<std::string> ApplyingHost::Disk(const std::string& rel) const { return ReadWhole(root_ / rel); }

std::optional<protocol::SelectRangeTarget> ApplyingHost::LastSelection() const {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, so the caller never shares the field with the pump
  // thread.
  return selection_;
}

std::string ApplyingHost::LastSelectedText() const {
  std::lock_guard lock(mu_);
  return selected_text_;
}

std::vector<std::string> ApplyingHost::Refusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

size_t ApplyingHost::AppliedBatches() const {
  std::lock_guard lock(mu_);
  return applied_;
}

}  // namespace testsupport
