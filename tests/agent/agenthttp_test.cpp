// Tests of the helper both model-provider clients share: the error snippet, the base address and
// key reading, the schema check, the secret blotting, and the exchange itself against the local
// stand-in (status text, the stages a failure can happen at, the reply-size cap).
#include "services/agent/http/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "support/fake_model_server.h"
#include "support/text/text.h"

namespace agenthttp {
namespace {

using namespace std::chrono_literals;

// Each row trims white space first and then keeps at most 512 bytes, adding the ellipsis only when
// bytes were dropped. For example, 513 'y' bytes keep the first 512 plus the ellipsis, while
// exactly 512 stay whole. The last row's three leading blanks are trimmed before counting, so they
// do not push its 512 bytes over the limit.
TEST(TruncateForErr, TrimsAndCutsAtTheByteLimit) {
  // The ellipsis is added after the kept bytes, so a cut result is longer than the limit by the
  // ellipsis's own bytes.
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
  // The cut counts bytes, not characters: "a" plus the first byte of "é" fill the limit of 2, so a
  // lone 0xC3 byte comes before the ellipsis.
  EXPECT_EQ(TruncateForErr("aéé", 2), "a\xC3" + ellipsis);
}

// For HTTP/1.x lines the text after the protocol token comes back as received, extra and trailing
// blanks included. HTTP/2 and HTTP/3 lines carry no reason, so the standard reason for the code is
// used. A code with no standard reason, such as 599, keeps just "599 ". An empty line also falls
// back to the standard reason for the code passed in.
TEST(StatusText, HTTP1IsAsReceivedLaterProtocolsGetTheStandardReason) {
  struct Row {
    const char* line;
    long code;
    std::string want;
  };
  const Row rows[] = {
      {"HTTP/1.1 429 Too Many Requests", 429, "429 Too Many Requests"},
      {"HTTP/1.1 429 Slow Down Please", 429, "429 Slow Down Please"},
      {"HTTP/1.1 429", 429, "429"},
      {"HTTP/1.1 429 ", 429, "429 "},
      {"HTTP/1.1  503  Busy ", 503, "503  Busy "},
      {"HTTP/1.0 599 Custom", 599, "599 Custom"},
      {"HTTP/2 429 ", 429, "429 Too Many Requests"},
      {"HTTP/2 418 ", 418, "418 I'm a teapot"},
      {"HTTP/3 599 ", 599, "599 "},
      {"", 500, "500 Internal Server Error"},
  };
  for (const Row& row : rows) {
    // Quoting makes the blanks at the ends of a line visible in a failure trace.
    SCOPED_TRACE(text::Quote(row.line));
    EXPECT_EQ(StatusText(row.line, row.code), row.want);
  }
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
    // An unset row leaves the name out of the map entirely, which is a different case from a row
    // whose value is empty.
    if (row.value) vars["BASE"] = *row.value;
    EXPECT_EQ(BaseURLFromEnv(MapEnv(vars), "BASE", "https://default/v1"), row.want);
  }
}

// An unset variable and one holding only blanks both come back as the empty string.
TEST(TrimmedEnv, UnsetAndBlankAreEmpty) {
  EnvLookup env = MapEnv({{"A", "  value \n"}, {"B", " "}});
  EXPECT_EQ(TrimmedEnv(env, "A"), "value");
  EXPECT_EQ(TrimmedEnv(env, "B"), "");
  EXPECT_EQ(TrimmedEnv(env, "C"), "");
}

// The check walks nested objects and arrays. The first non-finite number fails with a json error
// naming NaN, +Inf or -Inf, while finite doubles and integers pass.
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
    // A Status holding a value means success, so has_value() here means the schema can be encoded.
    errors::Status s = CheckEncodable(row.schema);
    if (row.want.empty()) {
      EXPECT_TRUE(s.has_value());
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message(), row.want);
    }
  }
}

// Every occurrence of the secret is replaced by "[redacted]". An empty secret, or one made only of
// blanks, leaves the text exactly as given.
TEST(Redact, BlotsOutTheSecretOnly) {
  EXPECT_EQ(Redact("bad key sk-123 and sk-123", "sk-123"), "bad key [redacted] and [redacted]");
  EXPECT_EQ(Redact("nothing here", "sk-123"), "nothing here");
  EXPECT_EQ(Redact("  text ", ""), "  text ");
  EXPECT_EQ(Redact("  text ", "  "), "  text ");
}

