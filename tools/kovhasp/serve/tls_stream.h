// The one TLS stream that serve's sessions run over, on every platform:
// Beast's SSL stream on OpenSSL, holding the context it was made with (its
// verify callback reads the context's data).
#ifndef KOVHASP_TOOL_SERVE_TLS_STREAM_H
#define KOVHASP_TOOL_SERVE_TLS_STREAM_H

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "serve/tls_openssl.h"

namespace kovhasp::tool::http {

struct TlsStream : boost::beast::ssl_stream<boost::beast::tcp_stream> {
  TlsStream(boost::beast::tcp_stream s, std::shared_ptr<web::TlsContext> c)
      : boost::beast::ssl_stream<boost::beast::tcp_stream>(std::move(s), c->ssl), context(std::move(c)) {}
  std::shared_ptr<web::TlsContext> context;
};

}  // namespace kovhasp::tool::http

#endif
