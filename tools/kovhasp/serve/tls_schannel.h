// TLS for `kovhasp serve` on Windows: the system's own SChannel, so Windows
// Update keeps it patched.  The certificate comes from a PKCS #12 (PFX)
// file or from the local machine's store by thumbprint; the context holds
// SChannel's server credentials for it.
#ifndef KOVHASP_TOOL_TLS_SCHANNEL_H
#define KOVHASP_TOOL_TLS_SCHANNEL_H

#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS, which TLS 1.3 needs
#include <winternl.h>
#include <schannel.h>

#include "serve/web.h"

namespace kovhasp::tool::web {

struct TlsContext {
  TlsContext() { SecInvalidateHandle(&credentials); }
  ~TlsContext();
  TlsContext(const TlsContext &) = delete;
  TlsContext &operator=(const TlsContext &) = delete;

  CredHandle credentials;
  HCERTSTORE store = nullptr;          // the PFX's, or the system store
  PCCERT_CONTEXT certificate = nullptr;
};

}  // namespace kovhasp::tool::web

#endif
