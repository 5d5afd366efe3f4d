#include "serve/serve.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "model/report.h"
#include "model/scanner.h"
#include "output.h"
#include "render/html.h"
#include "render/writers.h"
#include "serve/http_server.h"

namespace kovhasp::tool {

namespace {

constexpr int kStopped = 0, kCannotListen = 1, kUsage = 2;

struct Listen {
  std::string address = "127.0.0.1";
  unsigned short port = kServePort;
};

// "ADDR:PORT", ADDR an IPv4 literal or an IPv6 one in brackets.
bool parseListen(std::string_view s, Listen *out) {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = s.substr(0, colon), port = s.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;
  }
  if (port.empty() || port.size() > 5) return false;
  unsigned long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n > 65535 || !http::isAddress(std::string(host))) return false;
  out->address = std::string(host);
  out->port = static_cast<unsigned short>(n);
  return true;
}

// How long a request may wait for the scan: the scraper's own time-out
// when it sends one, else --timeout; less a margin, so the answer arrives
// before the scraper gives up.
std::chrono::duration<double> budget(const Options &o, const http::Request &req) {
  double s = o.timeout;
  if (const std::string *h = req.header("X-Prometheus-Scrape-Timeout-Seconds")) {
    char *end = nullptr;
    const double v = std::strtod(h->c_str(), &end);
    if (end != h->c_str() && *end == '\0' && v > 0 && v < 1e6) s = v;
  }
  return std::chrono::duration<double>(s - std::min(0.5, s / 10));
}

http::Response answer(const Options &o, Scanner &scanner, const http::Request &req) {
  http::Response res;
  const std::string path = req.target.substr(0, req.target.find('?'));
  const bool metrics = path == "/metrics", api = path == "/api/features", page = path == "/";
  if (!metrics && !api && !page) {
    res.status = 404;
    res.body = "Not found: kovhasp serve answers /, /metrics and /api/features.\n";
    return res;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.headers.emplace_back("Allow", "GET, HEAD");
    res.body = "Only GET and HEAD.\n";
    return res;
  }

  // The page's view comes from the address; a wrong one costs no scan.
  PageView view;
  if (page) {
    const std::size_t q = req.target.find('?');
    std::string why;
    if (q != std::string::npos && !parsePageView(std::string_view(req.target).substr(q + 1), &view, &why)) {
      res.status = 400;
      res.contentType = "text/html; charset=utf-8";
      res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
      res.body = badViewHtml(why);
      return res;
    }
  }

  // One scan for each request, shared with the requests that come while it
  // is in flight.
  const auto deadline = req.received + std::chrono::duration_cast<Scanner::Clock::duration>(budget(o, req));
  const Report report =
      makeReport(scanner.scan(deadline), o.query, o.now,
                 std::chrono::duration<double>(Scanner::Clock::now() - req.received).count());

  // A failed scan is data, not a failed scrape: kovhasp_up says it.
  if (!metrics && !report.up()) res.status = 503;
  if (metrics) res.contentType = "text/plain; version=0.0.4; charset=utf-8";
  if (api) res.contentType = "application/json";
  if (page) {
    res.contentType = "text/html; charset=utf-8";
    res.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  }
  res.body = page ? inventoryHtml(report, o, view)
                  : written(writerFor(metrics ? Format::prometheus : Format::json), report, o);
  return res;
}

}  // namespace

int serve(const Options &o) {
  Listen listen;
  if (o.listen && !parseListen(*o.listen, &listen)) {
    writeErr("kovhasp: option '--listen' takes ADDR:PORT, such as 127.0.0.1:9947 or [::1]:9947, not '" +
             *o.listen + "'\nTry 'kovhasp serve --help'.\n");
    return kUsage;
  }
  Scanner scanner;  // outlives the server, whose handlers use it
  std::string error;
  const auto server = http::Server::bind(
      listen.address, listen.port, http::Limits(),
      [&o, &scanner](const http::Request &req) { return answer(o, scanner, req); }, &error);
  if (!server) {
    writeErr("kovhasp: " + error + "\n");
    return kCannotListen;
  }
  const bool v6 = listen.address.find(':') != std::string::npos;
  writeErr("kovhasp serve: listening on http://" + (v6 ? "[" + listen.address + "]" : listen.address) +
           ":" + std::to_string(server->port()) + "/\n");
  server->run();
  return kStopped;
}

}  // namespace kovhasp::tool
