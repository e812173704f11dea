// The model client for the OpenAI Chat Completions interface: one system and one user message,
// temperature 0, and the reply schema (when there is one) carried as a json_schema response
// format. Built once at start-up from the environment; safe to call from several threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/agent/http/http.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"

namespace openai {

inline constexpr std::string_view kDefaultBaseURL = "https://api.openai.com/v1";

// ---- The client ----

class Client final : public agent::ModelClient {
 public:
  agenthttp::HTTPClient HTTPClient;
  std::string APIKey;
  std::string BaseURL;  // without a trailing '/'
  std::string Model;

  // A first choice cut at the token limit fails with "openai: reply cut at the token limit": its
  // text is never the whole answer.
  errors::Result<std::string> Call(const agent::CompletionRequest& req) override;
};

// Builds the client from OPENAI_API_KEY (required), VIZURI_OPENAI_BASE_URL (default
// kDefaultBaseURL) and VIZURI_OPENAI_MODEL (required). The key is checked before the model.
errors::Result<std::unique_ptr<Client>> NewFromEnv();
errors::Result<std::unique_ptr<Client>> NewFromEnv(const agenthttp::EnvLookup& env);

}  // namespace openai
