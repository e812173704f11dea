// Tests of the model-provider stand-in itself, since many tests lean on its matching: rules keyed
// on the system and user text of either provider's body, first match wins, turn-by-turn replies,
// the default, replies shaped after the path, the record of every request, the Anthropic checks
// and token limit, and connections kept open (and counted) until Stop ends them.
#include "support/fake_model_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace fakemodel {
namespace {

constexpr const char* kOpenAIBody =
    R"({"model":"m","messages":[{"role":"system","content":"You classify utterances."},{"role":"user","content":"open the file"}]})";
constexpr const char* kAnthropicBody =
    R"({"model":"m","max_tokens":256,"system":"You classify utterances.","messages":[{"role":"user","content":[{"type":"text","text":"open the file"}]}]})";

class FakeModelServerTest : public ::testing::Test {
 protected:
  // Each call builds its own client, so every PostTo opens a new connection; the keep-alive test
  // depends on this to get a second connection. The key is sent as "X-Api-Key" so the record's
  // header lookup can be checked against another letter case.
  httplib::Result PostTo(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", server_.port());
    return c.Post(path, {{"X-Api-Key", "k"}}, body, "application/json");
  }
  FakeModelServer server_;
};

TEST_F(FakeModelServerTest, ReadsBothProvidersAndShapesTheReplyAfterThePath) {
  // A single rule keyed on the system prefix answers both rows. The reply's shape follows the
  // path, chat completions or messages, and not the rule.
  server_.OnSystemPrefix("You classify", Reply::Text("edit"));
  struct Row {
    const char* name;
    std::string path;
    std::string body;
    std::string want_reply;
  };
  const Row rows[] = {
      {"openai", "/v1/chat/completions", kOpenAIBody, OpenAIReplyBody("edit")},
      {"anthropic", "/messages", kAnthropicBody, AnthropicReplyBody("edit")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing the record before each row lets every row expect exactly one recorded request.
    server_.ClearRequests();
    httplib::Result res = PostTo(row.path, row.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, row.want_reply);
    std::vector<RecordedRequest> reqs = server_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].system, "You classify utterances.");
    EXPECT_EQ(reqs[0].user, "open the file");
    EXPECT_EQ(reqs[0].body, row.body);
    EXPECT_EQ(reqs[0].path, row.path);
    // Header lookup ignores case, since "X-Api-Key" is found as "x-api-key". REMOTE_ADDR must come
    // back as nullopt.
    EXPECT_EQ(reqs[0].Header("x-api-key"), "k");
    EXPECT_EQ(reqs[0].Header("REMOTE_ADDR"), std::nullopt);
  }
}

TEST_F(FakeModelServerTest, FirstMatchingRuleAnswersAndTurnsRepeatTheLast) {
  // Rules are tried in the order they were added. This rule has two turns, so its first match gets
  // "one", its second "two", and every later match repeats "two".
  server_.On(UserContains("file"), {Reply::Raw(200, "one"), Reply::Raw(200, "two")});
  // kOpenAIBody's system text does contain "classify", but the first rule has already matched that
  // body, so this reply is never sent.
  server_.OnSystemContains("classify", Reply::Raw(200, "never: an earlier rule matches"));
  server_.OnUserEquals("exact", Reply::Raw(201, "exact"));
  server_.On(All({SystemPrefix("You"), UserContains("nothing")}), Reply::Raw(202, "all"));
  server_.SetDefault(Reply::Raw(418, "default"));

  // All three posts match the first rule and get one, two, two. The Anthropic post counts as turn
  // two, so turns are counted per rule, not per provider.
  EXPECT_EQ(PostTo("/chat/completions", kOpenAIBody)->body, "one");
  EXPECT_EQ(PostTo("/messages", kAnthropicBody)->body, "two");
  EXPECT_EQ(PostTo("/chat/completions", kOpenAIBody)->body, "two");

  // This body has no system text and its user text "exact" has no "file", so the first two rules
  // miss and the third answers with 201.
  httplib::Result exact = PostTo("/chat/completions", R"({"messages":[{"role":"user","content":"exact"}]})");
  EXPECT_EQ(exact->status, 201);
  // User "nothing" lacks "file", there is no "classify", and it is not "exact". Both parts of All
  // hold (system "You", user contains "nothing"), so the answer is 202.
  httplib::Result all = PostTo("/messages", R"({"model":"m","max_tokens":9,"system":"You","messages":[{"role":"user","content":[{"type":"text","text":"nothing"}]}]})");
  EXPECT_EQ(all->status, 202);
  // No rule matches "other", so the default answers with 418 and its body.
  httplib::Result other = PostTo("/chat/completions", R"({"messages":[{"role":"user","content":"other"}]})");
  EXPECT_EQ(other->status, 418);
  EXPECT_EQ(other->body, "default");

  // Once the rules are cleared, the default set above no longer answers either: an unmatched
  // request gets 500 with "no scripted reply".
  server_.ClearRules();
  httplib::Result unscripted = PostTo("/messages", kAnthropicBody);
  EXPECT_EQ(unscripted->status, 500);
  EXPECT_NE(unscripted->body.find("no scripted reply"), std::string::npos);
  // The seven are three turn posts plus exact, all, other and unscripted. ClearRules leaves the
  // request record alone.
  EXPECT_EQ(server_.RequestCount(), 7u);
}

