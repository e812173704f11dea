// The model client for the OpenAI Chat Completions interface: one system and one user message,
// temperature 0, and the reply schema (when there is one) carried as a json_schema response
// format. Built once at start-up from the environment; safe to call from several threads.
//
// The request and reply records keep the interface's wire member names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/agent/http/http.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "support/json/json.h"

namespace openai {

inline constexpr std::string_view kDefaultBaseURL = "https://api.openai.com/v1";

// ---- Request records (written) ----

struct chatMessage {
  std::string role;
  std::string content;
};

struct namedJSONSchema {
  std::string name;
  bool strict = false;
  json::Object schema;  // written with its keys in ascending order at every level
};

struct responseFormat {
  std::string type;
  std::optional<namedJSONSchema> json_schema;  // left out when absent
};

struct chatCompletionsRequest {
  std::string model;
  std::optional<double> temperature;  // left out when absent
  std::vector<chatMessage> messages;
  std::optional<responseFormat> response_format;  // left out when absent
};

void ToJson(json::Writer& w, const chatMessage& m);
void ToJson(json::Writer& w, const namedJSONSchema& s);
void ToJson(json::Writer& w, const responseFormat& f);
void ToJson(json::Writer& w, const chatCompletionsRequest& r);

// ---- Reply records (read) ----

struct apiError {
  std::string message;
};

struct choiceMessage {
  std::string content;
};

struct chatChoice {
  choiceMessage message;
  std::string finish_reason;  // "length" when the reply was cut at the token limit
};

struct chatCompletionsResponse {
  std::vector<chatChoice> choices;
  std::optional<apiError> error;
};

bool FromJson(json::Element e, apiError& r);
bool FromJson(json::Element e, choiceMessage& r);
bool FromJson(json::Element e, chatChoice& r);
bool FromJson(json::Element e, chatCompletionsResponse& r);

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

// The snippet of a reply body quoted in an HTTP failure.
std::string truncateForErr(std::string_view body, size_t limit);

// The response format that carries schema; none when schema has no entries.
std::optional<responseFormat> chatResponseFormatFromSchema(const json::Object& schema);

}  // namespace openai
