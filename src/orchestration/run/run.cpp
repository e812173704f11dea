// Wiring of the search engine to the run environment's host.
#include "orchestration/run/run.h"

#include <utility>

#include "turn/hostdirectives/hostdirectives.h"

namespace run {

searchapply::NavigateHitFunc HitNavigateDirectivesFor(const Env* env) {
  return [env](const protocol::VoiceTranscriptParams& params, const std::string& path, int64_t line0, int64_t char0,
               int64_t length) {
    // The host is read now: the builder is made before the host connection exists.
    interfaces::ExtensionHost* host = env != nullptr ? env->ExtensionHost : nullptr;
    std::vector<hostdirectives::DocumentSymbol> symbols = hostdirectives::DocumentSymbolsForPath(host, params, path);
    return hostdirectives::HitNavigateDirectivesExpandWithSymbols(path, line0, char0, length, symbols);
  };
}

void WireSearchEngine(Env* env) {
  if (env == nullptr) return;
  if (!env->Search) env->Search = std::make_shared<searchapply::TranscriptSearch>();
  searchapply::TranscriptSearch& s = *env->Search;
  s.HostApply = env->ExtensionHost;
  s.ExtensionHost = env->ExtensionHost;
  s.NewBatchID = hostdirectives::NewApplyBatchID;
  s.NavigateHitDirectives = HitNavigateDirectivesFor(env);
  s.Log = env->Log;
}

}  // namespace run
