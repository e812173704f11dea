// Tests of the Anthropic Messages client against the local stand-in: construction from the
// environment, the request body byte for byte (the schema folded into the system text), the
// headers and path, and how the reply's text parts are joined. Failures both providers share are
// tested once, for both, in clients_test.cpp.
#include "services/agent/anthropic/anthropic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "agent/provider_client_fixture.h"
#include "support/fake_model_server.h"

namespace anthropic {
namespace {

// The key, model and base address are each read trimmed, and a blank value counts as unset or as
// the default. The other provider's key is ignored. Rows with an error text expect construction to
// fail. The others give the expected key, base address and model.
TEST(AnthropicNewFromEnv, ReadsTrimmedSettingsWithDefaults) {
  const providertest::EnvRow rows[] = {
      {"nothing set", {}, "ANTHROPIC_API_KEY is not set"},
      {"blank key", {{"ANTHROPIC_API_KEY", "  "}, {"VIZURI_ANTHROPIC_MODEL", "m"}}, "ANTHROPIC_API_KEY is not set"},
      {"the other provider's key does not count", {{"OPENAI_API_KEY", "k"}}, "ANTHROPIC_API_KEY is not set"},
      {"defaults", {{"ANTHROPIC_API_KEY", " k\n"}}, "", "k", "https://api.anthropic.com/v1",
       "claude-haiku-4-5-20251001"},
      {"blank model means the default",
       {{"ANTHROPIC_API_KEY", "k"}, {"VIZURI_ANTHROPIC_MODEL", " \t"}},
       "", "k", "https://api.anthropic.com/v1", "claude-haiku-4-5-20251001"},
      {"model trimmed", {{"ANTHROPIC_API_KEY", "k"}, {"VIZURI_ANTHROPIC_MODEL", " claude-x "}}, "", "k",
       "https://api.anthropic.com/v1", "claude-x"},
      {"only one of two trailing slashes removed",
       {{"ANTHROPIC_API_KEY", "k"}, {"VIZURI_ANTHROPIC_BASE_URL", "http://h:9/v1//"}},
       "", "k", "http://h:9/v1/", "claude-haiku-4-5-20251001"},
      {"single slash means the default",
       {{"ANTHROPIC_API_KEY", "k"}, {"VIZURI_ANTHROPIC_BASE_URL", "/"}},
       "", "k", "https://api.anthropic.com/v1", "claude-haiku-4-5-20251001"},
  };
  providertest::ExpectNewFromEnv(rows, NewFromEnv);
}

// Keys are out of order and the schema holds '<', '>', '&' and empty containers. This lets the
// tests see sorting, escaping and the {} and [] forms in the indented text. The static object
// keeps the returned reference valid.
const json::Object& TestSchema() {
  static const json::Object schema = {
      {"type", "object"},
      {"required", json::Array{}},
      {"properties", json::Object{{"b", json::Object{{"type", "string"}, {"pattern", "<x>&"}}},
                                  {"c", json::Object{}},
                                  {"a", json::Object{{"type", "integer"}, {"enum", json::Array{1, 2}}}}}},
      {"additionalProperties", false},
  };
  return schema;
}

// The indented form of TestSchema: keys ascending at every level, two spaces per level, empty
// containers as {} and [], no line break at the end.
constexpr std::string_view kIndentedSchema = R"({
  "additionalProperties": false,
  "properties": {
    "a": {
      "enum": [
        1,
        2
      ],
      "type": "integer"
    },
    "b": {
      "pattern": "\u003cx\u003e\u0026",
      "type": "string"
    },
    "c": {}
  },
  "required": [],
  "type": "object"
})";

// The text placed between the caller's system text and the indented schema.
constexpr std::string_view kJoin =
    "\n\nRespond with a single JSON object only (no markdown code fences). It must satisfy this JSON Schema:\n";

