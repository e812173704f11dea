// The OpenAI Chat Completions client: builds the request body, makes the exchange through the
// shared provider helper and picks the first choice's text out of the reply.
#include "services/agent/openai/openai.h"

#include <optional>
#include <utility>
#include <vector>

#include "services/agent/openai/internal.h"
#include "support/json/json.h"
#include "support/text/text.h"

namespace openai {
namespace {

// Handed to Post and DecodeReply, which put it before their failure texts.
constexpr std::string_view kProvider = "openai";
// The same name goes with every json_schema response format, whatever the schema.
constexpr std::string_view kSchemaName = "vizuri_structured_response";

// The request and reply records keep the interface's wire member names.

struct chatMessage {
  std::string role;
  std::string content;
};

// Call always sets temperature to 0.0, so it is always written; the optional lets it be left out.
struct chatCompletionsRequest {
  std::string model;
  std::optional<double> temperature;  // left out when absent
  std::vector<chatMessage> messages;
  std::optional<internal::responseFormat> response_format;  // left out when absent
};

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

// A reply may carry an error object, choices, or both; Call checks the error before the choices.
struct chatCompletionsResponse {
  std::vector<chatChoice> choices;
  std::optional<apiError> error;
};

void ToJson(json::Writer& w, const chatMessage& m) {
  w.BeginObject();
  w.Member("role", m.role);
  w.Member("content", m.content);
  w.EndObject();
}

}  // namespace

void internal::ToJson(json::Writer& w, const namedJSONSchema& s) {
  w.BeginObject();
  w.Member("name", s.name);
  w.Member("strict", s.strict);
  w.Member("schema", json::Value(s.schema));
  w.EndObject();
}

void internal::ToJson(json::Writer& w, const responseFormat& f) {
  w.BeginObject();
  w.Member("type", f.type);
  w.OptMember("json_schema", f.json_schema);
  w.EndObject();
}

namespace {

// Members go out in a fixed order: model, temperature when set, messages, then response_format
// when set.
void ToJson(json::Writer& w, const chatCompletionsRequest& r) {
  w.BeginObject();
  w.Member("model", r.model);
  if (r.temperature) {
    w.Key("temperature");
    w.Double(*r.temperature);
  }
  w.Member("messages", r.messages);
  w.OptMember("response_format", r.response_format);
  w.EndObject();
}

// Each FromJson returns whether the Mapper took every member it was asked to map.
bool FromJson(json::Element e, apiError& r) { return json::Mapper(e).Map("message", r.message).ok(); }

bool FromJson(json::Element e, choiceMessage& r) { return json::Mapper(e).Map("content", r.content).ok(); }

bool FromJson(json::Element e, chatChoice& r) {
  json::Mapper m(e);
  m.Map("message", r.message).Map("finish_reason", r.finish_reason);
  return m.ok();
}

bool FromJson(json::Element e, chatCompletionsResponse& r) {
  json::Mapper m(e);
  m.Map("choices", r.choices).Map("error", r.error);
  return m.ok();
}

}  // namespace

// An empty schema gives no format, so response_format is left out of the request and the reply is
// free text. strict is always false.
std::optional<internal::responseFormat> internal::chatResponseFormatFromSchema(const json::Object& schema) {
  if (schema.empty()) return std::nullopt;
  return responseFormat{
      .type = "json_schema",
      .json_schema = namedJSONSchema{.name = std::string(kSchemaName), .strict = false, .schema = schema},
  };
}

errors::Result<std::string> Client::Call(const agent::CompletionRequest& req) {
  // A blank key fails here, before any request is built or sent.
  if (text::IsBlank(APIKey)) return errors::Fail("openai: missing API key");

  // Checked before encoding, so a non-finite number in the schema fails with the encoder's text
  // and no request goes out.
  if (auto ok = agenthttp::CheckEncodable(req.JSONSchema); !ok) return std::unexpected(ok.error());
  chatCompletionsRequest body{
      .model = Model,
      .temperature = 0.0,
      .messages = {{.role = "system", .content = req.System}, {.role = "user", .content = req.User}},
      .response_format = internal::chatResponseFormatFromSchema(req.JSONSchema),
  };
  std::string encoded = json::ToString(body);

  std::vector<agenthttp::Header> headers = {
      {"Authorization", "Bearer " + APIKey},
      {"Content-Type", "application/json"},
  };
  // BaseURL carries no trailing '/', so this joins with a single slash. APIKey goes in as the
  // secret, so Post blots it out of every failure text.
  errors::Result<agenthttp::Reply> reply =
      agenthttp::Post(HTTPClient, kProvider, BaseURL + "/chat/completions", headers, encoded, APIKey);
  if (!reply) return std::unexpected(reply.error());

  errors::Result<chatCompletionsResponse> parsed = agenthttp::DecodeReply<chatCompletionsResponse>(kProvider, *reply);
  if (!parsed) return std::unexpected(parsed.error());
  // An error object with a blank message is passed over and the choices are checked instead. The
  // message is redacted, because a provider may echo the key.
  if (parsed->error && !text::IsBlank(parsed->error->message)) {
    return errors::Fail(
        fmt::format("openai: {}", text::CutOutsideText(agenthttp::Redact(parsed->error->message, APIKey))));
  }
  // Only the first choice is read. An empty list, for example a reply of {"choices":[]}, fails
  // here.
  if (parsed->choices.empty()) return errors::Fail("openai: empty choices");
  // A reply cut at the token limit fails, even when its text would decode as JSON.
  if (parsed->choices.front().finish_reason == "length") return errors::Fail("openai: reply cut at the token limit");
  return std::string(text::TrimSpace(parsed->choices.front().message.content));
}

errors::Result<std::unique_ptr<Client>> NewFromEnv() { return NewFromEnv(agenthttp::ProcessEnv()); }

// The key is checked first, so with both variables unset the failure names OPENAI_API_KEY. An
// unset or blank base URL falls back to kDefaultBaseURL.
errors::Result<std::unique_ptr<Client>> NewFromEnv(const agenthttp::EnvLookup& env) {
  std::string key = agenthttp::TrimmedEnv(env, "OPENAI_API_KEY");
  if (key.empty()) return errors::Fail("OPENAI_API_KEY is not set");
  std::string base = agenthttp::BaseURLFromEnv(env, "VIZURI_OPENAI_BASE_URL", kDefaultBaseURL);
  std::string model = agenthttp::TrimmedEnv(env, "VIZURI_OPENAI_MODEL");
  if (model.empty()) return errors::Fail("VIZURI_OPENAI_MODEL is not set");

  // Fields are filled only after every check has passed, so no partly built client is returned.
  // HTTPClient keeps its defaults.
  auto client = std::make_unique<Client>();
  client->APIKey = std::move(key);
  client->BaseURL = std::move(base);
  client->Model = std::move(model);
  return client;
}

}  // namespace openai
