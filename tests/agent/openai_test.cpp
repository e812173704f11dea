// Tests of the OpenAI Chat Completions client against the local stand-in: construction from the
// environment, the request body byte for byte, the headers and path, and how the reply text is
// found. Failures both providers share are tested once, for both, in clients_test.cpp.
#include "services/agent/openai/openai.h"
#include "services/agent/openai/internal.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/provider_client_fixture.h"
#include "support/fake_model_server.h"

namespace openai {
namespace {

TEST(OpenAINewFromEnv, ReadsTrimmedSettingsAndFailsInOrder) {
  const providertest::EnvRow rows[] = {
      {"nothing set: the key is reported first", {}, "OPENAI_API_KEY is not set"},
      {"blank key with a model", {{"OPENAI_API_KEY", " \t\n"}, {"VIZURI_OPENAI_MODEL", "m"}}, "OPENAI_API_KEY is not set"},
      {"key without model", {{"OPENAI_API_KEY", "k"}}, "VIZURI_OPENAI_MODEL is not set"},
      {"blank model", {{"OPENAI_API_KEY", "k"}, {"VIZURI_OPENAI_MODEL", "  "}}, "VIZURI_OPENAI_MODEL is not set"},
      {"the other provider's key does not count",
       {{"ANTHROPIC_API_KEY", "k"}, {"VIZURI_OPENAI_MODEL", "m"}},
       "OPENAI_API_KEY is not set"},
      {"defaults and trimming",
       {{"OPENAI_API_KEY", "  sk-1 "}, {"VIZURI_OPENAI_MODEL", " gpt-x\n"}},
       "", "sk-1", "https://api.openai.com/v1", "gpt-x"},
      {"base address with one trailing slash",
       {{"OPENAI_API_KEY", "k"}, {"VIZURI_OPENAI_MODEL", "m"}, {"VIZURI_OPENAI_BASE_URL", " http://h:8/v1/ "}},
       "", "k", "http://h:8/v1", "m"},
      {"single slash means the default",
       {{"OPENAI_API_KEY", "k"}, {"VIZURI_OPENAI_MODEL", "m"}, {"VIZURI_OPENAI_BASE_URL", "/"}},
       "", "k", "https://api.openai.com/v1", "m"},
  };
  // NewFromEnv is passed as a plain function pointer, and the shared helper also checks that each
  // client it builds has the 120-second time-out.
  providertest::ExpectNewFromEnv(rows, NewFromEnv);
}

// An empty schema gives no response format, so the request body carries no response_format member.
// A non-empty schema is wrapped under a fixed name with strict set to false.
TEST(OpenAIResponseFormat, OnlyWithASchema) {
  EXPECT_EQ(internal::chatResponseFormatFromSchema({}), std::nullopt);
  std::optional<internal::responseFormat> f = internal::chatResponseFormatFromSchema({{"type", "object"}});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(json::ToString(*f),
            R"({"type":"json_schema","json_schema":{"name":"vizuri_structured_response","strict":false,)"
            R"("schema":{"type":"object"}}})");
}

class OpenAIClientTest : public providertest::ClientTest<Client> {
 protected:
  OpenAIClientTest() : ClientTest("sk-test", "gpt-test") {}
};

TEST_F(OpenAIClientTest, SendsPathHeadersAndBodyExactly) {
  server_.SetDefault(fakemodel::Reply::Text("ok"));
  struct Row {
    const char* name;
    agent::CompletionRequest req;
    std::string want_body;
  };
  // The required list is given as b, a so the expected body can show that array order is kept
  // while object keys are sorted.
  const json::Object schema = {
      {"type", "object"},
      {"required", json::Array{"b", "a"}},
      {"properties", json::Object{{"b", json::Object{{"type", "string"}}},
                                  {"a", json::Object{{"type", "integer"}, {"enum", json::Array{1, 2}}}}}},
      {"additionalProperties", false},
      // Objects inside lists are sorted too.
      {"anyOf", json::Array{json::Object{{"type", "string"}, {"enum", json::Array{"x"}}}, json::Object{}}},
  };
  const Row rows[] = {
      {"no schema: no response_format",
       {.System = "Sys <a> & b", .User = "hi\n"},
       R"({"model":"gpt-test","temperature":0,"messages":[{"role":"system","content":"Sys \u003ca\u003e \u0026 b"},)"
       R"({"role":"user","content":"hi\n"}]})"},
      {"empty texts are still sent",
       {.System = "", .User = ""},
       R"({"model":"gpt-test","temperature":0,"messages":[{"role":"system","content":""},{"role":"user","content":""}]})"},
      {"schema keys sorted at every level",
       {.System = "S", .User = "U", .JSONSchema = schema},
       R"({"model":"gpt-test","temperature":0,"messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("response_format":{"type":"json_schema","json_schema":{"name":"vizuri_structured_response","strict":false,)"
       R"("schema":{"additionalProperties":false,"anyOf":[{"enum":["x"],"type":"string"},{}],"properties":{"a":{"enum":[1,2],"type":"integer"},)"
       R"("b":{"type":"string"}},"required":["b","a"],"type":"object"}}}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing per row lets OnlyRequest see just this row's request.
    server_.ClearRequests();
    errors::Result<std::string> r = client_.Call(row.req);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, "ok");
    fakemodel::RecordedRequest req = OnlyRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.body, row.want_body);
    EXPECT_EQ(req.Header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    // Neither of the Anthropic headers may appear in an OpenAI request.
    EXPECT_EQ(req.Header("x-api-key"), std::nullopt);
    EXPECT_EQ(req.Header("anthropic-version"), std::nullopt);
  }
}

// Only the first choice counts, and its content is trimmed; null or blank content gives an empty
// text. Member names match regardless of case. A non-blank error message wins over any choices and
// is reported untrimmed after "openai: ", hence the two spaces. A blank error message is ignored.
TEST_F(OpenAIClientTest, ReplyTextIsTheFirstChoiceTrimmed) {
  const providertest::ReplyRow rows[] = {
      {"first choice trimmed",
       R"({"choices":[{"message":{"content":"  first \n"}},{"message":{"content":"second"}}]})", "first"},
      {"blank content", R"({"choices":[{"message":{"content":" \n "}}]})", ""},
      {"null content", R"({"choices":[{"message":{"content":null}}]})", ""},
      {"names matched by folding", R"({"Choices":[{"MESSAGE":{"Content":"x"}}]})", "x"},
      {"unknown members ignored", R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"y"}}]})",
       "y"},
      {"blank error message is no error", R"({"error":{"message":"  "},"choices":[{"message":{"content":"z"}}]})", "z"},
      {"empty choices", R"({"choices":[]})", "", "openai: empty choices"},
      {"no choices member", R"({})", "", "openai: empty choices"},
      {"error message, untrimmed, before choices",
       R"({"error":{"message":" quota exceeded "},"choices":[{"message":{"content":"x"}}]})", "",
       "openai:  quota exceeded "},
      {"content of the wrong type", R"({"choices":[{"message":{"content":["x"]}}]})", "",
       "openai: decode response: json: value does not match the expected shape"},
  };
  ExpectReplyTexts(rows);
}

// NaN cannot be written as JSON, so the encoder's error comes back without the provider prefix. A
// request count of zero shows that the body is built before anything is sent.
TEST_F(OpenAIClientTest, UnencodableSchemaIsReturnedUnchangedAndNothingIsSent) {
  errors::Result<std::string> r =
      client_.Call({.System = "s", .User = "u", .JSONSchema = {{"minimum", std::nan("")}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: unsupported value: NaN");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace openai
