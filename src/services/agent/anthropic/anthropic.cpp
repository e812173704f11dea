// The Anthropic Messages client: builds the request body (schema folded into the system text),
// makes the exchange through the shared provider helper and joins the reply's text parts.
#include "services/agent/anthropic/anthropic.h"

#include <optional>
#include <utility>
#include <vector>

#include "support/text/text.h"

namespace anthropic {
namespace {

// The provider name that Post puts in front of its failure texts, for example "anthropic: request:
// ...".
constexpr std::string_view kProvider = "anthropic";

// The request and reply records keep the interface's wire member names. The request's
// contentPart is also read back from a reply.

struct contentPart {
  std::string type;
  std::string text;
};

struct messageBlock {
  std::string role;
  std::vector<contentPart> content;
};

struct messagesRequest {
  std::string model;
  int64_t max_tokens = 0;
  std::string system;
  std::vector<messageBlock> messages;
};

struct apiError {
  std::string message;
};

// An error object whose message is blank does not fail the call; Call then goes on to stop_reason
// and the content.
struct messagesResponse {
  std::vector<contentPart> content;
  std::optional<apiError> error;
  std::string stop_reason;  // "max_tokens" when the reply was cut at the limit
};

void ToJson(json::Writer& w, const contentPart& p) {
  w.BeginObject();
  w.Member("type", p.type);
  w.Member("text", p.text);
  w.EndObject();
}

void ToJson(json::Writer& w, const messageBlock& b) {
  w.BeginObject();
  w.Member("role", b.role);
  w.Member("content", b.content);
  w.EndObject();
}

void ToJson(json::Writer& w, const messagesRequest& r) {
  w.BeginObject();
  w.Member("model", r.model);
  w.Member("max_tokens", r.max_tokens);
  w.Member("system", r.system);
  w.Member("messages", r.messages);
  w.EndObject();
}

bool FromJson(json::Element e, contentPart& r) {
  json::Mapper m(e);
  m.Map("type", r.type).Map("text", r.text);
  return m.ok();
}

bool FromJson(json::Element e, apiError& r) { return json::Mapper(e).Map("message", r.message).ok(); }

bool FromJson(json::Element e, messagesResponse& r) {
  json::Mapper m(e);
  m.Map("content", r.content).Map("error", r.error).Map("stop_reason", r.stop_reason);
  return m.ok();
}

}  // namespace

// With no schema, System comes back unchanged, even when it is empty. A schema holding NaN or an
// infinite number fails here, before anything is sent. Example: System "Be brief" with a schema
// gives "Be brief", then kSchemaJoin, then the schema's indented text.
errors::Result<std::string> SystemText(const agent::CompletionRequest& req) {
  if (req.JSONSchema.empty()) return req.System;
  if (auto ok = agenthttp::CheckEncodable(req.JSONSchema); !ok) {
    return std::unexpected(errors::Wrapf(ok.error(), "anthropic: schema: {}", ok.error()));
  }
  std::string out = req.System;
  out += kSchemaJoin;
  out += json::ToIndentedString(json::Value(req.JSONSchema));
  return out;
}

errors::Result<std::string> Client::Call(const agent::CompletionRequest& req) {
  // Checked before the body is built, so a blank key never reaches the network.
  if (text::IsBlank(APIKey)) return errors::Fail("anthropic: missing API key");

  errors::Result<std::string> system = SystemText(req);
  if (!system) return std::unexpected(system.error());
  // Each call sends exactly one user turn, with req.User as its single text part.
  messagesRequest body{
      .model = Model,
      .max_tokens = kMaxTokens,
      .system = std::move(*system),
      .messages = {{.role = "user", .content = {{.type = "text", .text = req.User}}}},
  };
  std::string encoded = json::ToString(body);

  // Post refuses a header value that holds a control character, so a key with a line break in it
  // fails there.
  std::vector<agenthttp::Header> headers = {
      {"x-api-key", APIKey},
      {"anthropic-version", std::string(kAPIVersion)},
      {"Content-Type", "application/json"},
  };
  errors::Result<agenthttp::Reply> reply =
      agenthttp::Post(HTTPClient, kProvider, BaseURL + "/messages", headers, encoded, APIKey);
  if (!reply) return std::unexpected(reply.error());

  errors::Result<messagesResponse> parsed = agenthttp::DecodeReply<messagesResponse>(kProvider, *reply);
  if (!parsed) return std::unexpected(parsed.error());
  // An error with a message wins over stop_reason and content; the key is redacted before the
  // message is cut.
  if (parsed->error && !text::IsBlank(parsed->error->message)) {
    return errors::Fail(
        fmt::format("anthropic: {}", text::CutOutsideText(agenthttp::Redact(parsed->error->message, APIKey))));
  }
  // Fails even when text parts arrived, since they hold only part of the answer.
  if (parsed->stop_reason == "max_tokens") {
    return errors::Fail(fmt::format("anthropic: reply cut at the token limit (max_tokens {})", kMaxTokens));
  }
  std::string joined;
  // Text parts are joined with no separator: "Hel" and "lo" give "Hello". The result is then
  // trimmed, and may be empty without any failure.
  for (const contentPart& part : parsed->content) {
    if (part.type == "text") joined += part.text;
  }
  return std::string(text::TrimSpace(joined));
}

errors::Result<std::unique_ptr<Client>> NewFromEnv() { return NewFromEnv(agenthttp::ProcessEnv()); }

errors::Result<std::unique_ptr<Client>> NewFromEnv(const agenthttp::EnvLookup& env) {
  // A value made only of blanks counts as unset, because TrimmedEnv trims it.
  std::string key = agenthttp::TrimmedEnv(env, "ANTHROPIC_API_KEY");
  if (key.empty()) return errors::Fail("ANTHROPIC_API_KEY is not set");
  // BaseURLFromEnv drops one trailing '/' and falls back to the default when the value is blank.
  std::string base = agenthttp::BaseURLFromEnv(env, "VIZURI_ANTHROPIC_BASE_URL", kDefaultBaseURL);
  std::string model = agenthttp::TrimmedEnv(env, "VIZURI_ANTHROPIC_MODEL");
  if (model.empty()) model = kDefaultModel;

  auto client = std::make_unique<Client>();
  client->APIKey = std::move(key);
  client->BaseURL = std::move(base);
  client->Model = std::move(model);
  return client;
}

}  // namespace anthropic
