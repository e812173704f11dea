// The behaviour both model-provider clients share, run once for each against the local stand-in:
// the failure texts and the stages they come from, the time-out, the reply-size cap, a reply cut at
// the token limit, long replies, one connection kept across calls, several calls at once on one
// client, and the API key kept out of every error text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "services/agent/anthropic/anthropic.h"
#include "services/agent/openai/openai.h"
#include "support/json/json.h"
#include "support/fake_model_server.h"

namespace {

using namespace std::chrono_literals;

struct ClientSettings {
  std::string base;
  std::string key = "key-1234567890";
  std::chrono::milliseconds timeout = agenthttp::kDefaultTimeout;
};

// One test parameter per provider client, holding what differs between the two.
struct Family {
  std::string name;  // also the failure-text prefix
  std::string key_header;
  std::function<std::unique_ptr<agent::ModelClient>(const ClientSettings&)> make;
  // Builds a well-formed provider reply whose answer text is the given text.
  std::function<std::string(std::string_view text)> reply_body;
  std::function<std::string(std::string_view text)> cut_reply_body;  // stopped at the token limit
  // The exact failure text expected for a reply stopped at the token limit.
  std::string cut_error;
};

// Fills the client's public settings directly, with the model fixed to "m", and bypasses
// construction from the environment.
template <class C>
std::unique_ptr<agent::ModelClient> Make(const ClientSettings& s) {
  auto c = std::make_unique<C>();
  c->APIKey = s.key;
  c->BaseURL = s.base;
  c->Model = "m";
  c->HTTPClient.Timeout = s.timeout;
  return c;
}

const Family kOpenAI{"openai", "Authorization", Make<openai::Client>, fakemodel::OpenAIReplyBody,
                     fakemodel::OpenAICutReplyBody, "openai: reply cut at the token limit"};
// The Anthropic cut text names max_tokens 4096, the same limit its request bodies send.
const Family kAnthropic{"anthropic",
                        "x-api-key",
                        Make<anthropic::Client>,
                        fakemodel::AnthropicReplyBody,
                        fakemodel::AnthropicCutReplyBody,
                        "anthropic: reply cut at the token limit (max_tokens 4096)"};

class ClientFamilyTest : public ::testing::TestWithParam<Family> {
 protected:
  std::unique_ptr<agent::ModelClient> MakeClient(ClientSettings s = {}) {
    // A base given in the settings, such as a malformed or unreachable address, is used as is.
    if (s.base.empty()) s.base = server_.BaseURL() + "/v1";
    return GetParam().make(s);
  }
  std::string Prefix() const { return GetParam().name + ": "; }

  fakemodel::FakeModelServer server_;
  const agent::CompletionRequest req_{.System = "You answer.", .User = "question"};
};

TEST_P(ClientFamilyTest, BlankKeyAtCallTimeFailsAndSendsNothing) {
  for (const char* key : {"", " \t\n"}) {
    SCOPED_TRACE(fmt::format("key {:?}", key));
    errors::Result<std::string> r = MakeClient({.key = key})->Call(req_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), Prefix() + "missing API key");
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// The 2000-byte body is trimmed of its surrounding blanks and then cut to 512 bytes plus the
// ellipsis, while 300 bytes stay whole. An error message inside a failing body does not replace
// the status text.
TEST_P(ClientFamilyTest, StatusOutside2xxQuotesTheStatusLineAndABodySnippet) {
  const std::string b300(300, 'q');
  const std::string b2000 = "{\"error\":\"" + std::string(1990, 'e') + "\"}";
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"429 with a 2000-byte body", 429, "\n " + b2000 + " \n",
       Prefix() + "HTTP 429 Too Many Requests: " + b2000.substr(0, 512) + "…"},
      {"429 with a 300-byte body", 429, b300, Prefix() + "HTTP 429 Too Many Requests: " + b300},
      {"the status wins over an error message in the body", 500, R"({"error":{"message":"boom"}})",
       Prefix() + R"(HTTP 500 Internal Server Error: {"error":{"message":"boom"}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRules();
    server_.SetDefault(fakemodel::Reply::Raw(row.status, row.body));
    errors::Result<std::string> r = MakeClient()->Call(req_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), row.want);
  }
}

// An error message in a 200 reply fails as the prefix plus the message. A very long message keeps
// its first 4096 bytes and then says how many were left out. Here that is 2097152 − 4096 = 2093056
// bytes.
TEST_P(ClientFamilyTest, ErrorMessageInA200ReplyFails) {
  server_.SetDefault(fakemodel::Reply::Raw(200, fakemodel::ErrorBody("model is overloaded")));
  errors::Result<std::string> r = MakeClient()->Call(req_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), Prefix() + "model is overloaded");

  // A service that puts megabytes into its message: the failure text keeps a few KiB of it.
  const std::string flood(2 * 1024 * 1024, 'm');
  server_.SetDefault(fakemodel::Reply::Raw(200, fakemodel::ErrorBody(flood)));
  r = MakeClient()->Call(req_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            Prefix() + flood.substr(0, 4096) + "\u2026 (" + std::to_string(flood.size() - 4096) + " bytes left out)");
}

