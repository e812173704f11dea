// "rename": the focused file or folder gets a new base name in its own folder. The name is the
// spoken "rename ... to <name>" or the model's answer, cut down to one safe path segment, and
// refused when it holds a control character or names something that already exists. Before
// a file is renamed, its main symbol (the first whole-word occurrence of the old file stem) is
// renamed through the editor's language server when a new identifier can be told; that attempt
// never stops the file rename.
#include <optional>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "flows/workspaceselect/delete_rename.h"
#include "support/fsys/fsys.h"
#include "support/json/json.h"
#include "support/paths/paths.h"
#include "services/search/path_finder.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "services/workspace/roots.h"

namespace fileselect {
namespace {

constexpr char kRenameSystemPrompt[] =
    "You extract a rename target from a voice transcript for the selected file or folder path.\n"
    "Return JSON only: newBaseName is the new basename (keep the extension appropriate for a code file when "
    "relevant).\n"
    "If the user is renaming a source file and you can infer the main exported or primary symbol name after rename, "
    "set lspNewName to a valid single identifier for that language; otherwise use \"\".";

constexpr char kNeedSpokenFormOrModel[] =
    "rename: use \"rename \u2026 to <newName>\" or configure a model for free-form rename";
constexpr char kCannotInfer[] =
    "rename: could not infer the new name \u2014 say \"rename \u2026 to <name>\" or check the model";

const RE2& identifierRE() {
  static const RE2 re(internal::identifierPattern);
  return re;
}

}  // namespace

global::HandlerResult HandleRename(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                   session::VoiceSession* vs, std::string_view text) {
  const std::string from(vs != nullptr ? text::TrimSpace(vs->FileSelectionFocus) : std::string_view());
  if (from.empty()) return detail::Failure("rename: no file or folder selected");
  if (internal::isOpenedWorkspaceRoot(params, from)) {
    return detail::Failure("rename: cannot rename the workspace folder");
  }

  const std::string_view t = text::TrimSpace(text);
  std::string newBase;
  std::string aiSymbol;  // the model's proposal for the symbol, if it was asked
  if (std::optional<std::string> spoken = workspaceselect::ParseSpokenRenameNewName(t)) {
    newBase = std::move(*spoken);
  } else {
    if (deps == nullptr || deps->Editor == nullptr || deps->Editor->EditModel == nullptr) {
      return detail::Failure(kNeedSpokenFormOrModel);
    }
    auto extracted = internal::extractRenameBasename(*deps->Editor->EditModel, params, from, t);
    if (!extracted || text::IsBlank(extracted->newBaseName)) return detail::Failure(kCannotInfer);
    newBase = std::move(extracted->newBaseName);
    aiSymbol = std::move(extracted->lspNewName);
  }

  // Checked on the whole answer, before any folder part is dropped: a name that holds a line
  // break or a NUL is no name the user meant, whichever part of it would be kept.
  if (detail::HasControlCharacter(text::TrimSpace(newBase))) {
    return detail::Failure("rename: new name holds a control character: " + text::Quote(text::TrimSpace(newBase)));
  }
  const std::string name = internal::sanitizeNewFileName(newBase);
  if (name.empty()) return detail::Failure("rename: invalid new name");
  // The parent of the cleaned path: a focus written with a trailing '/' ("/w/src/") still names
  // "src", whose parent is "/w"; taken raw, the folder would be moved into itself.
  const std::string to = paths::Join({paths::Dir(paths::Clean(from)), name});
  if (text::EqualFold(paths::Clean(from), paths::Clean(to))) return detail::Failure("rename: name unchanged");
  // Checked before the symbol rename too: nothing is changed when the path rename cannot go ahead.
  if (fsys::Occupied(to)) {
    return detail::Failure("rename: destination already exists: " + detail::ShownPath(params, to));
  }

  if (!detail::HostClientReady(deps)) return detail::Failure(detail::kNoHostClient);

  // Taken before the rename: afterwards the old path is gone from the disk.
  const fsys::PathStatus st = fsys::Stat(from);
  const bool isDir = st.exists && st.is_dir;

  if (!isDir) {
    const std::string oldStem = internal::stemForLSP(from);
    const internal::LSPName newSym = internal::pickLSPNewName(aiSymbol, name);
    if (newSym.ok && !oldStem.empty() && newSym.name != oldStem) {
      internal::tryLSPRenameForFile(deps, params, vs, from, oldStem, newSym.name);
    }
  }

  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveMovePath;
  d.movePathDirective = protocol::MovePathDirective{from, to};
  auto renamed = hostdirectives::ApplyBatch(*deps->HostApply, deps->NewBatchID, params, vs, {std::move(d)});
  if (!renamed) return detail::Failure(renamed.error().Text());

  internal::updateFileSelectionPaths(vs, from, to);
  internal::syncFileSelectionIndexToFocus(vs);

  std::string openError;
  if (!isDir) openError = detail::OpenResult(*deps, params, vs, to);

  global::HandlerResult done;
  done.completion.success = true;
  done.completion.summary = detail::WithOpenFailure("renamed to " + name, openError);
  done.completion.uiDisposition = protocol::kUiBrowse;
  done.completion.fileSelection = internal::voiceFileSelectionFromSession(vs);
  return done;
}

namespace internal {

bool FromJson(json::Element e, renameExtract& r) {
  json::Mapper m(e);
  m.Map("newBaseName", r.newBaseName).Map("lspNewName", r.lspNewName);
  return m.ok();
}

std::string renameSystemPrompt() { return kRenameSystemPrompt; }

json::Object renameResponseSchema() {
  return json::Object{
      {"type", "object"},
      {"properties",
       json::Object{
           {"newBaseName",
            json::Object{{"type", "string"},
                         {"description",
                          "New file or folder base name only (e.g. foo.go, MyComponent.tsx, or a folder name). No path "
                          "separators."}}},
           {"lspNewName",
            json::Object{{"type", "string"},
                         {"description",
                          "If this is a code file rename, the new identifier the language server should rename (must "
                          "be a single identifier like Foo or foo_bar). Empty if unsure."}}},
       }},
      {"required", json::Array{"newBaseName"}},
      {"additionalProperties", false},
  };
}

std::string renameUserText(const protocol::VoiceTranscriptParams& params, std::string_view fromPath,
                           std::string_view transcript) {
  const std::string root(text::TrimSpace(workspace::EffectiveWorkspaceRoot(params.workspaceRoot, params.activeFile)));
  return json::ToIndentedString(json::Value(json::Object{
      {"selectedPath", fromPath},
      {"transcript", text::TrimSpace(transcript)},
      {"workspaceRoot", root},
  }));
}

errors::Result<renameExtract> extractRenameBasename(agent::ModelClient& model,
                                                    const protocol::VoiceTranscriptParams& params,
                                                    std::string_view fromPath, std::string_view transcript) {
  agent::CompletionRequest req;
  req.System = renameSystemPrompt();
  req.User = renameUserText(params, fromPath, transcript);
  req.JSONSchema = renameResponseSchema();
  auto reply = model.Call(req);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = json::Decode<renameExtract>(text::TrimSpace(*reply));
  if (!decoded) {
    return std::unexpected(errors::Wrapf(decoded.error(), "decode rename extract json: {}", decoded.error()));
  }
  return renameExtract{search::TrimSttTrailingSentenceDot(text::TrimSpace(decoded->newBaseName)),
                       std::string(text::TrimSpace(decoded->lspNewName))};
}

std::string stemForLSP(std::string_view path) { return paths::Stem(path); }

bool isLikelyIdentifier(std::string_view text) { return RE2::PartialMatch(text, identifierRE()); }

LSPName pickLSPNewName(std::string_view aiName, std::string_view newBase) {
  if (isLikelyIdentifier(aiName)) return {std::string(aiName), true};
  std::string stem = paths::Stem(newBase);
  if (!stem.empty() && isLikelyIdentifier(stem)) return {std::move(stem), true};
  return {};
}

bool tryLSPRenameForFile(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                         session::VoiceSession* vs, std::string_view fromPath, std::string_view oldIdent,
                         std::string_view newIdent) {
  if (!detail::HostClientReady(deps) || deps->Editor == nullptr || deps->Editor->ExtensionHost == nullptr) {
    return false;
  }
  if (oldIdent.empty() || newIdent.empty() || oldIdent == newIdent) return false;
  if (!isLikelyIdentifier(oldIdent) || !isLikelyIdentifier(newIdent)) return false;

  const std::string path(fromPath);
  auto fileText = deps->Editor->ExtensionHost->ReadHostFile(path);
  if (!fileText) return false;
  const IdentifierOccurrence at = findFirstIdentifierOccurrence(*fileText, oldIdent);
  if (!at.ok) return false;

  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveRename;
  d.renameDirective = protocol::RenameDirective{path, protocol::TextPosition{at.line, at.character},
                                                std::string(newIdent)};
  // The report is checked against the batch even without a session, so a rejected rename is
  // told apart from an applied one either way.
  session::VoiceSession scratch;
  auto renamed = hostdirectives::ApplyBatch(*deps->HostApply, deps->NewBatchID, params, vs != nullptr ? vs : &scratch,
                                            {std::move(d)});
  return renamed.has_value();
}

IdentifierOccurrence findFirstIdentifierOccurrence(std::string_view text, std::string_view ident) {
  if (ident.empty()) return {};
  const RE2 re("\\b" + RE2::QuoteMeta(ident) + "\\b");
  if (!re.ok()) return {};
  int64_t line = 0;
  for (std::string_view rest = text;; ++line) {
    const size_t nl = rest.find('\n');
    const std::string_view l = rest.substr(0, nl);
    re2::StringPiece match;
    if (re.Match(l, 0, l.size(), RE2::UNANCHORED, &match, 1)) {
      // The host counts columns in UTF-16 code units, as for every other position sent.
      const size_t byteOffset = static_cast<size_t>(match.data() - l.data());
      return {line, static_cast<int64_t>(text::Utf16Len(l.substr(0, byteOffset))), true};
    }
    if (nl == std::string_view::npos) return {};
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace internal
}  // namespace fileselect
