// A scripted host for unit tests of code that talks to the editor extension: it records every
// request in order and answers from a per-method script.
//
// Defaults when nothing is scripted: an apply batch is answered with one "ok" item per
// directive; document symbols with an empty list; a file read with an error; a workspace symbol
// search with no hits. Safe to call from several threads.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/errors/errors.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"

namespace testsupport {

class FakeHost : public interfaces::ExtensionHost {
 public:
  // ---- Scripting ----

  // Replies to the next host.applyDirectives requests, in order; once used up, the default.
  void PushApplyReply(errors::Result<protocol::HostApplyResult> reply);
  // Shorthands: a reply with these statuses (messages empty), or a failed request.
  void PushApplyStatuses(const std::vector<std::string>& statuses);
  void PushApplyError(const std::string& message);
  // Called with each apply request before it is answered (e.g. to look at a session mid-flight).
  void OnApply(std::function<void(const protocol::HostApplyParams&)> hook);

  // The reply to host.getDocumentSymbols for an exact path.
  void SetDocumentSymbols(const std::string& path, errors::Result<protocol::HostGetDocumentSymbolsResult> reply);
  // The reply to host.readFile for an exact path.
  void SetFile(const std::string& path, errors::Result<std::string> text);
  // Replies to the next host.workspaceSymbolSearch requests, in order.
  void PushWorkspaceSymbolReply(errors::Result<protocol::HostWorkspaceSymbolSearchResult> reply);

  // ---- What was asked, in order ----

  std::vector<std::string> Methods() const;  // protocol method names of every request
  std::vector<protocol::HostApplyParams> ApplyRequests() const;
  std::vector<protocol::HostGetDocumentSymbolsParams> SymbolRequests() const;
  std::vector<std::string> ReadRequests() const;
  std::vector<protocol::HostWorkspaceSymbolSearchParams> WorkspaceSymbolRequests() const;

  // ---- interfaces::ExtensionHost ----

  errors::Result<protocol::HostApplyResult> ApplyDirectives(const protocol::HostApplyParams& params) override;
  errors::Result<protocol::HostGetDocumentSymbolsResult> GetDocumentSymbols(
      const protocol::HostGetDocumentSymbolsParams& params) override;
  errors::Result<std::string> ReadHostFile(const std::string& path) override;
  errors::Result<protocol::HostWorkspaceSymbolSearchResult> WorkspaceSymbolSearch(
      const protocol::HostWorkspaceSymbolSearchParams& params) override;

 private:
  mutable std::mutex mu_;
  std::deque<errors::Result<protocol::HostApplyResult>> apply_replies_;                  // guarded by mu_
  std::function<void(const protocol::HostApplyParams&)> apply_hook_;                     // guarded by mu_
  std::map<std::string, errors::Result<protocol::HostGetDocumentSymbolsResult>> symbols_;  // guarded by mu_
  std::map<std::string, errors::Result<std::string>> files_;                             // guarded by mu_
  std::deque<errors::Result<protocol::HostWorkspaceSymbolSearchResult>> ws_replies_;     // guarded by mu_

  std::vector<std::string> methods_;                                   // guarded by mu_
  std::vector<protocol::HostApplyParams> apply_requests_;              // guarded by mu_
  std::vector<protocol::HostGetDocumentSymbolsParams> symbol_requests_;  // guarded by mu_
  std::vector<std::string> read_requests_;                             // guarded by mu_
  std::vector<protocol::HostWorkspaceSymbolSearchParams> ws_requests_;   // guarded by mu_
};

}  // namespace testsupport
