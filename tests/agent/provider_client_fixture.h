// What the tests of the two provider clients share: the table check of construction from the
// environment, a fixture that points a client at the local model stand-in, and the table check of
// the text (or failure) a reply body gives. Each client's own rows stay in its test file.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/agent/http/http.h"
#include "support/errors/errors.h"
#include "support/fake_model_server.h"

namespace providertest {

using Env = std::map<std::string, std::string, std::less<>>;

struct EnvRow {
  const char* name;
  Env env;
  std::string want_error;  // empty: success
  std::string want_key, want_base, want_model;
};

// Builds a client from each row's environment and checks the failure text, or the settings read
// and the default time-out.
template <class Client>
void ExpectNewFromEnv(std::span<const EnvRow> rows,
                      errors::Result<std::unique_ptr<Client>> (*newFromEnv)(const agenthttp::EnvLookup&)) {
  for (const EnvRow& row : rows) {
    SCOPED_TRACE(row.name);
    errors::Result<std::unique_ptr<Client>> c = newFromEnv(agenthttp::MapEnv(row.env));
    if (!row.want_error.empty()) {
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(c.error().message(), row.want_error);
      continue;
    }
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_EQ((*c)->APIKey, row.want_key);
    EXPECT_EQ((*c)->BaseURL, row.want_base);
    EXPECT_EQ((*c)->Model, row.want_model);
    EXPECT_EQ((*c)->HTTPClient.Timeout, std::chrono::seconds(120));
  }
}

struct ReplyRow {
  const char* name;
  std::string body;
  std::string want;  // the reply text, when want_error is empty
  std::string want_error;
};

// A client with the given key and model whose base address is the stand-in's, under "/v1".
template <class Client>
class ClientTest : public ::testing::Test {
 protected:
  ClientTest(std::string key, std::string model) {
    client_.APIKey = std::move(key);
    client_.BaseURL = server_.BaseURL() + "/v1";
    client_.Model = std::move(model);
  }

  // The one request the stand-in saw.
  fakemodel::RecordedRequest OnlyRequest() const {
    std::vector<fakemodel::RecordedRequest> reqs = server_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? fakemodel::RecordedRequest{} : reqs[0];
  }

  // Answers one call per row with the row's body (status 200) and checks the text or the failure
  // the client makes of it.
  void ExpectReplyTexts(std::span<const ReplyRow> rows) {
    for (const ReplyRow& row : rows) {
      SCOPED_TRACE(row.name);
      server_.ClearRules();
      server_.SetDefault(fakemodel::Reply::Raw(200, row.body));
      errors::Result<std::string> r = client_.Call({.System = "s", .User = "u"});
      if (row.want_error.empty()) {
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, row.want);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), row.want_error);
      }
    }
  }

  fakemodel::FakeModelServer server_;
  Client client_;
};

}  // namespace providertest
