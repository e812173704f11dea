// The local model-provider stand-in: routes every POST to one handler that records the request,
// reads its system and user text, picks a reply from the script and sends it (after a delay, or
// never finishing, when the script says so).
#include "support/fake_model_server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "support/json/json.h"
#include "support/text/text.h"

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

// The model and the reply limit, read apart from the texts so that a malformed limit leaves the
// texts readable.
struct RequestLimits {
  std::string model;
  std::optional<int64_t> max_tokens;
};
bool FromJson(json::Element e, RequestLimits& r) {
  json::Mapper m(e);
  m.Map("model", r.model).Map("max_tokens", r.max_tokens);
  return m.ok();
}
struct RequestModel {
  std::string model;
};
bool FromJson(json::Element e, RequestModel& r) { return json::Mapper(e).Map("model", r.model).ok(); }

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
  if (r.provider == Provider::kAnthropic) {
    if (auto limits = json::Decode<RequestLimits>(r.body)) {
      r.model = limits->model;
      r.max_tokens = limits->max_tokens;
    } else if (auto model = json::Decode<RequestModel>(r.body)) {
      r.model = model->model;
    }
  } else if (r.provider == Provider::kOpenAI) {
    if (auto model = json::Decode<RequestModel>(r.body)) r.model = model->model;
  }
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

// The service's error body: {"type":"error","error":{"type":...,"message":...}}.
std::string AnthropicErrorBody(std::string_view type, std::string_view message) {
  json::Writer w;
  w.BeginObject();
  w.Member("type", "error");
  w.Key("error");
  w.BeginObject();
  w.Member("type", type);
  w.Member("message", message);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// Whether body is a Messages request at all (tests also post other bodies to the path).
struct MessagesShape {
  std::optional<json::Value> messages;
};
bool FromJson(json::Element e, MessagesShape& r) { return json::Mapper(e).Map("messages", r.messages).ok(); }
bool IsMessagesRequest(const std::string& body) {
  auto shape = json::Decode<MessagesShape>(body);
  return shape && shape->messages.has_value();
}

// The refusal the Anthropic service gives a request it cannot serve, if any.
std::optional<Reply> AnthropicRefusal(const RecordedRequest& r) {
  if (r.model.empty()) return Reply::Raw(400, AnthropicErrorBody("invalid_request_error", "model: Field required"));
  for (std::string_view retired : kRetiredAnthropicModels) {
    if (r.model == retired) return Reply::Raw(404, AnthropicErrorBody("not_found_error", "model: " + r.model));
  }
  if (!r.max_tokens || *r.max_tokens < 1) {
    return Reply::Raw(400, AnthropicErrorBody("invalid_request_error", "max_tokens: a positive integer is required"));
  }
  if (*r.max_tokens > kAnthropicMaxTokensLimit) {
    return Reply::Raw(400, AnthropicErrorBody("invalid_request_error",
                                              "max_tokens: " + std::to_string(*r.max_tokens) + " > " +
                                                  std::to_string(kAnthropicMaxTokensLimit) +
                                                  ", which is the maximum allowed number of output tokens"));
  }
  return std::nullopt;
}

// Cuts text to what max_tokens allows (at a character boundary); true when it was cut.
bool CutToTokenLimit(std::string& text, int64_t max_tokens) {
  const size_t room = static_cast<size_t>(max_tokens) * kBytesPerToken;
  if (text.size() <= room) return false;
  size_t at = room;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return true;
}

// Whether the calling worker thread is answering a request of ours (between the handler and the
// log entry written after the reply).
thread_local bool t_answering = false;

// cpp-httplib's worker pool, counting the connections handed to it (one task per accepted
// connection). Workers stay with a connection while it is kept open, so there are plenty.
class CountingQueue final : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::shared_ptr<std::atomic<size_t>> count) : count_(std::move(count)) {}
  void enqueue(std::function<void()> fn) override {
    count_->fetch_add(1);
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::shared_ptr<std::atomic<size_t>> count_;
  httplib::ThreadPool pool_{32};
};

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

Reply Reply::Cut(std::string_view t) {
  Reply r = Text(t);
  r.cut = true;
  return r;
}

