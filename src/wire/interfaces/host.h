// The host (the editor extension) as every part of the daemon below the server sees it. An
// interface, so that the layers above and below the wire can be built and tested apart: the
// server's connection implements it, the search engine and the flows call it.
#pragma once

#include <string>

#include "support/errors/errors.h"
#include "wire/protocol/protocol.h"

namespace interfaces {

class ExtensionHost {
 public:
  virtual ~ExtensionHost() = default;
  // Each sends one request to the host and waits for its reply; none has a time-out.
  virtual errors::Result<protocol::HostApplyResult> ApplyDirectives(const protocol::HostApplyParams& params) = 0;
  virtual errors::Result<protocol::HostGetDocumentSymbolsResult> GetDocumentSymbols(
      const protocol::HostGetDocumentSymbolsParams& params) = 0;
  virtual errors::Result<std::string> ReadHostFile(const std::string& path) = 0;
  virtual errors::Result<protocol::HostWorkspaceSymbolSearchResult> WorkspaceSymbolSearch(
      const protocol::HostWorkspaceSymbolSearchParams& params) = 0;
};

}  // namespace interfaces