TEST(Redact, BlotsOutEveryEscapedFormAJSONWriterCouldMake) {
  struct Row {
    const char* name;
    std::string secret;
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      {"hyphen escaped", "sk-123", R"({"m":"key sk\u002d123 bad"})", R"({"m":"key [redacted] bad"})"},
      {"upper-case hex", "sk-123", R"(sk\u002D123)", "[redacted]"},
      {"every character escaped", "sk-1", R"(\u0073\u006b\u002d\u0031)", "[redacted]"},
      {"escaped inside a JSON string inside a JSON string", "sk-123", R"("{\"k\":\"sk\\u002d123\"}")",
       R"("{\"k\":\"[redacted]\"}")"},
      {"escaped three levels down", "sk-1", R"(sk\\\\u002d1)", "[redacted]"},
      {"short escapes", "a/b\"c\td", R"(x a\/b\"c\td y)", "x [redacted] y"},
      {"a backslash doubled", "a\\b", R"(a\\b a\b)", "[redacted] [redacted]"},
      {"beyond the BMP as a surrogate pair", "k\xF0\x9F\x94\x91z", "k\\ud83d\\udd11z k\xF0\x9F\x94\x91z",
       "[redacted] [redacted]"},
      {"non-ASCII escaped", "cl\xC3\xA9", R"(cl\u00e9)", "[redacted]"},
      {"a byte that is not UTF-8 as the writer's U+FFFD", "k\xFFz", "k\\ufffdz k\xEF\xBF\xBDz k\xFFz",
       "[redacted] [redacted] [redacted]"},
      {"a different character is no copy", "sk-123", R"(sk\u002e123 sk_123 sk-12)", R"(sk\u002e123 sk_123 sk-12)"},
      {"a broken escape is no copy", "sk-123", R"(sk\u002 sk\u002g123 sk\)", R"(sk\u002 sk\u002g123 sk\)"},
      {"overlapping copies", "aa", "aaa", "[redacted]a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Redact(row.text, row.secret), row.want);
  }
}

// The exchange against the stand-in.
class PostTest : public ::testing::Test {
 protected:
  // Every exchange sends the same header, body and key "secret-key", so error tests can check that
  // the key was blotted out. The client is taken by value, and a copy shares its original's
  // connections, so the caller's pool is still used.
  errors::Result<Reply> DoPost(const std::string& path, HTTPClient client = {}) {
    return Post(client, "prov", server_.BaseURL() + path, {{"X-Test", "1"}}, R"({"a":1})", "secret-key");
  }
  fakemodel::FakeModelServer server_;
};

// Ten exchanges alternate between a client and its copy, yet only one connection is opened. The
// 503 at step 5 fails the exchange but leaves the connection usable, so it is kept. A newly
// constructed HTTPClient opens a second connection.
TEST_F(PostTest, OneClientKeepsItsConnectionAcrossExchanges) {
  server_.SetDefault(fakemodel::Reply::Raw(200, "ok"));
  HTTPClient client;
  // A copy shares the connections of the client it was copied from.
  HTTPClient copy = client;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Failures that leave the connection usable do not cost it either.
    if (i == 5) server_.SetDefault(fakemodel::Reply::Raw(503, "busy"));
    if (i == 6) server_.SetDefault(fakemodel::Reply::Raw(200, "ok"));
    // Even steps use the original and odd steps the copy, so both draw on one pool.
    errors::Result<Reply> r = DoPost("/v1/messages", i % 2 == 0 ? client : copy);
    if (i == 5) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "prov: HTTP 503 Service Unavailable: busy");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Body, "ok");
  }
  EXPECT_EQ(server_.RequestCount(), 10u);
  EXPECT_EQ(server_.ConnectionCount(), 1u);

  // Another client has connections of its own.
  ASSERT_TRUE(DoPost("/v1/messages", HTTPClient{}).has_value());
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

