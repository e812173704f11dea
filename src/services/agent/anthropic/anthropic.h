// The model client for the Anthropic Messages interface: one user message, at most 4096 reply
// tokens, and the reply schema (when there is one) appended to the system text in indented form.
// Built once at start-up from the environment; safe to call from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/agent/http/http.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "support/json/json.h"

namespace anthropic {

inline constexpr std::string_view kDefaultBaseURL = "https://api.anthropic.com/v1";
// The small, fast model of the current family (the one before it has been retired).
inline constexpr std::string_view kDefaultModel = "claude-haiku-4-5-20251001";
inline constexpr std::string_view kAPIVersion = "2023-06-01";
// Room for a scoped edit or a create of a few hundred lines; every model from the 3 family on
// accepts it, and it costs nothing unless used.
inline constexpr int64_t kMaxTokens = 4096;

// Put between the system text and the schema text when a schema is sent.
inline constexpr std::string_view kSchemaJoin =
    "\n\nRespond with a single JSON object only (no markdown code fences). It must satisfy this JSON Schema:\n";

// ---- The client ----

class Client final : public agent::ModelClient {
 public:
  agenthttp::HTTPClient HTTPClient;
  std::string APIKey;
  std::string BaseURL;  // without a trailing '/'
  std::string Model;

  // A reply cut at max_tokens fails with "anthropic: reply cut at the token limit (max_tokens
  // 4096)": its text is never the whole answer.
  errors::Result<std::string> Call(const agent::CompletionRequest& req) override;
};

// Builds the client from ANTHROPIC_API_KEY (required), VIZURI_ANTHROPIC_BASE_URL (default
// kDefaultBaseURL) and VIZURI_ANTHROPIC_MODEL (default kDefaultModel).
errors::Result<std::unique_ptr<Client>> NewFromEnv();
errors::Result<std::unique_ptr<Client>> NewFromEnv(const agenthttp::EnvLookup& env);

// The system text sent for req: System alone, or, with a schema, System, the joining text and
// the schema's indented form (keys in ascending order at every level).
errors::Result<std::string> SystemText(const agent::CompletionRequest& req);

}  // namespace anthropic
