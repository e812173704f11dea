// The one interface through which every part of the daemon asks a large language model.
#pragma once

#include <string>

#include "support/errors/errors.h"
#include "support/json/json.h"

namespace agent {

struct CompletionRequest {
  std::string System;  // the instructions
  std::string User;    // the user part
  // The reply's JSON schema; with no entries the reply is free text.
  json::Object JSONSchema;
};

class ModelClient {
 public:
  virtual ~ModelClient() = default;
  // Returns the model's reply text, trimmed (possibly empty). Safe to call from several
  // threads at once.
  virtual errors::Result<std::string> Call(const CompletionRequest& req) = 0;
};

}  // namespace agent
