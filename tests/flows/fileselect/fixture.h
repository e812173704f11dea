// What the file-selection tests share: a scripted model client that records its requests, golden
// files, and one set of dependencies over a scripted host (apply-batch ids "b1", "b2", ...).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "flows/fileselect/fileselect.h"
#include "flows/workspaceselect/deps.h"
#include "wire/protocol/protocol.h"
#include "support/fake_host.h"
#include "support/source_file.h"
#include "turn/session/session.h"

namespace fileselect_test {

class FakeModel : public agent::ModelClient {
 public:
  // Replies in order; once used up, an error.
  std::deque<errors::Result<std::string>> replies;
  std::vector<agent::CompletionRequest> requests;

  errors::Result<std::string> Call(const agent::CompletionRequest& req) override {
    requests.push_back(req);
    if (replies.empty()) return errors::Fail("no scripted reply");
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
};

inline std::string ReadFixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/fileselect/testdata/" + name);
}

// The dependencies as the pipeline makes them, over a scripted host and (optionally) a model.
struct Env {
  testsupport::FakeHost host;
  FakeModel model;
  workspaceselect::SelectionDeps editor;
  fileselect::SelectFileDeps deps;
  int batches = 0;

  explicit Env(bool withModel = false) {
    editor.HostApply = &host;
    editor.ExtensionHost = &host;
    editor.EditModel = withModel ? &model : nullptr;
    editor.NewBatchID = [this] { return "b" + std::to_string(++batches); };
    deps.HostApply = &host;
    deps.NewBatchID = editor.NewBatchID;
    deps.Editor = &editor;
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
};

inline session::VoiceSession FileSession(std::vector<std::string> paths, std::vector<bool> isDir, int64_t index,
                                         std::string focus) {
  session::VoiceSession s;
  s.BasePhase = "file_selection";
  s.FileSelectionPaths = std::move(paths);
  s.FileSelectionIsDir = std::move(isDir);
  s.FileSelectionIndex = index;
  s.FileSelectionFocus = std::move(focus);
  return s;
}

inline protocol::VoiceTranscriptParams Params(std::string workspaceRoot, std::string activeFile = "") {
  protocol::VoiceTranscriptParams p;
  p.workspaceRoot = std::move(workspaceRoot);
  p.activeFile = std::move(activeFile);
  return p;
}

// The one open_file directive of a navigate batch, or "" when d is something else.
inline std::string OpenedPath(const protocol::VoiceTranscriptDirective& d) {
  if (d.kind != protocol::kDirectiveNavigate || !d.navigationDirective || !d.navigationDirective->action ||
      !d.navigationDirective->action->openFile) {
    return "";
  }
  return d.navigationDirective->action->openFile->path;
}

inline const std::vector<protocol::VoiceTranscriptDirective>& Directives(const protocol::HostApplyParams& p) {
  static const std::vector<protocol::VoiceTranscriptDirective> kNone;
  return p.directives ? *p.directives : kNone;
}

}  // namespace fileselect_test
