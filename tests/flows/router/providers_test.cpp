// The classifier through both real model clients against the local model stand-in: the exact
// request bodies each provider receives, and what comes back for replies and failures that
// travel over HTTP.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "services/agent/anthropic/anthropic.h"
#include "services/agent/openai/openai.h"
#include "flows/router/router.h"
#include "support/fake_model_server.h"
#include "support/source_file.h"
#include "support/text/text.h"

namespace router {
namespace {

// These fixtures are the classifier's prompt and schema, shared with the in-process router tests.
std::string ReadFixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/testdata/" + name);
}

// A JSON string as the daemon writes it, quotes included; kept apart from the JSON writer so
// that the expected bodies do not lean on the code under test.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    const text::DecodedRune d = text::DecodeRune(s.substr(i));
    switch (d.rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      // U+2028 and U+2029, the line and paragraph separators, are escaped like the angle brackets
      // and ampersand.
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (d.rune < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(d.rune));
          out += buf;
        } else {
          out.append(s.substr(i, d.width));
        }
    }
    i += d.width;
  }
  return out + "\"";
}

// Indented JSON without the white space outside strings.
std::string Minified(std::string_view indented) {
  // Removes only spaces and newlines outside strings, so a fixture line such as `  "type":
  // "string",` becomes `"type":"string",`. Tabs would be kept.
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < indented.size(); ++i) {
    const char c = indented[i];
    if (in_string) {
      out += c;
      // A backslash inside a string copies the next character as well, so an escaped quote does
      // not end the string. The input must not end on a backslash.
      if (c == '\\') out += indented[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

enum class Which { kOpenAI, kAnthropic };

// Gives each instantiation a readable suffix in the test names.
std::string Name(const testing::TestParamInfo<Which>& info) {
  return info.param == Which::kOpenAI ? "OpenAI" : "Anthropic";
}

class ClassifyThroughProviderTest : public testing::TestWithParam<Which> {
 protected:
  // Both clients point at the same local server under "/v1", so the paths it records are the
  // provider's own paths below that prefix. The router is rebuilt over whichever client the
  // parameter picks.
  void SetUp() override {
    if (GetParam() == Which::kOpenAI) {
      auto c = std::make_shared<openai::Client>();
      c->APIKey = "sk-test";
      c->BaseURL = server_.BaseURL() + "/v1";
      c->Model = "gpt-test";
      client_ = c;
    } else {
      auto c = std::make_shared<anthropic::Client>();
      c->APIKey = "ak-test";
      c->BaseURL = server_.BaseURL() + "/v1";
      c->Model = "claude-test";
      client_ = c;
    }
    router_ = NewFlowRouter(client_);
  }

  // Recorded requests are cleared and the default reply replaced before each call, so a test can
  // classify several times and count one request per call.
  errors::Result<Result> Classify(const fakemodel::Reply& reply, const Context& ctx) {
    server_.ClearRequests();
    server_.SetDefault(reply);
    return router_->ClassifyFlow(ctx);
  }

  fakemodel::FakeModelServer server_;
  std::shared_ptr<agent::ModelClient> client_;
  std::shared_ptr<FlowRouter> router_;
};

TEST_P(ClassifyThroughProviderTest, ExactRequestBody) {
  // The "<src>" in the instruction checks escaping twice over, and the false workspaceFolderOpen
  // is left out of the user JSON.
  const Context ctx{"file_select", "move it to the <src> folder", "/w/a.ts", true, "/w", "linux", false};
  auto got = Classify(fakemodel::Reply::Text(R"({"route":"move","search_query":"","search_symbol_kind":""})"), ctx);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Result{"file_select", "move", "", ""}));

  const std::string system = ReadFixture("system_file_select.txt");
  const std::string schema = ReadFixture("schema_file_select.json");
  const std::string user =
      // The user message is JSON text itself, so its "<" is already escaped once.
      "{\n  \"flow\": \"file_select\",\n  \"instruction\": \"move it to the \\u003csrc\\u003e folder\",\n"
      "  \"activeFile\": \"/w/a.ts\",\n  \"hasNonemptySelection\": true,\n  \"workspaceRoot\": \"/w\",\n"
      "  \"hostPlatform\": \"linux\"\n}";

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const fakemodel::RecordedRequest& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  // OpenAI gets temperature 0, the prompt as a system message and the schema as a response format
  // with strict false. The exact comparison pins the member order.
  if (GetParam() == Which::kOpenAI) {
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.body,
              R"({"model":"gpt-test","temperature":0,"messages":[{"role":"system","content":)" + Quoted(system) +
                  R"(},{"role":"user","content":)" + Quoted(user) +
                  R"(}],"response_format":{"type":"json_schema","json_schema":{"name":"vizuri_structured_response",)"
                  R"("strict":false,"schema":)" +
                  Minified(schema) + "}}}");
  } else {
    EXPECT_EQ(req.path, "/v1/messages");
    // Anthropic gets no schema member. The schema is appended to the system text after an
    // instruction to answer with a bare JSON object, and the user text goes in as one text block.
    const std::string full_system =
        system +
        "\n\nRespond with a single JSON object only (no markdown code fences). It must satisfy this JSON Schema:\n" +
        schema;
    EXPECT_EQ(req.body, R"({"model":"claude-test","max_tokens":4096,"system":)" + Quoted(full_system) +
                            R"(,"messages":[{"role":"user","content":[{"type":"text","text":)" + Quoted(user) + "}]}]}");
  }
}