Reply Reply::Never() {
  Reply r = Raw(200, "{}");
  r.delay = std::chrono::hours(24);
  return r;
}

namespace {

std::string OpenAIBody(std::string_view t, bool cut) {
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
  w.Member("finish_reason", cut ? "length" : "stop");
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return w.Take();
}

std::string AnthropicBody(std::string_view t, bool cut) {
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
  w.Member("stop_reason", cut ? "max_tokens" : "end_turn");
  w.EndObject();
  return w.Take();
}

}  // namespace

std::string OpenAIReplyBody(std::string_view t) { return OpenAIBody(t, false); }
std::string AnthropicReplyBody(std::string_view t) { return AnthropicBody(t, false); }
std::string OpenAICutReplyBody(std::string_view t) { return OpenAIBody(t, true); }
std::string AnthropicCutReplyBody(std::string_view t) { return AnthropicBody(t, true); }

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

FakeModelServer::FakeModelServer()
    : server_(std::make_unique<httplib::Server>()),
      listener_done_(std::make_shared<std::atomic<bool>>(false)),
      connections_(std::make_shared<std::atomic<size_t>>(0)),
      answering_(std::make_shared<std::atomic<int>>(0)),
      default_(NoRuleReply()) {
  // Connections stay open between requests for as long as the client keeps them; Stop ends them.
  server_->set_keep_alive_max_count(std::numeric_limits<int>::max());
  server_->set_keep_alive_timeout(24 * 60 * 60);
  server_->set_payload_max_length(size_t{64} << 20);
  // A reply's head and body go out in separate writes; without this the second waits for the
  // client's delayed acknowledgement on a connection that stays open.
  server_->set_tcp_nodelay(true);
  server_->new_task_queue = [count = connections_] { return new CountingQueue(count); };

  // A request counts as being answered from its handler until cpp-httplib has written the reply
  // and logged it, both on the same worker thread.
  server_->set_logger([this](const httplib::Request&, const httplib::Response&) {
    if (!t_answering) return;
    t_answering = false;
    answering_->fetch_sub(1);
  });
  auto handle = [this](const httplib::Request& hreq, httplib::Response& hres) {
    answering_->fetch_add(1);
    t_answering = true;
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
    if (known && rec.provider == Provider::kAnthropic && IsMessagesRequest(rec.body)) {
      if (std::optional<Reply> refusal = AnthropicRefusal(rec)) reply = *refusal;
      if (reply.text && CutToTokenLimit(*reply.text, *rec.max_tokens)) reply.cut = true;
    }

    if (reply.delay.count() > 0 && WaitOrStop(reply.delay)) {
      hres.status = 503;
      hres.set_content(ErrorBody("fake model server: stopped"), "application/json");
      return;
    }
    std::string body = reply.body;
    if (reply.text) {
      body = rec.provider == Provider::kOpenAI ? OpenAIBody(*reply.text, reply.cut)
                                               : AnthropicBody(*reply.text, reply.cut);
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
  listener_ = std::thread([this, ended = listener_done_] {
    server_->listen_after_bind();
    ended->store(true);
  });
  // stop() only reaches a server that is already running, so wait for the accept loop.
  while (!server_->is_running() && !listener_done_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

size_t FakeModelServer::ConnectionCount() const { return connections_->load(); }

void FakeModelServer::ShutDownConnections() const {
  // cpp-httplib keeps its accepted sockets to itself, so they are found among the process's
  // descriptors: stream sockets bound to this server's port that are not listening. The worker
  // then sees the end of the stream instead of a further request, and closes the connection.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  std::vector<int> fds;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') fds.push_back(std::atoi(e->d_name));
  }
  closedir(dir);
  for (int fd : fds) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
        ntohs(addr.sin_port) != port_) {
      continue;
    }
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || listening != 0) continue;
    shutdown(fd, SHUT_RDWR);
  }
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
  // The listener joins its workers, and a worker waits on its connection until the client sends
  // again or leaves: once the replies cut short above are written, end the connections until the
  // listener is done.
  while (listener_.joinable() && !listener_done_->load()) {
    if (answering_->load() == 0) ShutDownConnections();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (listener_.joinable()) listener_.join();
}

}  // namespace fakemodel
