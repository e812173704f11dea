/*
 * Parser reuse, the first reading of each line, and the text of ids and results. Take hands out an
 * idle parser, or a new one, inside a Lease whose Release gives it back through Give. Give keeps
 * at most kMaxIdle parsers. LineDecoder holds one lease from line to line until TakeReply moves it
 * into the InboundResponse, and its next Read then takes another from the pool.
 */
#include "wire/rpc/reply.h"

#include "wire/rpc/top_level.h"

namespace rpc {

void ParserPool::Lease::Release() {
  if (parser_ && pool_) pool_->Give(std::move(parser_));
  // Both pointers are cleared, so the destructor's later call after a move-assign does nothing.
  parser_.reset();
  pool_.reset();
}

ParserPool::Lease ParserPool::Take() {
  std::unique_ptr<json::Parser> parser;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      parser = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // The lock is already released here, so allocating a parser never blocks another Take or Give.
  if (!parser) parser = std::make_unique<json::Parser>();
  // shared_from_this needs the pool to be owned by a shared_ptr, as the LineDecoder constructor
  // makes it.
  return Lease(shared_from_this(), std::move(parser));
}

void ParserPool::Give(std::unique_ptr<json::Parser> parser) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(parser));
}

LineDecoder::LineDecoder() : pool_(std::make_shared<ParserPool>()) {}

errors::Status LineDecoder::Read(std::string_view padded_line, Envelope& envelope) {
  // Reset before parsing, so a failed parse leaves LastParsed null and LastWasTooDeep asks the
  // parser.
  last_.reset();
  envelope.Clear();
  // Empty after TakeReply handed the parser away.
  if (!parser_) parser_ = pool_->Take();
  auto parsed = parser_->ParsePadded(padded_line);
  if (!parsed) return std::unexpected(parsed.error());
  last_ = *parsed;
  // The reader keeps no detail; its verdict is the shape.
  if (!json::ReadValue(*parsed, envelope)) return errors::Fail("json: value does not match the expected shape");
  return {};
}

InboundResponse LineDecoder::TakeReply(Envelope& envelope) {
  // last_ points into the document that leaves with the lease, so it must not outlive the move.
  last_.reset();
  return InboundResponse{std::move(parser_), envelope.result, std::move(envelope.error)};
}

bool FromJson(json::Element e, EnvelopeId& out) {
  using Type = simdjson::dom::element_type;
  switch (e.type()) {
    case Type::NULL_VALUE:
      out = EnvelopeId{EnvelopeId::kNull};
      return true;
    case Type::INT64:
      out = EnvelopeId{EnvelopeId::kInteger, int64_t(e)};
      return true;
    case Type::UINT64:
    case Type::DOUBLE:
    case Type::STRING:
      out = EnvelopeId{EnvelopeId::kOther, 0, e};
      return true;
    default:
      return false;
  }
}

bool FromJson(json::Element e, EnvelopeMethod& out) {
  std::string_view name;
  if (e.get_string().get(name) != simdjson::SUCCESS) return false;
  out = EnvelopeMethod{true, name};
  return true;
}

std::string IdTextInLine(const EnvelopeId& id, std::string_view line) {
  switch (id.kind) {
    case EnvelopeId::kAbsent:
      return {};
    case EnvelopeId::kNull:
      return "null";
    case EnvelopeId::kInteger:
      // Every integer has one JSON text but 0, which may have come as -0.
      if (id.value != 0) return std::to_string(id.value);
      break;
    case EnvelopeId::kOther:
      break;
  }
  // The line is at hand whole, so the id is kept whatever its length.
  TopLevelScan scan(line.size());
  scan.Feed(line);
  if (std::optional<std::string_view> text = scan.IdText(); text && *text != "null") return std::string(*text);
  // When the scan yields nothing usable, an integer id can only be zero.
  if (id.kind == EnvelopeId::kInteger) return "0";
  return json::ElementToString(*id.element);
}

std::string ResultText(const InboundResponse& reply) {
  // A missing member gives an empty string, unlike a null result, which gives "null".
  if (!reply.result.element) return {};
  return json::ElementToString(*reply.result.element);
}

}  // namespace rpc
