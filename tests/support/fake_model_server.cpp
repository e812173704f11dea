// The local model-provider stand-in: routes every POST to one handler that records the request,
// reads its system and user text, picks a reply from the script and sends it (after a delay, or
// never finishing, when the script says so).
#include "support/fake_model_server.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>

#include "json/json.h"
#include "text/text.h"

namespace fakemodel {
namespace {

// What the stand-in reads from an OpenAI request body.
struct OpenAIMessage {
  std::string role;
  std::string content;
};
struct OpenAIRequest {
  std::vector<OpenAIMessage> messages;
};
bool FromJson(json::Element e, OpenAIMessage& r) {
  json::Mapper m(e);
  m.Map("role", r.role).Map("content", r.content);
  return m.ok();
}
bool FromJson(json::Element e, OpenAIRequest& r) { return json::Mapper(e).Map("messages", r.messages).ok(); }

// What the stand-in reads from an Anthropic request body.
struct AnthropicPart {
  std::string type;
  std::string text;
};
struct AnthropicMessage {
  std::string role;
  std::vector<AnthropicPart> content;
};
struct AnthropicRequest {
  std::string system;
  std::vector<AnthropicMessage> messages;
};
bool FromJson(json::Element e, AnthropicPart& r) {
  json::Mapper m(e);
  m.Map("type", r.type).Map("text", r.text);
  return m.ok();
}
bool FromJson(json::Element e, AnthropicMessage& r) {
  json::Mapper m(e);
  m.Map("role", r.role).Map("content", r.content);
  return m.ok();
}
bool FromJson(json::Element e, AnthropicRequest& r) {
  json::Mapper m(e);
  m.Map("system", r.system).Map("messages", r.messages);
  return m.ok();
}

Provider ProviderOf(std::string_view path) {
  if (path.ends_with("/chat/completions")) return Provider::kOpenAI;
  if (path.ends_with("/messages")) return Provider::kAnthropic;
  return Provider::kUnknown;
}

void ReadTexts(RecordedRequest& r) {
  if (r.provider == Provider::kOpenAI) {
    auto req = json::Decode<OpenAIRequest>(r.body);
    if (!req) return;
    bool have_system = false, have_user = false;
    for (const OpenAIMessage& m : req->messages) {
      if (m.role == "system" && !have_system) r.system = m.content, have_system = true;
      if (m.role == "user" && !have_user) r.user = m.content, have_user = true;
    }
  } else if (r.provider == Provider::kAnthropic) {
    auto req = json::Decode<AnthropicRequest>(r.body);
    if (!req) return;
    r.system = req->system;
    for (const AnthropicMessage& m : req->messages) {
      if (m.role != "user") continue;
      for (const AnthropicPart& p : m.content) {
        if (p.type == "text") r.user += p.text;
      }
      break;
    }
  }
}

Reply NoRuleReply() {
  return Reply::Raw(500, ErrorBody("fake model server: no scripted reply for this request"));
}

}  // namespace

Reply Reply::Text(std::string_view t) {
  Reply r;
  r.text = std::string(t);
  return r;
}

Reply Reply::Raw(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Never() {
  Reply r = Raw(200, "{}");
  r.delay = std::chrono::hours(24);
  return r;
}

std::string OpenAIReplyBody(std::string_view t) {
  json::Writer w;
  w.BeginObject();
  w.Member("id", "chatcmpl-fake");
  w.Member("object", "chat.completion");
  w.Member("model", "fake-model");
  w.Key("choices");
  w.BeginArray();
  w.BeginObject();
  w.Member("index", 0);
  w.Key("message");
  w.BeginObject();
  w.Member("role", "assistant");
  w.Member("content", t);
  w.EndObject();
  w.Member("finish_reason", "stop");
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return w.Take();
}

std::string AnthropicReplyBody(std::string_view t) {
  json::Writer w;
  w.BeginObject();
  w.Member("id", "msg_fake");
  w.Member("type", "message");
  w.Member("role", "assistant");
  w.Member("model", "fake-model");
  w.Key("content");
  w.BeginArray();
  w.BeginObject();
  w.Member("type", "text");
  w.Member("text", t);
  w.EndObject();
  w.EndArray();
  w.Member("stop_reason", "end_turn");
  w.EndObject();
  return w.Take();
}

std::string ErrorBody(std::string_view message) {
  json::Writer w;
  w.BeginObject();
  w.Key("error");
  w.BeginObject();
  w.Member("type", "fake_error");
  w.Member("message", message);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

Predicate SystemPrefix(std::string prefix) {
  return [prefix = std::move(prefix)](const RecordedRequest& r) { return r.system.starts_with(prefix); };
}

Predicate SystemContains(std::string part) {
  return [part = std::move(part)](const RecordedRequest& r) { return r.system.find(part) != std::string::npos; };
}

Predicate UserContains(std::string part) {
  return [part = std::move(part)](const RecordedRequest& r) { return r.user.find(part) != std::string::npos; };
}

Predicate UserEquals(std::string user) {
  return [user = std::move(user)](const RecordedRequest& r) { return r.user == user; };
}

Predicate All(std::vector<Predicate> conditions) {
  return [conditions = std::move(conditions)](const RecordedRequest& r) {
    for (const Predicate& p : conditions) {
      if (!p(r)) return false;
    }
    return true;
  };
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

FakeModelServer::FakeModelServer() : server_(std::make_unique<httplib::Server>()), default_(NoRuleReply()) {
  // One request per connection, so a stopped server leaves no connection waiting for another.
  server_->set_keep_alive_max_count(1);
  server_->set_payload_max_length(size_t{64} << 20);

  auto handle = [this](const httplib::Request& hreq, httplib::Response& hres) {
    RecordedRequest rec;
    rec.method = hreq.method;
    rec.path = hreq.path;
    rec.provider = ProviderOf(hreq.path);
    for (const auto& [k, v] : hreq.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(text::ToLower(k), v);
    }
    rec.body = hreq.body;
    ReadTexts(rec);

    const bool known = rec.method == "POST" && rec.provider != Provider::kUnknown;
    Reply reply = Choose(rec, known);
    if (!known) reply = Reply::Raw(404, ErrorBody("fake model server: unknown path " + rec.path));

    if (reply.delay.count() > 0 && WaitOrStop(reply.delay)) {
      hres.status = 503;
      hres.set_content(ErrorBody("fake model server: stopped"), "application/json");
      return;
    }
    std::string body = reply.body;
    if (reply.text) {
      body = rec.provider == Provider::kOpenAI ? OpenAIReplyBody(*reply.text) : AnthropicReplyBody(*reply.text);
    }
    hres.status = reply.status;
    if (!reply.hang_after_body) {
      hres.set_content(body, reply.content_type);
      return;
    }
    hres.set_chunked_content_provider(
        reply.content_type, [this, body, sent = false](size_t, httplib::DataSink& sink) mutable {
          if (!sent) {
            sent = true;
            return sink.write(body.data(), body.size());
          }
          WaitOrStop(std::chrono::hours(24));
          return false;
        });
  };
  server_->Post(".*", handle);
  server_->Get(".*", handle);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake model server: cannot bind a port on 127.0.0.1");
  auto ended = std::make_shared<std::atomic<bool>>(false);
  listener_ = std::thread([this, ended] {
    server_->listen_after_bind();
    ended->store(true);
  });
  // stop() only reaches a server that is already running, so wait for the accept loop.
  while (!server_->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelServer::~FakeModelServer() { Stop(); }

std::string FakeModelServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeModelServer::On(Predicate match, Reply reply) {
  std::vector<Reply> replies;
  replies.push_back(std::move(reply));
  On(std::move(match), std::move(replies));
}

void FakeModelServer::On(Predicate match, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("fake model server: a rule needs a reply");
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{std::move(match), std::move(replies), 0});
}

void FakeModelServer::OnSystemPrefix(std::string prefix, Reply reply) {
  On(SystemPrefix(std::move(prefix)), std::move(reply));
}

void FakeModelServer::OnSystemContains(std::string part, Reply reply) {
  On(SystemContains(std::move(part)), std::move(reply));
}

void FakeModelServer::OnUserContains(std::string part, Reply reply) {
  On(UserContains(std::move(part)), std::move(reply));
}

void FakeModelServer::OnUserEquals(std::string user, Reply reply) { On(UserEquals(std::move(user)), std::move(reply)); }

void FakeModelServer::SetDefault(Reply reply) {
  std::lock_guard lock(mu_);
  default_ = std::move(reply);
}

void FakeModelServer::ClearRules() {
  std::lock_guard lock(mu_);
  rules_.clear();
  default_ = NoRuleReply();
}

void FakeModelServer::SetObserver(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::vector<RecordedRequest> FakeModelServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeModelServer::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

bool FakeModelServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeModelServer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

Reply FakeModelServer::Choose(const RecordedRequest& req, bool match_rules) {
  std::function<void(const RecordedRequest&)> observer;
  Reply chosen;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    observer = observer_;
    chosen = default_;
    for (Rule& rule : rules_) {
      if (!match_rules || !rule.match(req)) continue;
      chosen = rule.replies[std::min(rule.served, rule.replies.size() - 1)];
      ++rule.served;
      break;
    }
  }
  cv_.notify_all();
  if (observer) observer(req);
  return chosen;
}

bool FakeModelServer::WaitOrStop(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeModelServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !listener_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

}  // namespace fakemodel
