// Tests of the helper both model-provider clients share: the error snippet, the base address and
// key reading, the schema check, the secret blotting, and the exchange itself against the local
// stand-in (status text, the stages a failure can happen at, the reply-size cap).
#include "agent/http/http.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/fake_model_server.h"

namespace agenthttp {
namespace {

using namespace std::chrono_literals;

TEST(TruncateForErr, TrimsAndCutsAtTheByteLimit) {
  const std::string ellipsis = "…";
  struct Row {
    const char* name;
    std::string body;
    std::string want;
  };
  const std::string b300(300, 'x');
  const std::string b512(512, 'y');
  const std::string b2000(2000, 'z');
  // "é" is two bytes: a limit of 3 cuts the second one in half.
  const Row rows[] = {
      {"empty", "", ""},
      {"blank", " \n\t ", ""},
      {"trimmed", "  {\"error\":1}\n", "{\"error\":1}"},
      {"300 bytes whole", b300, b300},
      {"exactly 512 whole", b512, b512},
      {"513 cut", b512 + "!", b512 + ellipsis},
      {"2000 cut after trimming", "\n  " + b2000 + "  \n", std::string(512, 'z') + ellipsis},
      {"white space counted after trimming", "   " + b512, b512},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TruncateForErr(row.body, 512), row.want);
  }
  EXPECT_EQ(TruncateForErr("aéé", 2), "a\xC3" + ellipsis);
}

TEST(BaseURLFromEnv, TrimsOneTrailingSlashAndFallsBack) {
  struct Row {
    const char* name;
    std::optional<std::string> value;
    std::string want;
  };
  const Row rows[] = {
      {"unset", std::nullopt, "https://default/v1"},
      {"empty", "", "https://default/v1"},
      {"blank", " \t ", "https://default/v1"},
      {"single slash means the default", "/", "https://default/v1"},
      {"slash in blanks", "  /  ", "https://default/v1"},
      {"as given", "http://h:1/v1", "http://h:1/v1"},
      {"trailing slash removed", "http://h:1/v1/", "http://h:1/v1"},
      {"only one of two slashes removed", "http://h:1/v1//", "http://h:1/v1/"},
      {"trimmed before the slash", " http://h:1/v1/ \n", "http://h:1/v1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string, std::less<>> vars;
    if (row.value) vars["BASE"] = *row.value;
    EXPECT_EQ(BaseURLFromEnv(MapEnv(vars), "BASE", "https://default/v1"), row.want);
  }
}

TEST(TrimmedEnv, UnsetAndBlankAreEmpty) {
  EnvLookup env = MapEnv({{"A", "  value \n"}, {"B", " "}});
  EXPECT_EQ(TrimmedEnv(env, "A"), "value");
  EXPECT_EQ(TrimmedEnv(env, "B"), "");
  EXPECT_EQ(TrimmedEnv(env, "C"), "");
}

TEST(CheckEncodable, RefusesNonFiniteNumbersAtAnyDepth) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    json::Object schema;
    std::string want;  // empty: encodable
  };
  const Row rows[] = {
      {"plain", json::Object{{"type", "object"}, {"min", 1.5}, {"n", 3}}, ""},
      {"NaN", json::Object{{"x", std::nan("")}}, "json: unsupported value: NaN"},
      {"+Inf nested", json::Object{{"a", json::Object{{"b", inf}}}}, "json: unsupported value: +Inf"},
      {"-Inf in a list", json::Object{{"a", json::Array{1, -inf}}}, "json: unsupported value: -Inf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    errors::Status s = CheckEncodable(row.schema);
    if (row.want.empty()) {
      EXPECT_TRUE(s.has_value());
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message(), row.want);
    }
  }
}

TEST(Redact, BlotsOutTheSecretOnly) {
  EXPECT_EQ(Redact("bad key sk-123 and sk-123", "sk-123"), "bad key [redacted] and [redacted]");
  EXPECT_EQ(Redact("nothing here", "sk-123"), "nothing here");
  EXPECT_EQ(Redact("  text ", ""), "  text ");
  EXPECT_EQ(Redact("  text ", "  "), "  text ");
}

// The exchange against the stand-in.
class PostTest : public ::testing::Test {
 protected:
  errors::Result<Reply> DoPost(const std::string& path, HTTPClient client = {}) {
    return Post(client, "prov", server_.BaseURL() + path, {{"X-Test", "1"}}, R"({"a":1})", "secret-key");
  }
  fakemodel::FakeModelServer server_;
};