TEST_F(FakeModelServerTest, UnknownPathsAndBodiesAreRecordedToo) {
  server_.SetDefault(Reply::Text("x"));
  // An unknown path gets 404 even with a default set, but it is still recorded, with provider
  // kUnknown.
  httplib::Result res = PostTo("/v1/embeddings", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  // The path alone makes a body that will not parse count as Anthropic. The default still answers
  // 200, the system text stays empty and the raw body is kept.
  httplib::Result garbled = PostTo("/messages", "not json");
  ASSERT_TRUE(garbled);
  EXPECT_EQ(garbled->status, 200);
  std::vector<RecordedRequest> reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].provider, Provider::kUnknown);
  EXPECT_EQ(reqs[1].provider, Provider::kAnthropic);
  EXPECT_EQ(reqs[1].system, "");
  EXPECT_EQ(reqs[1].body, "not json");
}

TEST_F(FakeModelServerTest, StopEndsAReplyThatWouldNeverCome) {
  server_.SetDefault(Reply::Never());
  // The post runs on its own thread because a Never reply keeps PostTo blocked until the server
  // ends it.
  std::thread caller([&] {
    httplib::Result res = PostTo("/messages", kAnthropicBody);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
  });
  // Waiting until the request is recorded makes Stop act while the reply is pending; Stop then
  // ends it with 503. The 30-second bound only keeps a broken server from hanging the test.
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(30)));
  server_.Stop();
  caller.join();
}

TEST_F(FakeModelServerTest, AnthropicRequestsNeedALiveModelAndAUsableLimit) {
  server_.SetDefault(Reply::Text("fine"));
  // Builds an Anthropic body from the given model and max_tokens members, with fixed system and
  // user text.
  auto body = [](std::string model_and_limit) {
    return "{" + model_and_limit + R"(,"system":"s","messages":[{"role":"user","content":[{"type":"text","text":"u"}]}]})";
  };
  struct Row {
    const char* name;
    std::string body;
    int want_status;
    std::string want_in_body;
  };
  const Row rows[] = {
      {"current model", body(R"("model":"claude-haiku-4-5-20251001","max_tokens":4096)"), 200, "fine"},
      {"retired model", body(R"("model":"claude-3-5-haiku-20241022","max_tokens":4096)"), 404,
       "model: claude-3-5-haiku-20241022"},
      {"no model", body(R"("model":"","max_tokens":4096)"), 400, "model: Field required"},
      {"no max_tokens", body(R"("model":"m","max_tokens":null)"), 400, "max_tokens"},
      {"max_tokens zero", body(R"("model":"m","max_tokens":0)"), 400, "max_tokens"},
      {"max_tokens above the limit", body(R"("model":"m","max_tokens":64001)"), 400, "64001 \\u003e 64000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    httplib::Result res = PostTo("/v1/messages", row.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.want_status);
    EXPECT_NE(res->body.find(row.want_in_body), std::string::npos) << res->body;
  }
  // Refused requests are recorded too, one per row. Row three's null max_tokens is recorded as
  // nullopt, not 0.
  std::vector<RecordedRequest> reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), std::size(rows));
  EXPECT_EQ(reqs[0].model, "claude-haiku-4-5-20251001");
  EXPECT_EQ(reqs[0].max_tokens, 4096);
  EXPECT_EQ(reqs[3].max_tokens, std::nullopt);
  // OpenAI requests are not held to Anthropic's rules.
  httplib::Result openai = PostTo("/v1/chat/completions", kOpenAIBody);
  ASSERT_TRUE(openai);
  EXPECT_EQ(openai->status, 200);
  EXPECT_EQ(server_.Requests().back().model, "m");
}

