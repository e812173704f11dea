// Small in-test stand-ins shared by the flow handler tests: a model client that records each
// request and answers from a script, and a search engine that records each call and answers with
// a scripted outcome.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "turn/searchapply/search_apply.h"

namespace flowtest {

class ScriptedModel : public agent::ModelClient {
 public:
  ScriptedModel() = default;
  explicit ScriptedModel(errors::Result<std::string> reply) { replies.push_back(std::move(reply)); }
  // Answers with the queued replies in order; the last one repeats once the queue runs dry.
  errors::Result<std::string> Call(const agent::CompletionRequest& req) override {
    requests.push_back(req);
    if (replies.empty()) return errors::Fail("scripted model: no reply");
    errors::Result<std::string> r = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return r;
  }
  std::deque<errors::Result<std::string>> replies;
  std::vector<agent::CompletionRequest> requests;
};

class FakeSearch : public searchapply::WorkspaceSearchApply {
 public:
  struct Call {
    std::string method;  // "file" or "content"
    std::string q;
    std::string kind;
    const session::VoiceSession* vs = nullptr;
  };
  searchapply::SearchOutcome FileSearchFromQuery(const protocol::VoiceTranscriptParams&, std::string_view q,
                                            session::VoiceSession* vs) override {
    calls.push_back({"file", std::string(q), "", vs});
    return fileOutcome;
  }
  searchapply::SearchOutcome SearchFromQuery(const protocol::VoiceTranscriptParams&, std::string_view q,
                                        std::string_view symbolKind, session::VoiceSession* vs) override {
    calls.push_back({"content", std::string(q), std::string(symbolKind), vs});
    return contentOutcome;
  }
  searchapply::SearchOutcome fileOutcome;
  searchapply::SearchOutcome contentOutcome;
  std::vector<Call> calls;
};

}  // namespace flowtest
