// An in-process model client for tests of code above the model: every request is recorded and
// answered by a test-supplied function, so a test can tell the classifier's requests (by their
// system prompt) from a handler's and script each. Header only.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/agent/model.h"
#include "support/errors/errors.h"

namespace testsupport {

class ScriptedModel final : public agent::ModelClient {
 public:
  using Script = std::function<errors::Result<std::string>(const agent::CompletionRequest&)>;

  explicit ScriptedModel(Script script = {}) : script_(std::move(script)) {}

  void SetScript(Script script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }

  errors::Result<std::string> Call(const agent::CompletionRequest& req) override {
    Script script;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(req);
      script = script_;
    }
    if (!script) return errors::Fail("scripted model: no script");
    return script(req);
  }

  std::vector<agent::CompletionRequest> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Calls whose system prompt starts with prefix.
  size_t CountSystemPrefix(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.System.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  Script script_;                               // guarded by mu_
  std::vector<agent::CompletionRequest> calls_;  // guarded by mu_
};

// The system prompt openings of the classifier in each flow.
inline constexpr std::string_view kRootClassifier = "You are Parlix's classifier for the ROOT flow";
inline constexpr std::string_view kWorkspaceSelectClassifier = "You are Parlix's classifier for the WORKSPACE SELECT flow";
inline constexpr std::string_view kFileSelectClassifier = "You are Parlix's classifier for the SELECT FILE flow";

// A classifier reply.
inline std::string ClassifierReply(std::string_view route, std::string_view query = "", std::string_view kind = "") {
  return "{\"route\":\"" + std::string(route) + "\",\"search_query\":\"" + std::string(query) +
         "\",\"search_symbol_kind\":\"" + std::string(kind) + "\"}";
}

}  // namespace testsupport