TEST_P(ClassifyThroughProviderTest, ModelErrorComesBackUnchanged) {
  const Context ctx{"root", "run the tests"};
  // The server answers with status 429 and a plain body. Only the start and end of the message are
  // pinned; the middle is left to the client.
  auto got = Classify(fakemodel::Reply::Raw(429, "slow down"), ctx);
  ASSERT_FALSE(got.has_value());
  const std::string prefix = GetParam() == Which::kOpenAI ? "openai: HTTP 429" : "anthropic: HTTP 429";
  EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with(": slow down")) << got.error().message();

  // Exactly what the client itself says for the same exchange.
  agent::CompletionRequest same{ClassifierSystem("root"), *ClassifierUserJSON(ctx), ClassifierResponseJSONSchema("root")};
  // The same request, built from the classifier's parts and sent straight to the client, fails
  // with the identical message, so the router adds no wording of its own to model errors.
  auto direct = client_->Call(same);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(got.error().message(), direct.error().message());
}

TEST_P(ClassifyThroughProviderTest, Replies) {
  struct Row {
    const char* name;
    std::string flow;
    std::string instruction;
    std::string reply;
    Result want;
    std::string want_error;  // exact, or a prefix when want_prefix
    bool want_prefix = false;
  };
  const Row rows[] = {
      {"symbol kind lower-cased and trimmed", "workspace_select", "find parse config",
       R"({"route":"workspace_select","search_query":"parseConfig","search_symbol_kind":" Function "})",
       {"workspace_select", "workspace_select", "parseConfig", "function"}},
      {"fenced reply", "root", "open the readme",
       "```json\n{\"route\":\"file_select\",\"search_query\":\"README\",\"search_symbol_kind\":\"\"}\n```",
       {"root", "file_select", "README", ""}},
      {"empty reply", "root", "x", "", {}, "router: empty model response"},
      {"blank reply", "root", "x", "  \n ", {}, "router: empty model response"},
      {"null", "root", "x", "null", {}, "flow classifier: empty route"},
      {"non-string route", "root", "x", R"({"route":true,"search_query":"","search_symbol_kind":""})", {},
       "router: decode classifier json: ", true},
      {"unknown route for the flow", "file_select", "x", R"({"route":"edit","search_query":"","search_symbol_kind":""})",
       {}, R"(flow classifier: unknown route "edit" for flow "file_select")"},
      {"blank query for a search route", "root", "find it",
       R"({"route":"workspace_select","search_query":" ","search_symbol_kind":""})", {},
       R"(flow router: route "workspace_select" requires non-empty search_query)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Context ctx;
    ctx.Flow = row.flow;
    ctx.Instruction = row.instruction;
    auto got = Classify(fakemodel::Reply::Text(row.reply), ctx);
    // Classify clears the record first, so this counts only the request this row made; no reply
    // leads to a second one.
    EXPECT_EQ(server_.RequestCount(), 1u);
    if (row.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, row.want);
    } else if (row.want_prefix) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with(row.want_error)) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), row.want_error);
      // Only the empty-response message is also checked against the sentinel, so callers can test
      // for it with Is rather than by text.
      if (row.want_error == "router: empty model response") {
        EXPECT_TRUE(got.error().Is(ErrEmptyModelContent));
      }
    }
  }
}

// Every test above runs once per provider.
INSTANTIATE_TEST_SUITE_P(BothProviders, ClassifyThroughProviderTest,
                         testing::Values(Which::kOpenAI, Which::kAnthropic), Name);

}  // namespace
}  // namespace router
