// Sessions over TLS (tls_stream.h).
#include "serve/session.h"
#include "serve/tls_stream.h"

#include <boost/asio/write.hpp>
#include <boost/beast/ssl.hpp>

namespace kovhasp::tool::http {

template <>
void StreamOps<TlsStream>::handshake(TlsStream &s, std::function<void(error_code)> then) {
  s.async_handshake(asio::ssl::stream_base::server, [&s, then = std::move(then)](error_code ec) {
    if (ec.category() != asio::error::get_ssl_category() ||
        ERR_GET_REASON(static_cast<unsigned long>(ec.value())) != SSL_R_HTTP_REQUEST)
      return then(ec);
    // Plain HTTP on the TLS port: said in plain HTTP, then closed.
    static const char kAnswer[] =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: 49\r\n\r\nThis server speaks HTTPS: ask for https:// here.\n";
    asio::async_write(s.next_layer(), asio::buffer(kAnswer, sizeof kAnswer - 1),
                      [&s, then, ec](error_code, std::size_t) {
                        // What the client sent is read first: a close with it unread
                        // would be a reset, which could overtake the answer.
                        auto &socket = s.next_layer().socket();
                        error_code e;
                        char sink[4096];
                        socket.non_blocking(true, e);
                        while (socket.read_some(asio::buffer(sink), e) > 0) {
                        }
                        socket.shutdown(tcp::socket::shutdown_send, e);
                        then(ec);
                      });
  });
}

// Without close_notify: every answer states its length, so a client
// cannot take a cut answer for a whole one.
template <>
void StreamOps<TlsStream>::shutdownSend(TlsStream &s) {
  error_code ignored;
  s.next_layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// (Linux's TCP_CORK; elsewhere the records go as they are written.)
template <>
void StreamOps<TlsStream>::holdRecords(TlsStream &s, bool hold) {
#ifdef TCP_CORK
  const int on = hold ? 1 : 0;
  setsockopt(s.next_layer().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#else
  (void)s, (void)hold;
#endif
}

std::shared_ptr<SessionBase> startTls(Server::State &s, tcp::socket socket, std::string address,
                                      std::shared_ptr<web::TlsContext> tls) {
  return startSession(s, TlsStream(beast::tcp_stream(std::move(socket)), std::move(tls)), std::move(address));
}

}  // namespace kovhasp::tool::http