// The body is kMaxReplyBytes + 10 bytes, so the reply comes back cut with Cut set. The unread rest
// makes the connection unusable, so it is closed. The next exchange on the same client therefore
// opens a second connection, which is why the count is 2.
TEST_F(PostTest, AReplyCutAtTheCapClosesItsConnectionAndTheNextExchangeStillWorks) {
  HTTPClient client;
  server_.SetDefault(fakemodel::Reply::Raw(200, std::string(kMaxReplyBytes + 10, 'x')));
  errors::Result<Reply> cut = DoPost("/v1/messages", client);
  ASSERT_TRUE(cut.has_value()) << cut.error().message();
  EXPECT_TRUE(cut->Cut);
  // The rules are cleared before the new default is set.
  server_.ClearRules();
  server_.SetDefault(fakemodel::Reply::Raw(200, "whole"));
  errors::Result<Reply> next = DoPost("/v1/messages", client);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(next->Body, "whole");
  EXPECT_FALSE(next->Cut);
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

// Any 2xx status counts as success, not only 200. The header is sent as "X-Test" and looked up as
// "x-test", so the test expects header names to match regardless of case.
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

// Any status outside 2xx fails with "prov: HTTP <status text>: <snippet>". To build the snippet,
// the body is trimmed, the key is blotted out, and only then is it cut to 512 bytes. In the
// straddling row, 505 'x' plus "[redacted]" is 515 bytes. The cut keeps 505 + 7 bytes, "[redact",
// then adds the ellipsis.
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
      // Blotted out before the cut: cutting first would leave "secret-" in the text.
      {"key straddling the cut", 401, std::string(505, 'x') + "secret-key",
       "prov: HTTP 401 Unauthorized: " + std::string(505, 'x') + "[redact…"},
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
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(PostTest, TheKeyStaysOutOfAddressAndLibcurlTexts) {
  // A key pasted into the address.
  errors::Result<Reply> parse = Post({}, "prov", "http://[secret-key/messages", {}, "{}", "secret-key");
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().message().find("secret-key"), std::string::npos) << parse.error().message();
  EXPECT_TRUE(parse.error().message().starts_with("parse \"http://[[redacted]/messages\": ")) << parse.error().message();

  // libcurl's own text names the address it could not reach; here that address is the "key".
  errors::Result<Reply> conn = Post({}, "prov", "http://127.0.0.1:1/messages", {}, "{}", "127.0.0.1");
  ASSERT_FALSE(conn.has_value());
  EXPECT_TRUE(conn.error().message().starts_with("prov: request: ")) << conn.error().message();
  EXPECT_EQ(conn.error().message().find("127.0.0.1"), std::string::npos) << conn.error().message();
  ASSERT_NE(conn.error().cause(), nullptr);
  EXPECT_EQ(conn.error().cause()->message().find("127.0.0.1"), std::string::npos);
}

// CR, LF, NUL and DEL in a header value refuse the request before anything is sent. Tab and bytes
// from 0x80 up are allowed.
TEST_F(PostTest, AHeaderValueWithAControlCharacterIsRefusedBeforeSending) {
  server_.SetDefault(fakemodel::Reply::Raw(200, "{}"));
  struct Row {
    const char* name;
    std::string value;
    bool ok;
  };
  const Row rows[] = {
      {"line break would start a header of its own", "k\r\nX-Evil: 1", false},
      {"bare line feed", "k\nX", false},
      {"NUL", std::string("k\0x", 3), false},
      {"DEL", "k\x7f", false},
      {"tab is allowed", "k\tx", true},
      {"UTF-8 is allowed", "k\xC3\xA9", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The count is reset for each row, so each row's expectation of one request or none stands
    // alone.
    server_.ClearRequests();
    // The value is also passed as the key. The refusal text names only the header, so it has
    // nothing to blot out.
    errors::Result<Reply> r = Post({}, "prov", server_.BaseURL() + "/messages", {{"x-api-key", row.value}}, "{}",
                                   row.value);
    if (row.ok) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(server_.RequestCount(), 1u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "prov: request: invalid header field value for \"x-api-key\"");
      EXPECT_EQ(server_.RequestCount(), 0u);
    }
  }
}

// A failed connection is reported under "prov: request: ", and libcurl's error is kept as the
// cause.
TEST_F(PostTest, NoConnectionFailsWithTheRequestPrefix) {
  // Port 1 on the loopback address has no listener in a test environment.
  errors::Result<Reply> r = Post({}, "prov", "http://127.0.0.1:1/messages", {}, "{}", "k");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("prov: request: ")) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
}

