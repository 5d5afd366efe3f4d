// Request validation for `kovhasp serve`'s HTTP server: a request head, as
// the parser read it, goes in; the request to route, or the answer that
// refuses it, comes out.  No socket and no Boost: a table test holds every
// smuggling and Host case.
#ifndef KOVHASP_TOOL_SERVE_REQUEST_H
#define KOVHASP_TOOL_SERVE_REQUEST_H

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "serve/http_server.h"

namespace kovhasp::tool::http {

// A request head as read, before any judgement of it.
struct RequestHead {
  std::string method;                                       // as sent
  std::string target;                                       // as sent: origin or absolute form
  unsigned version = 11;                                    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<std::pair<std::string, std::string>> fields;  // as sent, in order
  bool body = false;  // a body follows (Content-Length above 0, or the parser is not done)
};

// Whether a request may name this host (Request::host); null: any.
using HostPolicy = std::function<bool(const std::string &host)>;

// The request that `head` asks for (method, target, path, query, host and
// headers; peer and received are the caller's), or the closing answer
// that refuses it: 400 for a body, a Transfer-Encoding, a missing or
// repeated Host, a malformed target or Host; 421 for a host `allowed`
// refuses.
std::variant<Request, Response> validate(RequestHead head, const HostPolicy &allowed);

// The server's own short answers: "<reason>: <why>", closing the connection
// when `close`; busy() adds Retry-After and closes.
Response refusal(int status, const char *why, bool close);
Response busy(int status, const char *why);

// The answer for an exception from anything a handler runs: 503 for
// bad_alloc, else 500.
Response failure(std::exception_ptr e);

// The reason phrase of a status, "" for one this server does not send.
const char *reasonPhrase(int status);

}  // namespace kovhasp::tool::http

#endif
