/*
 * Trims a model's reply through the shared text helper.
 */
#include "services/agent/model.h"

#include "support/text/text.h"

namespace agent {

// Returns an owned copy, since the trimmed view points into reply.
std::string TrimmedReply(std::string_view reply) { return std::string(text::TrimSpace(reply)); }

}  // namespace agent
