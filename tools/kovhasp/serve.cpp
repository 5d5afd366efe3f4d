/*
 * Runs an HTTP server that answers three paths from a scan of the licence features made for that
 * request. serve() parses the options, binds, prints the address and then stays in run() until the
 * server ends. Each request goes through route(), which refuses unknown paths and methods before
 * it scans and then picks the body by path. A status of zero or above from parseServe() ends
 * serve() before anything is bound.
 */
#include "serve.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_server.h"
#include "kovhasp.hpp"
#include "output.h"
#include "rows.h"

namespace kovhasp::tool {

namespace {

constexpr int kDone = 0, kFailed = 1, kUsage = 2;
constexpr unsigned short kDefaultPort = 9947;

const char kServeHelp[] =
    "Usage: kovhasp serve [--listen ADDR:PORT] [--timeout SECONDS]\n"
    "                     [--warning DAYS] [--critical DAYS]\n"
    "\n"
    "Serves what the licence manager on 127.0.0.1:1947 lists, read anew for each\n"
    "request:\n"
    "  /metrics       for Prometheus, in the text exposition format\n"
    "  /              the inventory page, for a person\n"
    "  /api/features  what 'kovhasp features --json' prints\n"
    "\n"
    "  --listen ADDR:PORT  where to listen; 127.0.0.1:9947 by default.  0.0.0.0:PORT\n"
    "                      (or [::]:PORT) listens on every interface\n"
    "  --timeout SECONDS   the longest a request waits for the licence manager when\n"
    "                      Prometheus sends no scrape timeout; 10 by default\n"
    "  --warning DAYS      the inventory page marks licences ending within DAYS days\n"
    "                      (30 by default) ...\n"
    "  --critical DAYS     ... and within DAYS days (7 by default) as near\n"
    "  --help              this text\n"
    "\n"
    "Ends with status 0 on SIGTERM or Ctrl-C; 1 when it cannot listen, 2 on a\n"
    "usage error.\n";

struct ServeOptions {
  std::string address = "127.0.0.1";
  unsigned short port = kDefaultPort;
  double timeout = 10;
  int warning = 30, critical = 7;
};

int usageError(const std::string &message) {
  std::fprintf(stderr, "kovhasp: %s\nTry 'kovhasp serve --help'.\n", message.c_str());
  return kUsage;
}

// "ADDR:PORT", ADDR an IPv4 literal or an IPv6 one in brackets.
bool parseListen(std::string_view s, ServeOptions *o) {
  // The last colon splits, so the colons of an IPv6 address stay in the host: "[::1]:9947" gives
  // "[::1]" and "9947".
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = s.substr(0, colon), port = s.substr(colon + 1);
  // Three characters at least, so something is left between the brackets once they are cut off:
  // "[::1]" becomes "::1".
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // Without brackets nothing tells where an IPv6 address ends and the port begins, as in
    // "::1:9947".
    return false;
  }
  // Five digits keep n at 99999 or below, so the sum cannot overflow before the range check. Port
  // 0 is accepted.
  if (port.empty() || port.size() > 5) return false;
  unsigned long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n > 65535) return false;
  // Written only after every check has passed, so a refused text leaves the earlier address and
  // port as they were.
  o->address = std::string(host);
  o->port = static_cast<unsigned short>(n);
  return true;
}

