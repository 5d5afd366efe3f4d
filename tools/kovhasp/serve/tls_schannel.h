// TLS for `kovhasp serve` on Windows: the system's own SChannel, so Windows
// Update keeps it patched.  The certificate comes from a PKCS #12 (PFX)
// file or from the local machine's store by thumbprint; the context holds
// SChannel's server credentials for it.
#ifndef KOVHASP_TOOL_TLS_SCHANNEL_H
#define KOVHASP_TOOL_TLS_SCHANNEL_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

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
  HCERTSTORE store = nullptr;  // the PFX's, or the system store
  PCCERT_CONTEXT certificate = nullptr;
};

// A TLS server stream over a TCP stream, with SChannel's context: what
// Beast's HTTP reads and writes need (async_read_some, async_write_some),
// and the handshake.  The timeouts are the TCP stream's.  Handlers run on
// the stream's executor, never inside the call that starts them.
class SchannelStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;
  using error_code = boost::system::error_code;
  using Done = std::function<void(error_code, std::size_t)>;

  SchannelStream(next_layer_type next, std::shared_ptr<const TlsContext> context);
  SchannelStream(SchannelStream &&) noexcept;
  ~SchannelStream();

  executor_type get_executor() { return next_layer().get_executor(); }
  next_layer_type &next_layer();

  // The server's side of the handshake; then(error) once it is done.
  void async_handshake(std::function<void(error_code)> then);

  template <class Buffers, class Handler>
  void async_read_some(const Buffers &buffers, Handler &&handler) {
    auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    std::vector<boost::asio::mutable_buffer> list(boost::asio::buffer_sequence_begin(buffers),
                                                  boost::asio::buffer_sequence_end(buffers));
    readSome(std::move(list), [h](error_code ec, std::size_t n) { (*h)(ec, n); });
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers &buffers, Handler &&handler) {
    auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    std::string plain;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer b(*it);
      plain.append(static_cast<const char *>(b.data()), b.size());
      if (plain.size() >= kChunk) break;
    }
    writeSome(std::move(plain), [h](error_code ec, std::size_t n) { (*h)(ec, n); });
  }

  // Sends TLS's close_notify if the socket takes it at once, then shuts
  // the TCP send side.  Never waits.
  void shutdownSend();

 private:
  static constexpr std::size_t kChunk = 16384;  // TLS's largest record
  struct State;
  void readSome(std::vector<boost::asio::mutable_buffer> buffers, Done done);
  void writeSome(std::string plain, Done done);
  std::unique_ptr<State> state_;
};

}  // namespace kovhasp::tool::web

#endif