TEST_F(PostTest, UnsupportedSchemeFailsWithTheRequestPrefix) {
  // Known to libcurl but not allowed here, and not known to libcurl at all: both are request
  // failures, not address failures.
  for (const char* url : {"ftp://127.0.0.1/messages", "foo://127.0.0.1/messages"}) {
    SCOPED_TRACE(url);
    errors::Result<Reply> r = Post({}, "prov", url, {}, "{}", "k");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("prov: request: ")) << r.error().message();
  }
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
  // Long enough for the headers to arrive first even on a loaded machine.
  errors::Result<Reply> r = DoPost("/messages", HTTPClient{.Timeout = 1s});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().starts_with("prov:")) << r.error().message();
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

// The daemon's end cuts an exchange short wherever it is: nothing is sent once the token is
// triggered, and an exchange under way ends at once rather than at its time-out (which would
// fail the row with libcurl's time-out text instead).
TEST_F(PostTest, AStopTokenEndsTheExchangeAtAnyStage) {
  fakemodel::Reply hangingBody = fakemodel::Reply::Raw(200, R"({"content":[)");
  hangingBody.hang_after_body = true;
  struct Row {
    const char* name;
    fakemodel::Reply reply;
    bool triggeredBefore;
    size_t requestsSeen;
  };
  const Row rows[] = {
      {"triggered before the exchange", fakemodel::Reply::Raw(200, "ok"), true, 0},
      {"waiting for the reply", fakemodel::Reply::Never(), false, 1},
      {"reading the body", hangingBody, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.ClearRequests();
    server_.SetDefault(row.reply);
    stop::Token token;
    // The 30 s time-out is far longer than any row takes, so a passing row shows the token, not
    // the time-out, ended the exchange.
    HTTPClient client{.Timeout = 30s, .Stop = &token};
    std::thread trigger;
    if (row.triggeredBefore) {
      token.Trigger();
    } else {
      trigger = std::thread([&] {
        if (server_.WaitForRequests(1, 20s)) token.Trigger();
      });
    }
    errors::Result<Reply> r = DoPost("/messages", client);
    // The thread is joined before any assertion. An ASSERT that returned early would otherwise
    // destroy a joinable std::thread, which calls std::terminate.
    if (trigger.joinable()) trigger.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "prov: request: cancelled: the daemon is shutting down");
    // Besides the text, the error can be matched against the stop reason with Is().
    EXPECT_TRUE(r.error().Is(stop::Stopped()));
    EXPECT_EQ(server_.RequestCount(), row.requestsSeen);

    // The handles go back to the pool fit for the next exchange of a client that is not stopped.
    server_.SetDefault(fakemodel::Reply::Raw(200, "after"));
    // The copy shares the stopped client's pool but has no token, so this exchange uses the same
    // handles the cancelled one gave back.
    HTTPClient other = client;
    other.Stop = nullptr;
    errors::Result<Reply> next = DoPost("/messages", other);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->Body, "after");
  }
}

// A body of exactly kMaxReplyBytes comes back whole with Cut false. Any larger body is cut to
// kMaxReplyBytes bytes with Cut true.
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

// The smallest record DecodeReply can fill, with one string field.
struct Tiny {
  std::string a;
};
// Maps the field "a" into t.a and reports whether the mapping succeeded.
bool FromJson(json::Element e, Tiny& t) { return json::Mapper(e).Map("a", t.a).ok(); }

// The decoder's error is wrapped as "prov: decode response: <cause>". The Cut flag does not change
// that text.
TEST(DecodeReply, SaysWhenTheBodyWasCut) {
  errors::Result<Tiny> ok = DecodeReply<Tiny>("prov", Reply{R"({"a":"x"})", false});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->a, "x");

  errors::Result<Tiny> bad = DecodeReply<Tiny>("prov", Reply{R"({"a":)", false});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("prov: decode response: json: ")) << bad.error().message();

  // A cut body fails like any other undecodable body: the decoder's reason under the prefix.
  errors::Result<Tiny> cut = DecodeReply<Tiny>("prov", Reply{R"({"a":"xx)", true});
  ASSERT_FALSE(cut.has_value());
  ASSERT_NE(cut.error().cause(), nullptr);
  EXPECT_TRUE(cut.error().cause()->message().starts_with("json: ")) << cut.error().cause()->message();
  EXPECT_EQ(cut.error().message(), "prov: decode response: " + cut.error().cause()->message());
}

