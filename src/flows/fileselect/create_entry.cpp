// "create_entry": a new, empty file beside the focused entry of the path list (inside it when it
// is a folder). The name comes from a small model extract when there is a model, else from the
// spoken phrase ("... called index dot js"), and is cut down to one safe path segment before
// anything is sent, so a spoken name can never point outside the target folder; a name holding a
// control character, one that asks for a folder ("mail/"), one that already exists there, and a
// target folder that really lies outside the workspace (a focused link leading out) are refused.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/internal.h"
#include "support/json/json.h"
#include "support/paths/paths.h"
#include "services/search/path_finder.h"
#include "support/text/text.h"
#include "services/workspace/roots.h"

namespace fileselect {
namespace {

constexpr char kCreateEntrySystemPrompt[] =
    "You extract the new file or folder name the user wants to create on disk.\n"
    "Return JSON only: fileName is one path segment (basename). Map spoken punctuation to real characters "
    "(e.g. \"dot\" or \"point\" before an extension \u2192 period). Strip phrases like \"make a file\", \"create\", "
    "\"called\", \"named\". No directories in fileName \u2014 only the new item's name.";

constexpr char kCannotDeriveName[] =
    "create_entry: could not derive a file name \u2014 say e.g. \"file called what.js\" or configure an agent model";

constexpr char kNoFolders[] = "create_entry: creating a folder is not supported; name a file";

// Word, "dot", word: "index dot js".
const RE2& spokenDotWord() {
  static const RE2 re(R"((?i)(\w+)\s+dot\s+(\w+))");
  return re;
}

struct createEntryExtract {
  std::string fileName;
};

bool FromJson(json::Element e, createEntryExtract& r) {
  json::Mapper m(e);
  m.Map("fileName", r.fileName);
  return m.ok();
}

json::Object createEntryResponseSchema() {
  return json::Object{
      {"type", "object"},
      {"properties",
       json::Object{{"fileName",
                     json::Object{{"type", "string"},
                                  {"description",
                                   "New file or folder name only (e.g. what.js, README.md). Spoken 'dot' must become "
                                   "a period. No slashes, no prose."}}}}},
      {"required", json::Array{"fileName"}},
      {"additionalProperties", false},
  };
}

std::string createEntryUserText(const turn::Context& t, std::string_view createUnderDir) {
  const std::string root(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile));
  return json::ToIndentedString(json::Value(json::Object{
      {"createUnderFolder", paths::Base(paths::Clean(text::TrimSpace(createUnderDir)))},
      {"transcript", t.In.Text},
      {"workspaceRoot", root},
  }));
}

}  // namespace

turn::Reply HandleCreateEntry(turn::Context& t) {
  std::string name;  // the new entry's name, once Target has found it
  return RunFocusedPathAction(
      t,
      FocusedPathAction{
          .Name = "create_entry",
          .Target = [&](const std::string& focus) -> std::expected<std::string, std::string> {
            const std::string targetDir = t.Session.FileFocusIsDir() ? focus : paths::Dir(focus);
            std::string spoken;
            if (t.Model != nullptr) {
              // A failing or empty extract is not shown: the spoken phrase takes over.
              auto extracted = internal::extractCreateEntryFileName(*t.Model, t, targetDir);
              if (extracted && !text::IsBlank(*extracted)) spoken = std::move(*extracted);
            }
            if (spoken.empty()) spoken = internal::parseCreateEntryNameHeuristic(t.In.Text);
            // "mail/" asks for a folder, which this route never makes; cut down to one segment it
            // would become an empty file of that name.
            if (internal::namesFolder(spoken)) return std::unexpected(kNoFolders);
            auto safe = SafeNewName(spoken, "create_entry: file name holds a control character: ", kCannotDeriveName);
            if (!safe) return safe;
            name = std::move(*safe);
            return paths::Join({targetDir, name});
          },
          // The focused file's own name is caught as an occupied one.
          .Occupant = "file",
          .Directive =
              [](const std::string&, const std::string& to, const std::string& batchID) {
                protocol::EditAction action;
                action.kind = protocol::kEditCreateFile;
                action.path = to;
                action.editId = "parlix-create-" + batchID;
                protocol::EditDirective edit;
                edit.kind = protocol::kResultSuccess;
                edit.actions = std::vector<protocol::EditAction>{std::move(action)};
                protocol::VoiceTranscriptDirective d;
                d.kind = protocol::kDirectiveEdit;
                d.editDirective = std::move(edit);
                return d;
              },
          .OpenAfter = [](const std::string&) { return true; },
          .Summary = [&](const std::string&) { return "created " + name; },
          .UiDisposition = protocol::kUiHidden,
      });
}

namespace internal {

errors::Result<std::string> extractCreateEntryFileName(agent::ModelClient& model, const turn::Context& t,
                                                       std::string_view createUnderDir) {
  agent::CompletionRequest req;
  req.System = kCreateEntrySystemPrompt;
  req.User = createEntryUserText(t, createUnderDir);
  req.JSONSchema = createEntryResponseSchema();
  auto answer = agent::AskJSON<createEntryExtract>(model, req);
  if (!answer) return std::unexpected(ExtractError(std::move(answer.error()), "create entry"));
  return search::TrimSttTrailingSentenceDot(answer->fileName);
}

std::string parseCreateEntryNameHeuristic(std::string_view text) {
  std::string s(TrimQuotes(text::TrimSpace(text)));

  {
    const Lowered low(s);
    for (std::string_view needle : {std::string_view(" called "), std::string_view(" named ")}) {
      const size_t at = low.str().rfind(needle);
      if (at == std::string::npos) continue;
      s = std::string(text::TrimSpace(std::string_view(s).substr(low.Original(at + needle.size()))));
      break;
    }
  }
  {
    const Lowered low(s);
    if (text::HasPrefix(low.str(), "named ")) s = std::string(text::TrimSpace(std::string_view(s).substr(low.Original(6))));
  }

  // Each pass joins non-overlapping pairs only, so "a dot b dot c" needs a second pass.
  while (RE2::PartialMatch(s, spokenDotWord())) RE2::GlobalReplace(&s, spokenDotWord(), R"(\1.\2)");

  return trimCreateEntryTrailingCourtesy(TrimQuotes(text::TrimSpace(s)));
}

std::string trimCreateEntryTrailingCourtesy(std::string_view text) {
  std::string_view t = text::TrimSpace(text);
  for (;;) {
    const Lowered low(t);
    bool cut = false;
    for (std::string_view ending : {std::string_view(" please"), std::string_view(" thanks"),
                                    std::string_view(" thank you")}) {
      if (!text::HasSuffix(low.str(), ending)) continue;
      t = text::TrimSpace(t.substr(0, low.Original(low.str().size() - ending.size())));
      cut = true;
      break;
    }
    if (!cut) return std::string(t);
  }
}

bool namesFolder(std::string_view name) {
  const std::string_view t = TrimQuotes(text::TrimSpace(name));
  return !t.empty() && (t.back() == '/' || t.back() == '\\');
}

std::string sanitizeNewFileName(std::string_view text) {
  std::string t(TrimQuotes(text::TrimSpace(text)));
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  if (t.find("..") != std::string::npos) return "";
  const std::string base(text::TrimSpace(paths::Base(t)));
  if (base.empty() || base == "." || base == "/") return "";
  if (base.find_first_of("/\\:") != std::string::npos) return "";
  return search::TrimSttTrailingSentenceDot(base);
}

}  // namespace internal
}  // namespace fileselect