TEST_F(FakeModelServerTest, AnAnthropicTextReplyIsCutWhereMaxTokensEnds) {
  // With the rows' own note that 750 tokens is exactly 3,000 bytes (four bytes per token), 256
  // tokens allows 1,024 bytes, so the text is cut and sent in the cut shape. At 750 tokens a text
  // exactly at the limit is sent whole.
  const std::string text(3000, 'x');
  server_.SetDefault(Reply::Text(text));
  struct Row {
    int max_tokens;
    std::string want;
  };
  const Row rows[] = {
      {256, AnthropicCutReplyBody(std::string(256 * kBytesPerToken, 'x'))},
      {750, AnthropicReplyBody(text)},  // exactly 3,000 bytes: room enough
      {4096, AnthropicReplyBody(text)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.max_tokens);
    httplib::Result res = PostTo(
        "/messages", R"({"model":"m","max_tokens":)" + std::to_string(row.max_tokens) +
                         R"(,"messages":[{"role":"user","content":[{"type":"text","text":"u"}]}]})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, row.want);
  }
  // A cut never splits a character: a limit of four bytes ends inside the "é".
  server_.SetDefault(Reply::Text(std::string(kBytesPerToken - 1, 'x') + "\xC3\xA9"));
  httplib::Result res = PostTo("/messages", R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":[]}]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, AnthropicCutReplyBody(std::string(kBytesPerToken - 1, 'x')));
}

TEST_F(FakeModelServerTest, KeepsEachConnectionOpenAndCountsThem) {
  server_.SetDefault(Reply::Text("ok"));
  // Keep-alive makes all five posts share one connection, so the count stays at 1.
  httplib::Client kept("127.0.0.1", server_.port());
  kept.set_keep_alive(true);
  for (int i = 0; i < 5; ++i) {
    httplib::Result res = kept.Post("/chat/completions", kOpenAIBody, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  ASSERT_TRUE(PostTo("/chat/completions", kOpenAIBody));  // a client of its own
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  // The kept connection is still open; Stop ends it rather than waiting for the client.
  server_.Stop();
  EXPECT_EQ(server_.RequestCount(), 6u);
}

// The program wrapper: serves a script file, prints its port, records requests as JSON lines and
// stops when its standard input closes.
TEST(FakeModelServerProgram, ServesAScriptFile) {
  // mkdtemp fills in the XXXXXX in place, which is why the template is a writable array.
  char dir_template[] = "/tmp/fake_model_server_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string script = dir + "/script.json", record = dir + "/requests.jsonl";
  std::ofstream(script) << R"({"default":{"status":503,"body":"busy"},)"
                        << R"("rules":[{"systemPrefix":"You classify","replies":[{"text":"first"},{"text":"again"}]}]})";

  // to_child becomes the child's standard input and from_child its standard output. The spawn
  // closes the parent's ends in the child, so the parent's close of to_child[1] is the only thing
  // that can give the child end of input.
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::string bin = FAKE_MODEL_SERVER_BIN;
  std::vector<char*> argv = {bin.data(), const_cast<char*>(script.c_str()), const_cast<char*>("--requests"),
                             const_cast<char*>(record.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. If the child exits without printing, the read below then
  // returns 0 instead of blocking.
  close(to_child[0]);
  close(from_child[1]);

  std::string line;
  char ch = 0;
  while (read(from_child[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(from_child[0]);
  const int port = std::stoi(line);

  httplib::Client c("127.0.0.1", port);
  // The first post takes turn one, in OpenAI shape. The second matches the same system prefix and
  // takes turn two, in Anthropic shape. The third has system "Other", so the script's default
  // answers with 503 "busy".
  httplib::Result first = c.Post("/v1/chat/completions", kOpenAIBody, "application/json");
  httplib::Result second = c.Post("/messages", kAnthropicBody, "application/json");
  httplib::Result other = c.Post("/messages", R"({"system":"Other"})", "application/json");

  // Closing the last write end of the child's input is its signal to stop. The posts above have
  // already finished because the client calls are synchronous.
  close(to_child[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(first->body, OpenAIReplyBody("first"));
  EXPECT_EQ(second->body, AnthropicReplyBody("again"));
  EXPECT_EQ(other->status, 503);
  EXPECT_EQ(other->body, "busy");

  // The record holds one JSON line per request, in the order the requests were made.
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("path":"/v1/chat/completions")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("user":"open the file")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(R"("system":"Other")"), std::string::npos) << lines[2];

  std::remove(script.c_str());
  std::remove(record.c_str());
  // rmdir removes only an empty folder, so both files are removed first.
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace fakemodel
