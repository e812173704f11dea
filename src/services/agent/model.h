// The one interface through which every part of the daemon asks a large language model.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "support/errors/errors.h"
#include "support/json/json.h"

namespace agent {

struct CompletionRequest {
  std::string System;  // the instructions
  std::string User;    // the user part
  // The reply's JSON schema; with no entries the reply is free text.
  json::Object JSONSchema;

  bool operator==(const CompletionRequest&) const = default;
};

class ModelClient {
 public:
  virtual ~ModelClient() = default;
  // Returns the model's reply text, trimmed (possibly empty). Safe to call from several
  // threads at once.
  virtual errors::Result<std::string> Call(const CompletionRequest& req) = 0;
};

// Why asking for a record failed, kept apart so each caller can keep its own failure texts.
struct AskFailure {
  enum class Kind {
    Call,    // the call itself failed; Error is the client's, unchanged
    Empty,   // the reply held nothing; Error is what decoding the empty text says
    Decode,  // the reply is not an R; Error is the reader's
  };
  Kind What = Kind::Call;
  errors::Error Error;
};

// Asks the model and decodes its reply as exactly one record R: every flow asks the model this
// way. The reply is trimmed of white space first, or passed through clean, for a caller that cuts
// the object out of fences or prose (clean must trim too).
template <class R, class Clean>
std::expected<R, AskFailure> AskJSON(ModelClient& model, const CompletionRequest& req, Clean clean) {
  auto reply = model.Call(req);
  if (!reply) return std::unexpected(AskFailure{AskFailure::Kind::Call, std::move(reply.error())});
  std::string text = clean(std::string_view(*reply));
  auto decoded = json::Decode<R>(text);
  if (!decoded) {
    // The cleaners trim, so a reply that held nothing is left empty.
    return std::unexpected(
        AskFailure{text.empty() ? AskFailure::Kind::Empty : AskFailure::Kind::Decode, std::move(decoded.error())});
  }
  return std::move(*decoded);
}

// The reply trimmed of Unicode white space.
std::string TrimmedReply(std::string_view reply);

template <class R>
std::expected<R, AskFailure> AskJSON(ModelClient& model, const CompletionRequest& req) {
  return AskJSON<R>(model, req, TrimmedReply);
}

}  // namespace agent