// A one-connection HTTP peer on 127.0.0.1 that reads one request and answers it with canned bytes,
// then closes: for status lines and broken replies cpp-httplib will not write.
class RawPeer {
 public:
  // The socket binds to port 0 on the loopback address, since addr{} zeroes the port, and
  // getsockname then reads back the port that was chosen. If any step fails, the test is marked
  // failed, no thread starts, and port_ stays 0.
  explicit RawPeer(std::string response) : response_(std::move(response)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "raw peer: cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set before the join, so a Serve thread still waiting in WaitReadable sees it within
  // one 20 ms poll and returns.
  ~RawPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string URL(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  // Waits for fd to become readable, giving up when the peer is destroyed.
  bool WaitReadable(int fd) {
    // Polling in 20 ms slices lets stop_ be checked between waits.
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Only one connection is accepted; a second connection attempt is never served.
  void Serve() {
    if (!WaitReadable(fd_)) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    // Read the head and then the body its Content-Length announces, so closing sends no reset.
    std::string in;
    size_t want = std::string::npos;
    char buf[4096];
    // The loop reads until the head has been seen and the full announced length has arrived. It
    // also stops when the client closes or the peer is being destroyed.
    while (want == std::string::npos || in.size() < want) {
      if (!WaitReadable(c)) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t head_end = in.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        size_t length = 0;
        std::string head = text::ToLower(in.substr(0, head_end));
        if (size_t at = head.find("content-length:"); at != std::string::npos) {
          // The 15 skips the length of "content-length:", and stoul skips the blanks after the
          // colon. A head without the header leaves the length at 0.
          length = std::stoul(head.substr(at + 15));
        }
        // The expected total is the head, plus 4 bytes for the blank line that ends it, plus the
        // body.
        want = head_end + 4 + length;
      }
    }
    // The loop keeps writing after partial writes until the whole canned reply is out or a write
    // fails.
    size_t off = 0;
    while (off < response_.size()) {
      ssize_t n = write(c, response_.data() + off, response_.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Closing right after writing is what ends replies whose bodies are shorter than announced.
    close(c);
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while Serve reads it on its own
  // thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A reply with no reason phrase, or with a trailing blank, is quoted exactly as received. A
// connection closed before any final reply, even after a 100 Continue, is a request failure. A
// body shorter than its Content-Length fails while it is read with libcurl's text and no prefix,
// even after an interim reply or with an error status.
TEST(PostRawReply, StatusLineAndBrokenRepliesAreToldApartByStage) {
  struct Row {
    const char* name;
    std::string response;
    std::string want;         // the whole message, when exact
    std::string want_prefix;  // otherwise, the start of the message ("" for the unprefixed reader's error)
  };
  const Row rows[] = {
      {"status line without a reason", "HTTP/1.1 429\r\nContent-Length: 4\r\n\r\nslow", "prov: HTTP 429: slow"},
      {"reason as received", "HTTP/1.1 429 Slow Down\r\nContent-Length: 4\r\n\r\nslow",
       "prov: HTTP 429 Slow Down: slow"},
      {"reason with a trailing blank", "HTTP/1.1 503 Busy \r\nContent-Length: 0\r\n\r\n", "prov: HTTP 503 Busy : "},
      {"closed without a reply", "", "", "prov: request: "},
      {"closed after an interim reply", "HTTP/1.1 100 Continue\r\n\r\n", "", "prov: request: "},
      {"body shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"", "", ""},
      {"body shorter than announced after an interim reply",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", "", ""},
      {"error status with a short body", "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\nabc", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawPeer peer(row.response);
    errors::Result<Reply> r = Post({}, "prov", peer.URL("/v1/messages"), {}, R"({"a":1})", "k");
    ASSERT_FALSE(r.has_value());
    const std::string& msg = r.error().message();
    if (!row.want.empty()) {
      EXPECT_EQ(msg, row.want);
    } else if (!row.want_prefix.empty()) {
      EXPECT_TRUE(msg.starts_with(row.want_prefix)) << msg;
    } else {
      // The reader's error, unchanged: libcurl's text without any prefix.
      EXPECT_FALSE(msg.empty());
      EXPECT_FALSE(msg.starts_with("prov")) << msg;
    }
  }
}

}  // namespace
}  // namespace agenthttp