// Without a schema the system text is returned unchanged. With one, it becomes the system text,
// then kJoin, then the indented schema. An empty system text still gets kJoin, so the result
// starts with two line breaks.
TEST(AnthropicSystemText, AppendsTheIndentedSchemaAfterTheJoiningText) {
  struct Row {
    const char* name;
    agent::CompletionRequest req;
    std::string want;
  };
  const Row rows[] = {
      {"no schema: unchanged", {.System = "You classify.\n", .User = "u"}, "You classify.\n"},
      {"schema", {.System = "You classify.", .JSONSchema = TestSchema()},
       "You classify." + std::string(kJoin) + std::string(kIndentedSchema)},
      {"empty system begins with the two line breaks", {.System = "", .JSONSchema = {{"type", "object"}}},
       std::string(kJoin) + "{\n  \"type\": \"object\"\n}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    errors::Result<std::string> s = SystemText(row.req);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(*s, row.want);
  }
}

class AnthropicClientTest : public providertest::ClientTest<Client> {
 protected:
  // The fixture's key and model are what the header and body checks below expect to see.
  AnthropicClientTest() : ClientTest("ak-test", "claude-test") {}
};

TEST_F(AnthropicClientTest, SendsPathHeadersAndBodyExactly) {
  server_.SetDefault(fakemodel::Reply::Text("ok"));
  struct Row {
    const char* name;
    agent::CompletionRequest req;
    std::string want_body;
  };
  const Row rows[] = {
      {"no schema",
       {.System = "Sys <a> & b", .User = "hi\n"},
       R"({"model":"claude-test","max_tokens":4096,"system":"Sys \u003ca\u003e \u0026 b",)"
       R"("messages":[{"role":"user","content":[{"type":"text","text":"hi\n"}]}]})"},
      {"empty texts are still sent",
       {},
       R"({"model":"claude-test","max_tokens":4096,"system":"",)"
       R"("messages":[{"role":"user","content":[{"type":"text","text":""}]}]})"},
      {"schema in the system text",
       {.System = "S", .User = "U", .JSONSchema = {{"type", "object"}, {"enum", json::Array{"<"}}}},
       R"({"model":"claude-test","max_tokens":4096,"system":"S\n\nRespond with a single JSON object only )"
       R"((no markdown code fences). It must satisfy this JSON Schema:\n{\n  \"enum\": [\n    \"\\u003c\"\n  ],\n)"
       R"(  \"type\": \"object\"\n}","messages":[{"role":"user","content":[{"type":"text","text":"U"}]}]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRequests();
    errors::Result<std::string> r = client_.Call(row.req);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, "ok");
    fakemodel::RecordedRequest req = OnlyRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/messages");
    EXPECT_EQ(req.body, row.want_body);
    EXPECT_EQ(req.Header("x-api-key"), "ak-test");
    EXPECT_EQ(req.Header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.Header("Authorization"), std::nullopt);
  }
}

TEST_F(AnthropicClientTest, SchemaTextArrivesAsSent) {
  server_.SetDefault(fakemodel::Reply::Text("{}"));
  ASSERT_TRUE(client_.Call({.System = "You classify.", .User = "u", .JSONSchema = TestSchema()}).has_value());
  EXPECT_EQ(OnlyRequest().system, "You classify." + std::string(kJoin) + std::string(kIndentedSchema));
}

// Only parts whose type is exactly "text" are joined, with no separator, and the joined text is
// then trimmed. Missing or null content gives an empty answer. A non-empty error message fails as
// "anthropic: " plus the message untrimmed. Content that is not an array fails to decode.
TEST_F(AnthropicClientTest, ReplyTextJoinsTheTextPartsTrimmed) {
  const providertest::ReplyRow rows[] = {
      {"one part trimmed", R"({"content":[{"type":"text","text":"  hello \n"}]})", "hello"},
      {"another type between two texts joined directly",
       R"({"content":[{"type":"text","text":"{\"a\":"},{"type":"tool_use","text":"X"},{"type":"text","text":"1}"}]})",
       R"({"a":1})"},
      {"no text part", R"({"content":[{"type":"thinking","text":"hmm"}]})", ""},
      {"no content at all", R"({"id":"m"})", ""},
      {"null content", R"({"content":null})", ""},
      {"type compared exactly", R"({"content":[{"type":"Text","text":"x"},{"type":"text","text":"y"}]})", "y"},
      {"error message, untrimmed", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded "}})",
       "", "anthropic: Overloaded "},
      {"blank error message is no error", R"({"error":{"message":""},"content":[{"type":"text","text":"t"}]})", "t"},
      {"content of the wrong type", R"({"content":"text"})", "",
       "anthropic: decode response: json: value does not match the expected shape"},
  };
  ExpectReplyTexts(rows);
}

// The schema is checked before anything is sent, so a -Inf fails under "anthropic: schema: " with
// no request recorded.
TEST_F(AnthropicClientTest, UnencodableSchemaFailsAndNothingIsSent) {
  errors::Result<std::string> r = client_.Call({.System = "s", .JSONSchema = {{"minimum", -std::numeric_limits<double>::infinity()}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "anthropic: schema: json: unsupported value: -Inf");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace anthropic
