// TLS for `kovhasp serve`: OpenSSL (Debian's, or on Windows Debian's sources
// built with MinGW-w64 by scripts/deps), through Boost.Asio's SSL
// streams.  One context per good web configuration; each connection opened
// under it keeps it alive.
#ifndef KOVHASP_TOOL_TLS_OPENSSL_H
#define KOVHASP_TOOL_TLS_OPENSSL_H

#include <boost/asio/ssl/context.hpp>

#include "serve/web.h"

namespace kovhasp::tool::web {

struct TlsContext {
  TlsContext() : ssl(boost::asio::ssl::context::tls_server) {}
  boost::asio::ssl::context ssl;
  std::vector<Item> sans;  // client_allowed_sans, read by the verify callback
};

}  // namespace kovhasp::tool::web

#endif
