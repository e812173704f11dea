// Failures are values: an Error carries its message and, when it wraps another error, that
// cause, so callers can ask whether a known error is somewhere in the chain. Copies share
// their node, which is what makes a sentinel error recognisable after it has been passed along.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace errors {

class Error {
 public:
  explicit Error(std::string message) : node_(std::make_shared<Node>(std::move(message), nullptr)) {}
  Error(std::string message, const Error& cause)
      : node_(std::make_shared<Node>(std::move(message), cause.node_)) {}

  const std::string& message() const { return node_->message; }

  // The wrapped cause, or nullptr.
  std::shared_ptr<const Error> cause() const;

  // True when target is this error or one of the errors it wraps (identity, not text).
  bool Is(const Error& target) const;

 private:
  struct Node {
    Node(std::string m, std::shared_ptr<const Node> c) : message(std::move(m)), cause(std::move(c)) {}
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// Errorf formats a new error; an Error argument contributes its message.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf formats a new error that wraps cause; pass cause among args where its
// message belongs in the text.
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...), cause);
}

}  // namespace errors

template <>
struct fmt::formatter<errors::Error> : fmt::formatter<std::string_view> {
  auto format(const errors::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
