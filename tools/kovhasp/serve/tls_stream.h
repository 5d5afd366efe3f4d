// The one TLS stream that serve's sessions run over: Beast's SSL stream on
// OpenSSL, holding the context it was made with (its verify callback reads
// the context's data).  On Windows, for now, SChannel's.
#ifndef KOVHASP_TOOL_SERVE_TLS_STREAM_H
#define KOVHASP_TOOL_SERVE_TLS_STREAM_H

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>

#ifdef _WIN32
#include "serve/tls_schannel.h"
#else
#include <boost/beast/ssl/ssl_stream.hpp>

#include "serve/tls_openssl.h"
#endif

namespace kovhasp::tool::http {

#ifdef _WIN32
using TlsStream = web::SchannelStream;
#else
struct TlsStream : boost::beast::ssl_stream<boost::beast::tcp_stream> {
  TlsStream(boost::beast::tcp_stream s, std::shared_ptr<web::TlsContext> c)
      : boost::beast::ssl_stream<boost::beast::tcp_stream>(std::move(s), c->ssl), context(std::move(c)) {}
  std::shared_ptr<web::TlsContext> context;
};
#endif

}  // namespace kovhasp::tool::http

#endif