// Copies the view because strtod needs a terminated string. The whole text must be used up, so
// "10s" fails, and errno is cleared first because strtod sets it on a range error but never resets
// it. On failure *out is untouched.
bool parseNumber(std::string_view s, double *out) {
  const std::string text(s);
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Parses the options after "serve".  Returns -1 to go on, or the exit status.
int parseServe(int argc, char **argv, ServeOptions *o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i], name = arg, value;
    bool hasValue = false;
    // Splits at the first '=' and only for arguments that begin with "--", so "-h=x" stays whole
    // and is refused as unknown.
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (name == "--help" || name == "-h") {
      if (hasValue) return usageError("option '--help' takes no value");
      std::fputs(kServeHelp, stdout);
      return kDone;
    }
    // The name is checked before a value is fetched, so an unknown option at the end of the line
    // is reported as unknown, not as lacking a value.
    const bool known = name == "--listen" || name == "--timeout" || name == "--warning" ||
                       name == "--critical";
    if (!known) return usageError("unknown option '" + std::string(arg) + "'");
    if (!hasValue) {
      if (i + 1 >= argc) return usageError("option '" + std::string(name) + "' needs a value");
      // Takes the next argument whatever it looks like: in "--listen --help" the text "--help"
      // becomes the address and is refused.
      value = argv[++i];
    }
    double n = 0;
    if (name == "--listen") {
      if (!parseListen(value, o))
        return usageError("--listen wants ADDR:PORT, such as 127.0.0.1:9947 or [::1]:9947");
    } else if (!parseNumber(value, &n) || n < 0 || (name != "--timeout" && n != std::floor(n))) {
      // Reached by the three numeric options. "--timeout 2.5" is accepted but "--warning 2.5" is
      // not, as days must be whole. Zero days pass; zero seconds are refused just below.
      return usageError("option '" + std::string(name) + "' wants a number of " +
                        (name == "--timeout" ? "seconds" : "whole days"));
    } else if (name == "--timeout") {
      if (n <= 0) return usageError("--timeout wants more than 0 seconds");
      o->timeout = n;
    } else if (name == "--warning") {
      o->warning = static_cast<int>(n);
    } else {
      o->critical = static_cast<int>(n);
    }
  }
  return -1;
}

// "/metrics?x=1" gives "/metrics". With no '?' find() returns npos, and substr() then takes the
// whole target.
std::string pathOf(const std::string &target) { return target.substr(0, target.find('?')); }

http::Response route(const ServeOptions &, const http::Request &req) {
  http::Response res;
  const std::string path = pathOf(req.target);
  // The path is judged before the method, so a POST to an unknown path gets 404 and not 405.
  if (path != "/metrics" && path != "/" && path != "/api/features") {
    res.status = 404;
    res.body = "not found; try /, /metrics or /api/features\n";
    return res;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.headers.emplace_back("Allow", "GET, HEAD");
    res.body = "only GET and HEAD\n";
    return res;
  }
  // The scan comes after both refusals, so a refused request does not cost one. The default Query
  // sets no key, product or vendor and is not limited to local keys.
  const kovhasp::FeatureList list = kovhasp::FeatureList::scan();
  const auto rows = featureRows(list, Query());
  if (path == "/metrics") {
    res.contentType = "text/plain; version=0.0.4; charset=utf-8";
    res.body = featuresPrometheus(rows);
  } else if (path == "/api/features") {
    res.contentType = "application/json";
    res.body = featuresJson(rows);
  } else {
    res.contentType = "text/html; charset=utf-8";
    res.body = "<!doctype html><title>kovhasp</title><a href=\"/metrics\">metrics</a>\n";
  }
  return res;
}

}  // namespace

int serve(int argc, char **argv) {
  ServeOptions o;
  if (int status = parseServe(argc, argv, &o); status >= 0) return status;
  std::string error;
  // The handler keeps a reference to o, so o must outlive the server. It does, being declared
  // first in this function and so destroyed last.
  auto server = http::Server::bind(
      o.address, o.port, http::Limits(), [&o](const http::Request &req) { return route(o, req); },
      &error);
  if (!server) {
    std::fprintf(stderr, "kovhasp: %s\n", error.c_str());
    return kFailed;
  }
  // parseListen() cut the brackets off an IPv6 address, and a URL needs them back. A colon in the
  // address tells the two kinds apart.
  const bool v6 = o.address.find(':') != std::string::npos;
  std::fprintf(stderr, "kovhasp serve: listening on http://%s%s%s:%u/\n", v6 ? "[" : "",
               o.address.c_str(), v6 ? "]" : "", server->port());
  server->run();
  return kDone;
}

}  // namespace kovhasp::tool
