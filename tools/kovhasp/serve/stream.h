// A connection's byte stream, whatever carries it: plain TCP
// (session_plain.cpp) or TLS (session_tls.cpp).  Beast's HTTP reads and
// writes see one stream type, so that they are compiled once for every
// kind of connection; each kind compiles only its own reads and writes.
#ifndef KOVHASP_TOOL_SERVE_STREAM_H
#define KOVHASP_TOOL_SERVE_STREAM_H

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kovhasp::tool::http {

class Stream {
 public:
  using error_code = boost::system::error_code;
  using Done = std::function<void(error_code, std::size_t)>;
  using executor_type = boost::beast::tcp_stream::executor_type;

  virtual ~Stream() = default;
  // The TCP stream underneath, with the timer that bounds every read and
  // write of this stream.
  virtual boost::beast::tcp_stream &lowest() = 0;
  // Before the first request: a TLS handshake, or nothing.
  virtual void handshake(std::function<void(error_code)> then) = 0;
  // Shuts the send side; for TLS without close_notify, since every answer
  // states its length and a client cannot take a cut one for whole.
  virtual void shutdownSend() = 0;
  // While an answer is written a TLS stream's records (16 KB each, one
  // send apiece) are held in the kernel and go out together once it is
  // whole, so the client wakes once for it, not once a record.
  virtual void holdRecords(bool hold) = 0;

  // What Beast's reads and writes call.
  executor_type get_executor() { return lowest().get_executor(); }
  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers &buffers, Handler &&handler) {
    readSome(*boost::asio::buffer_sequence_begin(buffers), wrap(std::forward<Handler>(handler)));
  }
  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers &buffers, Handler &&handler) {
    Buffers out;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (out.count == Buffers::kMost) break;
      out.b[out.count++] = *it;
    }
    writeSome(out, wrap(std::forward<Handler>(handler)));
  }

 protected:
  // Up to kMost buffers of one write, as Beast's serializer hands them.
  struct Buffers {
    static constexpr std::size_t kMost = 16;
    using value_type = boost::asio::const_buffer;
    using const_iterator = const boost::asio::const_buffer *;
    boost::asio::const_buffer b[kMost];
    std::size_t count = 0;
    const boost::asio::const_buffer *begin() const { return b; }
    const boost::asio::const_buffer *end() const { return b + count; }
  };
  virtual void readSome(boost::asio::mutable_buffer buffer, Done done) = 0;
  virtual void writeSome(const Buffers &buffers, Done done) = 0;

 private:
  // Beast's handlers move but do not copy.
  template <class Handler>
  static Done wrap(Handler &&handler) {
    auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    return [h](error_code ec, std::size_t n) { (*h)(ec, n); };
  }
};

}  // namespace kovhasp::tool::http

#endif
