/*
 * A cause comes back wrapping the same shared node, so Is, comparing node addresses down the
 * chain, still recognises it.
 */
#include "support/errors/errors.h"

namespace errors {

std::shared_ptr<const Error> Error::cause() const {
  if (!node_->cause) return nullptr;
  return std::shared_ptr<const Error>(new Error(node_->cause));
}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace errors