TEST_F(PostTest, ReturnsTheBodyOfA2xxReplyAndSendsTheHeaders) {
  server_.SetDefault(fakemodel::Reply::Raw(201, "created"));
  errors::Result<Reply> r = DoPost("/v1/messages");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Body, "created");
  EXPECT_FALSE(r->Cut);
  std::vector<fakemodel::RecordedRequest> reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/messages");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].Header("x-test"), "1");
  // A large body must not wait for "100 Continue".
  EXPECT_EQ(reqs[0].Header("expect"), std::nullopt);
}

TEST_F(PostTest, StatusOutside2xxQuotesStatusLineAndTrimmedBody) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  const Row rows[] = {
      {"429", 429, "  slow down \n", "prov: HTTP 429 Too Many Requests: slow down"},
      {"500 empty body", 500, "", "prov: HTTP 500 Internal Server Error: "},
      {"199 is not success", 302, "moved", "prov: HTTP 302 Found: moved"},
      {"key blotted out", 401, "bad key secret-key", "prov: HTTP 401 Unauthorized: bad key [redacted]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRules();
    server_.SetDefault(fakemodel::Reply::Raw(row.status, row.body));
    errors::Result<Reply> r = DoPost("/chat/completions");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), row.want);
  }
}

TEST_F(PostTest, MalformedAddressFailsWithoutThePrefix) {
  for (const char* base : {"http://[::1", "http://bad host", "http://h:99999"}) {
    SCOPED_TRACE(base);
    errors::Result<Reply> r = Post({}, "prov", std::string(base) + "/messages", {}, "{}", "k");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("parse \"" + std::string(base) + "/messages\": "))
        << r.error().message();
  }
}

TEST_F(PostTest, NoConnectionFailsWithTheRequestPrefix) {
  // Port 1 on the loopback address has no listener in a test environment.
  errors::Result<Reply> r = Post({}, "prov", "http://127.0.0.1:1/messages", {}, "{}", "k");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("prov: request: ")) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
}

TEST_F(PostTest, UnsupportedSchemeFailsWithTheRequestPrefix) {
  errors::Result<Reply> r = Post({}, "prov", "ftp://127.0.0.1/messages", {}, "{}", "k");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("prov: request: ")) << r.error().message();
}

TEST_F(PostTest, TimeOutBeforeTheReplyFailsWithTheRequestPrefix) {
  server_.SetDefault(fakemodel::Reply::Never());
  errors::Result<Reply> r = DoPost("/messages", HTTPClient{.Timeout = 200ms});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("prov: request: ")) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

TEST_F(PostTest, TimeOutWhileReadingTheBodyIsTheReadersErrorUnprefixed) {
  fakemodel::Reply reply = fakemodel::Reply::Raw(200, R"({"content":[)");
  reply.hang_after_body = true;
  server_.SetDefault(reply);
  errors::Result<Reply> r = DoPost("/messages", HTTPClient{.Timeout = 200ms});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().starts_with("prov:")) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

TEST_F(PostTest, BodyIsReadUpToTheCapOnly) {
  struct Row {
    const char* name;
    size_t size;
    bool cut;
  };
  const Row rows[] = {
      {"exactly the cap", kMaxReplyBytes, false},
      {"one byte over", kMaxReplyBytes + 1, true},
      {"a megabyte over", kMaxReplyBytes + (1u << 20), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRules();
    server_.SetDefault(fakemodel::Reply::Raw(200, std::string(row.size, 'a')));
    errors::Result<Reply> r = DoPost("/messages");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Body.size(), std::min(row.size, kMaxReplyBytes));
    EXPECT_EQ(r->Cut, row.cut);
  }
}

struct Tiny {
  std::string a;
};
bool FromJson(json::Element e, Tiny& t) { return json::Mapper(e).Map("a", t.a).ok(); }

TEST(DecodeReply, SaysWhenTheBodyWasCut) {
  errors::Result<Tiny> ok = DecodeReply<Tiny>("prov", Reply{R"({"a":"x"})", false});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->a, "x");

  errors::Result<Tiny> bad = DecodeReply<Tiny>("prov", Reply{R"({"a":)", false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("prov: decode response: json: ")) << bad.error().message();

  errors::Result<Tiny> cut = DecodeReply<Tiny>("prov", Reply{R"({"a":"xx)", true});
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().message().starts_with("prov: decode response: reply body cut at 4194304 bytes: json: "))
      << cut.error().message();
}

}  // namespace
}  // namespace agenthttp
