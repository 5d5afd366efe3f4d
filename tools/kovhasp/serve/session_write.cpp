// A session's writing of each answer.
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/write.hpp>

#include "serve/session.h"

namespace kovhasp::tool::http {

namespace bhttp = boost::beast::http;
using error_code = boost::system::error_code;

// The three members built here lean on each other: serializer_ refers to message_, whose body
// points into sending_. They are members, not locals, because the writing goes on after this
// returns.
void Session::write(Response res) {
  if (closed_) return;
  if (res.close || server_.stopping) keepAlive_ = false;
  enter(Phase::writing);
  try {
    sending_ = res.body ? std::move(res.body) : Bytes();
    message_.emplace(static_cast<bhttp::status>(res.status), version_ ? version_ : 11);
    auto &m = *message_;
    m.set(bhttp::field::content_type, res.contentType);
    m.set("X-Content-Type-Options", "nosniff");
    bool csp = false;
    for (auto &h : res.headers) {
      csp = csp || boost::beast::iequals(h.first, "Content-Security-Policy");
      // insert() keeps fields of the same name side by side, such as two Set-Cookie lines, where
      // set() would replace the first.
      m.insert(h.first, h.second);
    }
    if (!csp)
      m.set("Content-Security-Policy",
            "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    // Beside the server's own: a second policy only narrows the first.
    if (server_.hooks.headers)
      for (auto &h : server_.hooks.headers()) m.insert(h.first, h.second);
    const std::size_t length = sending_ ? sending_->size() : 0;
    // An answer to HEAD keeps an empty body but still states the full length below: for 1200 bytes
    // it says Content-Length 1200 and sends none of them.
    if (!head_ && sending_) m.body() = bhttp::span_body<const char>::value_type(sending_->data(), length);
    m.keep_alive(keepAlive_);
    m.content_length(length);
    serializer_.emplace(m);
  } catch (...) {
    return close();  // no memory even for the head of an answer
  }
  // One time limit for the whole answer: writeSome() does not renew it between pieces.
  lowest().expires_after(server_.limits.writeTime);
  stream_->holdRecords(true);
  writeSome();
}

void Session::writeSome() {
  bhttp::async_write_some(*stream_, *serializer_, [self = shared_from_this()](error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    // Moved on after each piece that went out, so it tells when the client last took something.
    self->seat.since = Clock::now();
    if (!self->serializer_->is_done()) return self->writeSome();
    self->written();
  });
}

void Session::written() {
  // Lets go of what the kernel still holds, so the end of the answer leaves before the next read
  // or the linger.
  stream_->holdRecords(false);
  ++seat.served;
  // Dropped in the reverse order of their making, as each refers to the next; the body's share is
  // gone before endAnswer() runs.
  serializer_.reset();
  message_.reset();
  sending_.reset();
  endAnswer();
  if (keepAlive_ && !server_.stopping) return read();
  linger();
}

}  // namespace kovhasp::tool::http
