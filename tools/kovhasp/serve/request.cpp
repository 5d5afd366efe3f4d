/*
 * Judges a request head and builds the server's own error answers. validate() checks the framing
 * fields, takes the host from an absolute target or else from Host, splits the target into path
 * and query, and asks the host policy last; it returns either the finished Request or the Response
 * that refuses it. The refusals are layered: busy() builds on refusal(), which builds on
 * Response::text, and failure() picks one of them for an exception. makeBytes ties a body's share
 * of the budget to the life of its last reference.
 */
#include "serve/request.h"

#include <cctype>
#include <memory>
#include <new>

namespace kovhasp::tool::http {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of an authority ("name:port", "[v6]:port"), lower case; false
// when it is malformed.
bool hostOf(std::string_view authority, std::string *host) {
  // User info, a path or white space has no place in an authority. *host is written only on
  // success.
  if (authority.find_first_of("@/?# \t") != std::string_view::npos) return false;
  std::string_view h = authority;
  if (!h.empty() && h.front() == '[') {
    const std::size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = h.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    // Brackets and port fall away: in "[::1]:8080" the bracket closes at 4, and the 3 characters
    // from 1 on are "::1".
    h = h.substr(1, close - 1);
  } else if (const std::size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    if (h.find(':') != colon) return false;  // an IPv6 literal wants brackets
    h = h.substr(0, colon);
  }
  // ":80" and "[]" end up here, with no name left.
  if (h.empty()) return false;
  *host = lower(h);
  return true;
}

}  // namespace

const char *reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Empty rather than null, since refusal() makes a std::string of it.
    default: return "";
  }
}

Bytes makeBytes(std::string s, const std::shared_ptr<Budget> &budget) {
  // Capacity, not size, is what the memory costs: 1000 characters in a buffer of 1500 count as
  // 1500. It is read before the move empties `s`.
  const std::size_t n = s.capacity();
  auto *p = new std::string(std::move(s));
  // Taken once the string exists and before the shared_ptr does: if that cannot allocate, it still
  // runs the deleter, so take and give stay paired.
  if (budget) budget->take(n);
  return Bytes(p, [budget, n](const std::string *q) {
    if (budget) budget->give(n);
    delete q;
  });
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::make_shared<const std::string>(std::move(body));
  return r;
}

const std::string *Request::header(std::string_view name) const {
  // The pointer leads into this request's own headers and lasts as long as they stay unchanged.
  for (const auto &h : headers)
    if (iequal(h.first, name)) return &h.second;
  return nullptr;
}

Response refusal(int status, const char *why, bool close) {
  // For 400 and "no Host" the body is "Bad Request: no Host" and a line feed.
  Response r = Response::text(status, std::string(reasonPhrase(status)) + ": " + why + "\n");
  r.close = close;
  return r;
}

Response busy(int status, const char *why) {
  Response r = refusal(status, why, true);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// Rethrown so that the catch clauses can sort it by type; `e` must not be null. The client gets a
// fixed text, not the exception's own.
Response failure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc &) {
    return busy(503, "out of memory");
  } catch (...) {
    return refusal(500, "the request failed", true);
  }
}

std::variant<Request, Response> validate(RequestHead head, const HostPolicy &allowed) {
  auto bad = [](const char *why) { return refusal(400, why, true); };
  std::size_t hosts = 0;
  const std::string *hostField = nullptr;
  for (const auto &f : head.fields) {
    // Nothing here takes a body: a request that says it has one could only
    // be read as something else.
    if (iequal(f.first, "Transfer-Encoding")) return bad("Transfer-Encoding is not implemented for requests");
    // Counts every Host field but remembers the first; the count is judged after the loop.
    if (iequal(f.first, "Host") && hosts++ == 0) hostField = &f.second;
  }
  if (head.body) return bad("a request body is not taken here");
  // Version 11 is HTTP/1.1, which requires exactly one Host. An HTTP/1.0 request may have none,
  // and its host then stays empty unless the target names one.
  if (head.version >= 11 && hosts != 1) return bad(hosts ? "more than one Host" : "no Host");
  if (hosts > 1) return bad("more than one Host");

  Request req;
  const std::string_view target = head.target;
  std::string_view authority;
  std::string_view origin = target;
  if (!target.empty() && target.front() != '/') {
    // Absolute form: its authority names the host, whatever Host says.
    const std::size_t scheme = target.find("://");
    // Without "://" the scheme is empty and refused on the next line, before scheme + 3 is used; a
    // target of "*" ends there too.
    const std::string s = lower(target.substr(0, scheme == std::string_view::npos ? 0 : scheme));
    if (s != "http" && s != "https") return bad("the request target is malformed");
    const std::string_view rest = target.substr(scheme + 3);
    const std::size_t slash = rest.find_first_of("/?");
    authority = rest.substr(0, slash);
    origin = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (authority.empty()) return bad("the request target is malformed");
  } else if (hostField) {
    authority = *hostField;
  }
  // An empty Host value is let by here and leaves req.host empty for the policy to judge.
  if (!authority.empty() && !hostOf(authority, &req.host)) return bad("malformed Host");
  if (target.empty()) return bad("the request target is malformed");
  req.target = origin.front() == '/' ? std::string(origin) : "/" + std::string(origin);
  const std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  if (allowed && !allowed(req.host)) return refusal(421, "this server does not answer for that host", true);
  // Moved out last: the target, the authority and hostField all point into `head`.
  req.method = std::move(head.method);
  req.headers = std::move(head.fields);
  return req;
}

}  // namespace kovhasp::tool::http