// An empty body, plain text, a JSON array and truncated JSON all fail under "decode response: "
// with the decoder's error kept as the cause.
TEST_P(ClientFamilyTest, BodyThatIsNotTheReplyRecordFailsToDecode) {
  for (const char* body : {"", "not json", "[1,2]", R"({"a":)"}) {
    SCOPED_TRACE(body);
    server_.ClearRules();
    server_.SetDefault(fakemodel::Reply::Raw(200, body));
    errors::Result<std::string> r = MakeClient()->Call(req_);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(Prefix() + "decode response: json: ")) << r.error().message();
    EXPECT_NE(r.error().cause(), nullptr);
  }
}

TEST_P(ClientFamilyTest, MalformedBaseAddressIsReturnedUnchanged) {
  errors::Result<std::string> r = MakeClient({.base = "http://[::1"})->Call(req_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("parse \"http://[::1/")) << r.error().message();
}

TEST_P(ClientFamilyTest, NoConnectionFailsAsARequestFailure) {
  errors::Result<std::string> r = MakeClient({.base = "http://127.0.0.1:1/v1"})->Call(req_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with(Prefix() + "request: ")) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
  // The message is exactly the prefix and "request: " followed by the cause's own text, with
  // nothing else added.
  EXPECT_EQ(r.error().message(), Prefix() + "request: " + r.error().cause()->message());
}

// With no answer, the 200 ms time-out fails the call under the request prefix with libcurl's
// "timed out" text.
TEST_P(ClientFamilyTest, AServerThatNeverAnswersStopsAtTheTimeOut) {
  server_.SetDefault(fakemodel::Reply::Never());
  errors::Result<std::string> r = MakeClient({.timeout = 200ms})->Call(req_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with(Prefix() + "request: ")) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
  // The client may give up before a loaded stand-in has even recorded the request.
  EXPECT_TRUE(server_.WaitForRequests(1, 10s));
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// The headers and a partial body arrive, so the time-out hits while reading. It surfaces as the
// reader's error without the provider name.
TEST_P(ClientFamilyTest, ABodyThatNeverEndsFailsWithTheReadersError) {
  fakemodel::Reply reply = fakemodel::Reply::Raw(200, GetParam().reply_body("partial"));
  reply.hang_after_body = true;
  server_.SetDefault(reply);
  // Long enough for the headers to arrive first even on a loaded machine.
  errors::Result<std::string> r = MakeClient({.timeout = 1s})->Call(req_);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().starts_with(GetParam().name)) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

TEST_P(ClientFamilyTest, ReplyBodyIsReadUpTo4MiB) {
  // A well-formed reply padded with spaces inside its text to exactly the given size.
  auto body_of_size = [&](size_t size) {
    std::string body = GetParam().reply_body("x");
    // The find gives the opening quote of "x", so +2 inserts after the x and before its closing
    // quote. The padding is then part of the answer text, and trimming gives back "x".
    size_t at = body.find("\"x\"") + 2;
    body.insert(at, size - body.size(), ' ');
    return body;
  };
  server_.SetDefault(fakemodel::Reply::Raw(200, body_of_size(agenthttp::kMaxReplyBytes)));
  errors::Result<std::string> whole = MakeClient()->Call(req_);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(*whole, "x");

  server_.ClearRules();
  // One byte over the cap cuts the body inside the JSON. The call then fails as a decode error
  // whose cause is the json reader's text.
  server_.SetDefault(fakemodel::Reply::Raw(200, body_of_size(agenthttp::kMaxReplyBytes + 1)));
  errors::Result<std::string> cut = MakeClient()->Call(req_);
  ASSERT_FALSE(cut.has_value());
  ASSERT_NE(cut.error().cause(), nullptr);
  EXPECT_TRUE(cut.error().cause()->message().starts_with("json: ")) << cut.error().cause()->message();
  EXPECT_EQ(cut.error().message(), Prefix() + "decode response: " + cut.error().cause()->message());
}

// Any reply marked as stopped at the token limit fails with the family's cut text, whatever its
// text holds, even an empty string.
TEST_P(ClientFamilyTest, AReplyStoppedAtTheTokenLimitFailsSayingSo) {
  // Whatever the cut text holds, even JSON that happens to be whole, it is not the whole answer.
  for (const char* text : {R"({"replacementText":"func a() {\n)", R"({"answerText":"yes"})", ""}) {
    SCOPED_TRACE(text);
    server_.ClearRules();
    server_.SetDefault(fakemodel::Reply::Raw(200, GetParam().cut_reply_body(text)));
    errors::Result<std::string> r = MakeClient()->Call(req_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), GetParam().cut_error);
  }
  // A reply that stopped for any other reason is the answer.
  server_.ClearRules();
  server_.SetDefault(fakemodel::Reply::Text("done"));
  errors::Result<std::string> whole = MakeClient()->Call(req_);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(*whole, "done");
}

TEST_P(ClientFamilyTest, AnEditOfThreeThousandTokensComesBackWhole) {
  // About 12 KB of replacement text, as a 300-line function would be.
  std::string code;
  // Lines are appended until the code reaches at least 12 KiB, and the whole JSON reply text must
  // come back unchanged.
  for (int i = 0; code.size() < 12 * 1024; ++i) code += fmt::format("\tvalue{} := compute({}, \"step\")\n", i, i);
  const std::string reply = json::ToString(json::Value(json::Object{{"replacementText", json::Value(code)}}));
  server_.SetDefault(fakemodel::Reply::Text(reply));
  errors::Result<std::string> r = MakeClient()->Call(req_);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, reply);
}

