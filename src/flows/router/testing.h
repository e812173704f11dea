// The classifier's inner steps, for their tests. Only the router module and its tests include
// this header.
#pragma once

#include <string>
#include <string_view>

namespace router::testing {

// Cuts the JSON object out of a reply that may carry a code fence or prose around it.
std::string TrimClassifierJSONResponse(std::string_view reply);
// Whether word occurs in the utterance as a whole token (separators: '_', punctuation, space).
bool UtteranceHasWholeWord(std::string_view utterance, std::string_view word);

}  // namespace router::testing
