// The classifier's internals: inner steps the classifier uses and its tests may call. Only the
// router module and its tests include this header.
#pragma once

#include <string>
#include <string_view>

namespace router::internal {

// Cuts the JSON object out of a reply that may carry a code fence or prose around it.
std::string TrimClassifierJSONResponse(std::string_view reply);
// Whether word occurs in the utterance as a whole token (separators: '_', punctuation, space).
bool UtteranceHasWholeWord(std::string_view utterance, std::string_view word);

}  // namespace router::internal
