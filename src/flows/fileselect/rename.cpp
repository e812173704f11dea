// "rename": the focused file or folder gets a new base name in its own folder. The name is the
// spoken "rename ... to <name>" or the model's answer, cut down to one safe path segment, and
// refused when it holds a control character, is longer than the file system allows or names
// something that already exists; the workspace folder, a folder that holds it and a focus
// outside it (links followed) are never renamed. Before a file is renamed, its main symbol (the
// first whole-word occurrence of the old file stem) is renamed through the editor's language
// server when a new identifier can be told; that attempt never stops the file rename, and it
// runs only once every check of the path rename has passed, since the editor applies it across
// the code at once and nothing undoes it.
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/internal.h"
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
  static const RE2 re("^[A-Za-z_][A-Za-z0-9_]*$");
  return re;
}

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

std::string renameUserText(const turn::Context& t, std::string_view fromPath) {
  const std::string root(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile));
  return json::ToIndentedString(json::Value(json::Object{
      {"selectedPath", fromPath},
      {"transcript", t.In.Text},
      {"workspaceRoot", root},
  }));
}

}  // namespace

turn::Reply HandleRename(turn::Context& t) {
  std::string name;    // the new base name, once Target has found it
  std::string symbol;  // the model's proposal for the symbol's new name, when it was asked
  bool isDir = false;  // whether the focus is a folder, read before the rename moves it away
  return RunFocusedPathAction(
      t,
      FocusedPathAction{
          .Name = "rename",
          .GuardWorkspaceFolder = true,
          .Target = [&](const std::string& from) -> std::expected<std::string, std::string> {
            std::string newBase;
            if (std::optional<std::string> spoken = workspaceselect::ParseSpokenRenameNewName(t.In.Text)) {
              newBase = std::move(*spoken);
            } else {
              if (t.Model == nullptr) return std::unexpected(kNeedSpokenFormOrModel);
              auto extracted = internal::extractRenameBasename(*t.Model, t, from);
              if (!extracted || text::IsBlank(extracted->newBaseName)) return std::unexpected(kCannotInfer);
              newBase = std::move(extracted->newBaseName);
              symbol = std::move(extracted->lspNewName);
            }
            auto safe = SafeNewName(newBase, "rename: new name holds a control character: ", "rename: invalid new name");
            if (!safe) return safe;
            name = std::move(*safe);
            // The parent of the cleaned path: a focus written with a trailing '/' ("/w/src/") still
            // names "src", whose parent is "/w"; taken raw, the folder would be moved into itself.
            return paths::Join({paths::Dir(paths::Clean(from)), name});
          },
          .Unchanged = "rename: name unchanged",
          // Runs only once the path rename can go ahead, so nothing changes when it cannot.
          .Prepare =
              [&](const std::string& from, const std::string&) {
                const fsys::PathStatus st = fsys::Stat(from);
                isDir = st.exists && st.is_dir;
                if (isDir) return;
                const std::string oldStem = internal::stemForLSP(from);
                const internal::LSPName newSym = internal::pickLSPNewName(symbol, name);
                if (newSym.ok && !oldStem.empty() && newSym.name != oldStem) {
                  internal::tryLSPRenameForFile(t, from, oldStem, newSym.name);
                }
              },
          .Directive = MovePath,
          .FollowInList = true,
          .OpenAfter = [&](const std::string&) { return !isDir; },
          .Summary = [&](const std::string&) { return "renamed to " + name; },
          .UiDisposition = protocol::kUiBrowse,
      });
}

namespace internal {

bool FromJson(json::Element e, renameExtract& r) {
  json::Mapper m(e);
  m.Map("newBaseName", r.newBaseName).Map("lspNewName", r.lspNewName);
  return m.ok();
}

errors::Result<renameExtract> extractRenameBasename(agent::ModelClient& model, const turn::Context& t,
                                                    std::string_view fromPath) {
  agent::CompletionRequest req;
  req.System = kRenameSystemPrompt;
  req.User = renameUserText(t, fromPath);
  req.JSONSchema = renameResponseSchema();
  auto answer = agent::AskJSON<renameExtract>(model, req);
  if (!answer) return std::unexpected(ExtractError(std::move(answer.error()), "rename"));
  return renameExtract{search::TrimSttTrailingSentenceDot(answer->newBaseName),
                       std::string(text::TrimSpace(answer->lspNewName))};
}

std::string stemForLSP(std::string_view path) { return paths::Stem(path); }

bool isLikelyIdentifier(std::string_view text) { return RE2::PartialMatch(text, identifierRE()); }

LSPName pickLSPNewName(std::string_view aiName, std::string_view newBase) {
  if (isLikelyIdentifier(aiName)) return {std::string(aiName), true};
  std::string stem = paths::Stem(newBase);
  if (!stem.empty() && isLikelyIdentifier(stem)) return {std::move(stem), true};
  return {};
}

bool tryLSPRenameForFile(turn::Context& t, std::string_view fromPath, std::string_view oldIdent,
                         std::string_view newIdent) {
  if (!HostClientReady(t)) return false;
  if (oldIdent.empty() || newIdent.empty() || oldIdent == newIdent) return false;
  if (!isLikelyIdentifier(oldIdent) || !isLikelyIdentifier(newIdent)) return false;

  const std::string path(fromPath);
  auto fileText = t.Host->ReadHostFile(path);
  if (!fileText) return false;
  const IdentifierOccurrence at = findFirstIdentifierOccurrence(*fileText, oldIdent);
  if (!at.ok) return false;

  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveRename;
  d.renameDirective = protocol::RenameDirective{path, protocol::TextPosition{at.line, at.character},
                                                std::string(newIdent)};
  // The host's report is checked against the batch, so a rejected rename is told apart from an
  // applied one.
  auto renamed = hostdirectives::ApplyBatch(*t.Host, t.NewBatchID, t.Params, &t.Session, {std::move(d)});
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
