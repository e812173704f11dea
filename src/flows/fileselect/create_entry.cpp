// "create_entry": a new, empty file beside the focused entry of the path list (inside it when it
// is a folder). The name comes from a small model extract when there is a model, else from the
// spoken phrase ("... called index dot js"), and is cut down to one safe path segment before
// anything is sent, so a spoken name can never point outside the target folder; a name holding a
// control character, or one that already exists there, is refused.
#include <string>
#include <utility>

#include <re2/re2.h>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "support/fsys/fsys.h"
#include "support/json/json.h"
#include "support/paths/paths.h"
#include "services/search/path_finder.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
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

const RE2& spokenDotWord() {
  static const RE2 re(internal::spokenDotWordPattern);
  return re;
}

}  // namespace

global::HandlerResult HandleCreateEntry(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                        session::VoiceSession* vs, std::string_view text) {
  const std::string focus(vs != nullptr ? text::TrimSpace(vs->FileSelectionFocus) : std::string_view());
  if (focus.empty()) return detail::Failure("create_entry: no file or folder selected");

  const std::string targetDir = vs->FileFocusIsDir() ? focus : paths::Dir(focus);
  const std::string_view t = text::TrimSpace(text);

  std::string spoken;
  if (deps != nullptr && deps->Editor != nullptr && deps->Editor->EditModel != nullptr) {
    // A failing or empty extract is not shown: the spoken phrase takes over.
    auto extracted = internal::extractCreateEntryFileName(*deps->Editor->EditModel, params, targetDir, t);
    if (extracted && !text::IsBlank(*extracted)) spoken = std::move(*extracted);
  }
  if (spoken.empty()) spoken = internal::parseCreateEntryNameHeuristic(t);

  // Checked on the whole answer, before any folder part is dropped: a name that holds a line
  // break or a NUL is no name the user meant, whichever part of it would be kept.
  if (detail::HasControlCharacter(text::TrimSpace(spoken))) {
    return detail::Failure("create_entry: file name holds a control character: " +
                           text::Quote(text::TrimSpace(spoken)));
  }
  const std::string name = internal::sanitizeNewFileName(spoken);
  if (name.empty()) return detail::Failure(kCannotDeriveName);
  const std::string newPath = paths::Join({targetDir, name});
  // The host would empty an existing file (or fail on a folder); the user asked for a new one.
  if (fsys::Occupied(newPath)) {
    return detail::Failure("create_entry: file already exists: " + detail::ShownPath(params, newPath));
  }

  if (!detail::HostClientReady(deps)) return detail::Failure(detail::kNoHostClient);

  const std::string batchID = deps->NewBatchID();
  protocol::EditAction action;
  action.kind = protocol::kEditCreateFile;
  action.path = newPath;
  action.editId = "parlix-create-" + batchID;
  protocol::EditDirective edit;
  edit.kind = protocol::kResultSuccess;
  edit.actions = std::vector<protocol::EditAction>{std::move(action)};
  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveEdit;
  d.editDirective = std::move(edit);
  auto created = hostdirectives::ApplyBatchWithID(*deps->HostApply, params, vs, batchID, {std::move(d)});
  if (!created) return detail::Failure(created.error().Text());

  const std::string openError = detail::OpenResult(*deps, params, vs, newPath);

  global::HandlerResult done;
  done.completion.success = true;
  done.completion.summary = detail::WithOpenFailure("created " + name, openError);
  done.completion.uiDisposition = protocol::kUiHidden;
  return done;
}

namespace internal {

bool FromJson(json::Element e, createEntryExtract& r) {
  json::Mapper m(e);
  m.Map("fileName", r.fileName);
  return m.ok();
}

std::string createEntrySystemPrompt() { return kCreateEntrySystemPrompt; }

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

std::string createEntryUserText(const protocol::VoiceTranscriptParams& params, std::string_view createUnderDir,
                                std::string_view transcript) {
  const std::string root(text::TrimSpace(workspace::EffectiveWorkspaceRoot(params.workspaceRoot, params.activeFile)));
  return json::ToIndentedString(json::Value(json::Object{
      {"createUnderFolder", paths::Base(paths::Clean(text::TrimSpace(createUnderDir)))},
      {"transcript", text::TrimSpace(transcript)},
      {"workspaceRoot", root},
  }));
}

errors::Result<std::string> extractCreateEntryFileName(agent::ModelClient& model,
                                                       const protocol::VoiceTranscriptParams& params,
                                                       std::string_view createUnderDir, std::string_view transcript) {
  agent::CompletionRequest req;
  req.System = createEntrySystemPrompt();
  req.User = createEntryUserText(params, createUnderDir, transcript);
  req.JSONSchema = createEntryResponseSchema();
  auto reply = model.Call(req);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = json::Decode<createEntryExtract>(text::TrimSpace(*reply));
  if (!decoded) {
    return std::unexpected(errors::Wrapf(decoded.error(), "decode create entry extract json: {}", decoded.error()));
  }
  return search::TrimSttTrailingSentenceDot(text::TrimSpace(decoded->fileName));
}

std::string parseCreateEntryNameHeuristic(std::string_view text) {
  std::string s(detail::TrimQuotes(text::TrimSpace(text)));

  {
    const detail::Lowered low(s);
    for (std::string_view needle : {std::string_view(" called "), std::string_view(" named ")}) {
      const size_t at = low.str().rfind(needle);
      if (at == std::string::npos) continue;
      s = std::string(text::TrimSpace(std::string_view(s).substr(low.Original(at + needle.size()))));
      break;
    }
  }
  {
    const detail::Lowered low(s);
    if (text::HasPrefix(low.str(), "named ")) s = std::string(text::TrimSpace(std::string_view(s).substr(low.Original(6))));
  }

  // Each pass joins non-overlapping pairs only, so "a dot b dot c" needs a second pass.
  while (RE2::PartialMatch(s, spokenDotWord())) RE2::GlobalReplace(&s, spokenDotWord(), R"(\1.\2)");

  return trimCreateEntryTrailingCourtesy(detail::TrimQuotes(text::TrimSpace(s)));
}

std::string trimCreateEntryTrailingCourtesy(std::string_view text) {
  std::string_view t = text::TrimSpace(text);
  for (;;) {
    const detail::Lowered low(t);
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

std::string sanitizeNewFileName(std::string_view text) {
  std::string t(detail::TrimQuotes(text::TrimSpace(text)));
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
