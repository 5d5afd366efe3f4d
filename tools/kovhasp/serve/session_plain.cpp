// Sessions over plain TCP.
#include "serve/session.h"

namespace kovhasp::tool::http {

template <>
void StreamOps<beast::tcp_stream>::handshake(beast::tcp_stream &, std::function<void(error_code)> then) {
  then(error_code());
}

template <>
void StreamOps<beast::tcp_stream>::shutdownSend(beast::tcp_stream &s) {
  error_code ignored;
  s.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

template <>
void StreamOps<beast::tcp_stream>::holdRecords(beast::tcp_stream &, bool) {}

std::shared_ptr<SessionBase> startPlain(Server::State &s, tcp::socket socket, std::string address) {
  return startSession(s, beast::tcp_stream(std::move(socket)), std::move(address));
}

}  // namespace kovhasp::tool::http
