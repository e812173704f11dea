// The model-provider stand-in as a program, for tests that run the daemon binary: serves the
// replies of a JSON script, prints its port on standard output (one line), optionally appends
// every request it receives to a file as one JSON line, and stops when standard input ends.
//
//   fake_model_server SCRIPT.json [--requests REQUESTS.jsonl]
//
// The script:
//   {"default": REPLY,
//    "rules": [{"systemPrefix": "...", "systemContains": "...", "userContains": "...",
//               "userEquals": "...", "reply": REPLY, "replies": [REPLY, ...]}, ...]}
// A rule matches when every condition it names holds; rules are checked in order. REPLY is
//   {"status": 200, "text": "..."}   a well-formed reply of the interface asked, or
//   {"status": 429, "body": "..."}   a raw body,
// with optional "delayMs", "contentType", "hangAfterBody" and "cut" (a text reply stopped at the
// token limit).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/fake_model_server.h"

namespace {

struct ScriptReply {
  int64_t status = 200;
  std::optional<std::string> text;
  std::string body;
  int64_t delayMs = 0;
  std::string contentType;
  bool hangAfterBody = false;
  bool cut = false;
};

struct ScriptRule {
  std::string systemPrefix, systemContains, userContains;
  std::optional<std::string> userEquals;
  std::optional<ScriptReply> reply;
  std::vector<ScriptReply> replies;
};

struct Script {
  std::optional<ScriptReply> defaultReply;
  std::vector<ScriptRule> rules;
};

bool FromJson(json::Element e, ScriptReply& r) {
  json::Mapper m(e);
  m.Map("status", r.status)
      .Map("text", r.text)
      .Map("body", r.body)
      .Map("delayMs", r.delayMs)
      .Map("contentType", r.contentType)
      .Map("hangAfterBody", r.hangAfterBody)
      .Map("cut", r.cut);
  return m.ok();
}

bool FromJson(json::Element e, ScriptRule& r) {
  json::Mapper m(e);
  m.Map("systemPrefix", r.systemPrefix)
      .Map("systemContains", r.systemContains)
      .Map("userContains", r.userContains)
      .Map("userEquals", r.userEquals)
      .Map("reply", r.reply)
      .Map("replies", r.replies);
  return m.ok();
}

bool FromJson(json::Element e, Script& s) {
  json::Mapper m(e);
  m.Map("default", s.defaultReply).Map("rules", s.rules);
  return m.ok();
}

fakemodel::Reply ToReply(const ScriptReply& s) {
  fakemodel::Reply r;
  r.status = static_cast<int>(s.status);
  r.text = s.text;
  r.body = s.body;
  r.delay = std::chrono::milliseconds(s.delayMs);
  if (!s.contentType.empty()) r.content_type = s.contentType;
  r.hang_after_body = s.hangAfterBody;
  r.cut = s.cut;
  return r;
}

std::string RequestLine(const fakemodel::RecordedRequest& r) {
  json::Object headers;
  for (const auto& [k, v] : r.headers) headers[k] = json::Value(v);
  json::Writer w;
  w.BeginObject();
  w.Member("method", r.method);
  w.Member("path", r.path);
  w.Member("headers", json::Value(std::move(headers)));
  w.Member("body", r.body);
  w.Member("system", r.system);
  w.Member("user", r.user);
  w.Member("model", r.model);
  if (r.max_tokens) w.Member("max_tokens", *r.max_tokens);
  w.EndObject();
  return w.Take();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--requests")) {
    std::cerr << "usage: fake_model_server SCRIPT.json [--requests REQUESTS.jsonl]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "fake_model_server: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  errors::Result<Script> script = json::Decode<Script>(text);
  if (!script) {
    std::cerr << "fake_model_server: bad script: " << script.error().message() << "\n";
    return 2;
  }

  fakemodel::FakeModelServer server;
  if (script->defaultReply) server.SetDefault(ToReply(*script->defaultReply));
  for (const ScriptRule& rule : script->rules) {
    std::vector<fakemodel::Reply> replies;
    if (rule.reply) replies.push_back(ToReply(*rule.reply));
    for (const ScriptReply& r : rule.replies) replies.push_back(ToReply(r));
    if (replies.empty()) {
      std::cerr << "fake_model_server: a rule has no reply\n";
      return 2;
    }
    server.On(
        [rule](const fakemodel::RecordedRequest& r) {
          return r.system.starts_with(rule.systemPrefix) && r.system.find(rule.systemContains) != std::string::npos &&
                 r.user.find(rule.userContains) != std::string::npos && (!rule.userEquals || r.user == *rule.userEquals);
        },
        std::move(replies));
  }

  std::mutex out_mu;
  std::ofstream requests;
  if (argc == 4) {
    requests.open(argv[3], std::ios::binary | std::ios::app);
    if (!requests) {
      std::cerr << "fake_model_server: cannot write " << argv[3] << "\n";
      return 2;
    }
    server.SetObserver([&](const fakemodel::RecordedRequest& r) {
      std::lock_guard lock(out_mu);
      requests << RequestLine(r) << '\n' << std::flush;
    });
  }

  std::cout << server.port() << std::endl;
  // Serve until whoever started us closes our standard input.
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  server.Stop();
  return 0;
}