TEST_P(ClientFamilyTest, CallsOneAfterAnotherShareOneConnection) {
  server_.SetDefault(fakemodel::Reply::Text("ok"));
  std::unique_ptr<agent::ModelClient> client = MakeClient();
  for (int i = 0; i < 20; ++i) {
    errors::Result<std::string> r = client->Call(req_);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  EXPECT_EQ(server_.RequestCount(), 20u);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_P(ClientFamilyTest, SeveralCallsAtOnceOnOneClient) {
  constexpr int kThreads = 8, kCallsEach = 4;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCallsEach; ++i) {
      std::string tag = fmt::format("ask {}-{};", t, i);
      server_.OnUserContains(tag, fakemodel::Reply::Text("answer " + tag));
    }
  }
  std::unique_ptr<agent::ModelClient> client = MakeClient();
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        errors::Result<std::string> r = client->Call({.System = "s", .User = fmt::format("ask {}-{};", t, i)});
        // A failure is stored as its message, so the comparison below shows what went wrong.
        got[t].push_back(r ? *r : r.error().message());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCallsEach; ++i) EXPECT_EQ(got[t][i], fmt::format("answer ask {}-{};", t, i));
  }
  EXPECT_EQ(server_.RequestCount(), size_t{kThreads * kCallsEach});
}

// The key is sent raw, JSON-escaped, escaped twice, and straddling the 512-byte cut. Neither the
// key's first six characters nor the word "secret" may remain, and "[redact" must appear. That
// shows the key was blotted out rather than the text being dropped.
TEST_P(ClientFamilyTest, TheKeyNeverAppearsInAnErrorText) {
  const std::string key = "sk-secret-0123456789";
  struct Row {
    const char* name;
    fakemodel::Reply reply;
  };
  const Row rows[] = {
      {"echoed in an HTTP failure body", fakemodel::Reply::Raw(401, "Incorrect API key provided: " + key)},
      {"echoed in an error message", fakemodel::Reply::Raw(200, fakemodel::ErrorBody("bad key " + key))},
      {"echoed across the 512-byte cut", fakemodel::Reply::Raw(401, std::string(505, '.') + key)},
      {"JSON-escaped in an HTTP failure body",
       fakemodel::Reply::Raw(401, R"({"error":{"message":"Incorrect API key provided: sk\u002dsecret\u002d0123456789"}})")},
      {"escaped twice in an HTTP failure body",
       fakemodel::Reply::Raw(400, R"({"error":{"message":"bad body: {\"key\":\"sk\\u002dsecret-0123456789\"}"}})")},
      {"JSON-escaped in an error message", fakemodel::Reply::Raw(200, R"({"error":{"message":"bad key sk\u002dsecret\u002d0123456789"}})")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRules();
    server_.SetDefault(row.reply);
    errors::Result<std::string> r = MakeClient({.key = key})->Call(req_);
    ASSERT_FALSE(r.has_value());
    // Not even the key's opening survives, escaped or not.
    EXPECT_EQ(r.error().message().find(key.substr(0, 6)), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("secret"), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("[redact"), std::string::npos) << r.error().message();
  }
}

// A line break in the key refuses the request before sending, and the message names the family's
// own key header.
TEST_P(ClientFamilyTest, AKeyWithALineBreakIsNeverSent) {
  const std::string key = "sk-secret\r\nX-Injected: 1";
  errors::Result<std::string> r = MakeClient({.key = key})->Call(req_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            Prefix() + "request: invalid header field value for \"" + GetParam().key_header + "\"");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Each instance is named after its family, so test names end in "openai" or "anthropic".
INSTANTIATE_TEST_SUITE_P(Providers, ClientFamilyTest, ::testing::Values(kOpenAI, kAnthropic),
                         [](const ::testing::TestParamInfo<Family>& info) { return info.param.name; });

}  // namespace
