// A session's reading of each request head, and its judgement.
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>

#include "serve/session.h"

namespace kovhasp::tool::http {

namespace bhttp = boost::beast::http;
using error_code = boost::system::error_code;

void Session::read() {
  enter(Phase::reading);
  // A parser serves one message, so each request gets a new one. buffer_ is kept, since it may
  // already hold the start of the client's next request.
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headBytes));
  parser_->body_limit(0);
  lowest().expires_after(server_.limits.readTime);
  bhttp::async_read_header(*stream_, buffer_, *parser_,
                           [self = shared_from_this()](error_code ec, std::size_t) { self->onHead(ec); });
}

void Session::onHead(error_code ec) {
  // The pending read holds the session through `self`, so this can still run after a close.
  if (closed_) return;
  // These come before the category test below: header_limit belongs to the same category and would
  // otherwise be answered 400.
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
    return fail(refusal(431, "the request head is too large", true));
  // end_of_stream and partial_message share the parser's category, but they mean the client left,
  // so they fall through to the silent close.
  if (ec.category() == error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream &&
      ec != bhttp::error::partial_message)
    return fail(refusal(400, "malformed request", true));
  if (ec) return close();  // gone, timed out, or half a request

  const auto &msg = parser_->get();
  keepAlive_ = msg.keep_alive();
  head_ = msg.method() == bhttp::verb::head;
  version_ = msg.version();
  if (server_.stopping) keepAlive_ = false;

  RequestHead head;
  head.method = std::string(msg.method_string());
  head.target = std::string(msg.target());
  head.version = version_;
  for (const auto &field : msg) head.fields.emplace_back(field.name_string(), field.value());
  // A chunked body states no length but leaves the parser unfinished after the head, so either
  // sign counts as a body.
  head.body = parser_->content_length().value_or(0) > 0 || !parser_->is_done();
  auto checked = validate(std::move(head), server_.hooks.hostAllowed);
  if (auto *refused = std::get_if<Response>(&checked)) return fail(std::move(*refused));
  Request req = std::move(std::get<Request>(checked));
  req.received = Clock::now();
  req.peer = seat.peer;

  // The read limit covers the head only; it must not run on while the answer is made.
  lowest().expires_never();
  enter(Phase::answering);
  // Looking the peer up creates its entry at 0. With perClient at 4, a fifth request at once finds
  // 4 here and gets 429 without being counted.
  std::size_t &mine = server_.answering[seat.peer];
  if (mine >= server_.limits.perClient) {
    // Only a perClient of 0 gets here with a count of 0; the entry just made is taken out again.
    if (mine == 0) server_.answering.erase(seat.peer);
    return fail(busy(429, "too many requests at once from this address"));
  }
  ++mine;
  // Set only after the count went up, so a request refused with 429 leaves it false.
  counted_ = true;
  if (server_.budget->over()) {
    // Unread answers hold memory that fresh requests need: close them,
    // and look again once their closes have let their bodies go.
    if (!server_.relieve()) return fail(busy(503, "out of memory for answers"));
    // Posting lets this handler return first and the closes' own handlers run. The request moves
    // along, and `self` keeps the session alive until then.
    boost::asio::post(server_.io, [self = shared_from_this(), req = std::move(req)]() mutable {
      if (self->closed_) return;
      if (self->server_.budget->over()) return self->fail(busy(503, "out of memory for answers"));
      self->route(std::move(req));
    });
    return;
  }
  route(std::move(req));
}

}  // namespace kovhasp::tool::http
