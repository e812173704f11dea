// What the file-selection tests share: a scripted model client that records its requests, golden
// files, and turns over a scripted host (apply-batch ids "b1", "b2", ...).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/flat_reply.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "flows/fileselect/fileselect.h"
#include "flows/table/flows.h"
#include "flows/turn/turn.h"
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

// The turn's dependencies as the pipeline sets them, over a scripted host and (optionally) a
// model; each can be left out.
struct Env {
  testsupport::FakeHost host;
  FakeModel model;
  bool withModel = false;
  bool withHost = true;
  bool withBatchIDs = true;
  searchapply::WorkspaceSearchApply* search = nullptr;
  int batches = 0;

  explicit Env(bool withModel = false) : withModel(withModel) {}
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // A file-selection turn over params (which must outlive it) and s.
  turn::Context Turn(const protocol::VoiceTranscriptParams& params, session::VoiceSession& s) {
    turn::Context t = turn::NewContext(params, turn::TrimRequest(params), s, flows::FileSelect);
    t.Host = withHost ? &host : nullptr;
    t.Model = withModel ? &model : nullptr;
    t.Search = search;
    if (withBatchIDs) t.NewBatchID = [this] { return "b" + std::to_string(++batches); };
    return t;
  }
};

// A reply as the tests read it: the completion, and the failure text, "" when the turn succeeded
// (a failed turn's completion is the one it came with).
using testsupport::Flatten;
using testsupport::FlatReply;

// Runs handler on the utterance text in a turn over env, params and s.
template <class Handler>
FlatReply RunTurn(Handler handler, Env& env, protocol::VoiceTranscriptParams params, session::VoiceSession& s,
            std::string_view text) {
  params.text = std::string(text);
  turn::Context t = env.Turn(params, s);
  return Flatten(handler(t));
}

// A turn without dependencies, for the steps that read only the request: params and the utterance
// text, an empty session.
struct Turn {
  protocol::VoiceTranscriptParams params;
  session::VoiceSession session;
  turn::Context t;

  explicit Turn(protocol::VoiceTranscriptParams p, std::string_view text = "")
      : params(WithText(std::move(p), text)), t(turn::NewContext(params, turn::TrimRequest(params), session, flows::FileSelect)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  static protocol::VoiceTranscriptParams WithText(protocol::VoiceTranscriptParams p, std::string_view text) {
    p.text = std::string(text);
    return p;
  }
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
