// Connections over plain TCP.
#include "serve/session.h"

namespace kovhasp::tool::http {

namespace {

class PlainStream final : public Stream {
 public:
  // The socket moves into a tcp_stream because lowest() must offer the expiry timer that bounds
  // the session's reads and writes.
  explicit PlainStream(boost::asio::ip::tcp::socket socket) : s_(std::move(socket)) {}
  boost::beast::tcp_stream &lowest() override { return s_; }
  // Nothing has to be negotiated, so `then` runs at once, inside this call, with the error_code
  // that means success.
  void handshake(std::function<void(error_code)> then) override { then(error_code()); }
  void shutdownSend() override {
    error_code ignored;
    s_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  }
  // Plain TCP has no records to gather: the session's calls around each answer change nothing
  // here.
  void holdRecords(bool) override {}

 private:
  void readSome(boost::asio::mutable_buffer buffer, Done done) override { s_.async_read_some(buffer, std::move(done)); }
  void writeSome(const Buffers &buffers, Done done) override { s_.async_write_some(buffers, std::move(done)); }

  boost::beast::tcp_stream s_;
};

}  // namespace

std::shared_ptr<SessionBase> startPlain(Server::State &s, boost::asio::ip::tcp::socket socket, std::string address) {
  return startSession(s, std::make_unique<PlainStream>(std::move(socket)), std::move(address));
}

}  // namespace kovhasp::tool::http
