// Connections over TLS (tls_stream.h).
#include "serve/session.h"
#include "serve/tls_stream.h"

#include <boost/asio/write.hpp>
#include <boost/beast/ssl.hpp>

namespace kovhasp::tool::http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class TlsConnection final : public Stream {
 public:
  TlsConnection(tcp::socket socket, std::shared_ptr<web::TlsContext> tls)
      : s_(boost::beast::tcp_stream(std::move(socket)), std::move(tls)) {}
  boost::beast::tcp_stream &lowest() override { return boost::beast::get_lowest_layer(s_); }
  void handshake(std::function<void(error_code)> then) override;
  void shutdownSend() override;
  void holdRecords(bool hold) override;

 private:
  void readSome(asio::mutable_buffer buffer, Done done) override { s_.async_read_some(buffer, std::move(done)); }
  void writeSome(const Buffers &buffers, Done done) override { s_.async_write_some(buffers, std::move(done)); }

  TlsStream s_;
};

void TlsConnection::handshake(std::function<void(error_code)> then) {
  TlsStream &s = s_;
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
void TlsConnection::shutdownSend() {
  error_code ignored;
  s_.next_layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// (Linux's TCP_CORK; elsewhere the records go as they are written.)
void TlsConnection::holdRecords(bool hold) {
#ifdef TCP_CORK
  const int on = hold ? 1 : 0;
  setsockopt(s_.next_layer().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#else
  (void)hold;
#endif
}

}  // namespace

std::shared_ptr<SessionBase> startTls(Server::State &s, tcp::socket socket, std::string address,
                                      std::shared_ptr<web::TlsContext> tls) {
  return startSession(s, std::make_unique<TlsConnection>(std::move(socket), std::move(tls)), std::move(address));
}

}  // namespace kovhasp::tool::http
