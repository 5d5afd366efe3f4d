#include "serve/serve.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "output.h"
#include "serve/guard.h"
#include "serve/http_server.h"
#include "serve/log.h"
#include "serve/routes.h"

namespace kovhasp::tool {

namespace {

constexpr int kStopped = 0, kCannotListen = 1, kUsage = 2;

// Bodies and connections being written, at most; past it requests are
// answered 503.  A 40,000-feature page is about 15 MB in each format.
constexpr std::size_t kAnswerBytes = std::size_t(256) << 20;
#ifdef __GLIBC__
// Free memory inside the heap past which it is given back to the system.
constexpr std::size_t kTrimFrom = std::size_t(16) << 20;
#endif

struct Listen {
  std::string address = "127.0.0.1";  // "": every interface
  unsigned short port = kServePort;
};

// "ADDR:PORT", ADDR an IPv4 literal or an IPv6 one in brackets, or ":PORT"
// for every interface.
bool parseListen(std::string_view s, Listen *out) {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = s.substr(0, colon), port = s.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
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
  if (n > 65535 || (!host.empty() && !http::isAddress(std::string(host)))) return false;
  out->address = std::string(host);
  out->port = static_cast<unsigned short>(n);
  return true;
}

bool isLoopbackName(const std::string &host) {
  if (host == "localhost" || host == "::1" || host.empty()) return true;
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  // 127.0.0.0/8, as a dotted quad.
  if (host.rfind("127.", 0) != 0 || !http::isAddress(host)) return false;
  return host.find(':') == std::string::npos;
}

}  // namespace

void StopToken::requestStop() {
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
    stop = stop_;
  }
  if (stop) stop();
}

bool StopToken::stopRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

void StopToken::attach(std::function<void()> stop) {
  bool now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = stop;
    now = requested_ && stop;
  }
  if (now) stop();
}

int serve(const Options &o, StopToken *stop) {
#ifdef __GLIBC__
  // A long-lived process, unlike the other commands: bodies of up to 16 MB
  // come from the heap (a mapping each would cost its page faults at every
  // scrape), and free memory past 4 MB at its top goes back to the system
  // once they are freed.  One arena for each of its two busy threads.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  mallopt(M_TOP_PAD, 0);
  mallopt(M_ARENA_MAX, 2);
#endif
  Listen listen;
  if (o.listen && !parseListen(*o.listen, &listen)) {
    writeErr("kovhasp: option '--listen' takes ADDR:PORT or :PORT, such as 127.0.0.1:9947, [::1]:9947 or "
             ":9947, not '" +
             *o.listen + "'\nTry 'kovhasp serve --help'.\n");
    return kUsage;
  }
#ifdef __GLIBC__
  // Once the answers of a burst have gone, so does their memory, when
  // enough of it lies free inside the heap (the top of the heap goes back
  // by itself, past M_TRIM_THRESHOLD).
  auto budget = std::make_shared<http::Budget>(kAnswerBytes, [] {
    if (mallinfo2().fordblks > kTrimFrom) malloc_trim(0);
  });
#else
  auto budget = std::make_shared<http::Budget>(kAnswerBytes);
#endif

  http::Hooks serverHooks;
  const bool loopback = !listen.address.empty() && isLoopbackName(listen.address);
  if (!o.allowHosts.empty() || loopback) {
    std::vector<std::string> allowed = o.allowHosts;
    serverHooks.hostAllowed = [allowed](const std::string &host) {
      if (isLoopbackName(host)) return true;
      for (const std::string &a : allowed)
        if (a == "*" || a == host) return true;
      return false;
    };
  }

  std::string error;
  std::unique_ptr<web::Live> webConfig;
  if (o.webConfig && !(webConfig = web::Live::open(
                           *o.webConfig, [](const std::string &s) { logLine(s); }, &error))) {
    writeErr("kovhasp: " + error + "\n");
    return kCannotListen;
  }
  const bool tls = webConfig && webConfig->current()->tls;
  // Changes are looked for off the I/O thread: a file that takes long to
  // read (or never gives its bytes) holds up no request.
  if (webConfig) {
    try {
      webConfig->watch(std::chrono::seconds(1));
    } catch (...) {
      logLine("cannot start the thread that watches " + *o.webConfig + "; changes to it need a restart");
    }
  }

  // A request gives up at its own budget; the core's deadline, a second
  // past --timeout, ends a scan no request waits for.
  Routes routes(o, budget, [t = o.timeout + 1] { return scanWithin(t); });
  http::Handler handler = [&routes](const std::shared_ptr<http::Exchange> &x) { routes.handle(x); };
  std::optional<Guard> guard;
  if (webConfig) {
    guard.emplace(*webConfig, handler);
    serverHooks.tls = [&guard] { return guard->tls(); };
    serverHooks.headers = [&guard] { return guard->headers(); };
    handler = [&guard](const std::shared_ptr<http::Exchange> &x) { guard->handle(x); };
  }
  const auto server = http::Server::bind(listen.address, listen.port, http::Limits(), budget, std::move(serverHooks),
                                         std::move(handler), &error);
  if (!server) {
    writeErr("kovhasp: " + error + "\n");
    return kCannotListen;
  }
  const bool v6 = listen.address.find(':') != std::string::npos;
  const std::string where = listen.address.empty() ? std::string("every interface, port ")
                                                   : (tls ? "https://" : "http://") +
                                                         (v6 ? "[" + listen.address + "]" : listen.address) + ":";
  writeErr("kovhasp serve: listening on " + where + std::to_string(server->port()) +
           (listen.address.empty() ? "\n" : "/\n"));
  if (stop && stop->listening) stop->listening(where + std::to_string(server->port()));
  if (stop) stop->attach([&server] { server->stop(); });
#ifdef _WIN32
  server->run(stop == nullptr);
#else
  server->run(true);
#endif
  if (stop) stop->attach(nullptr);
  if (guard) guard->stop();  // its logins in progress hold exchanges
  // Every request is answered or closed by now; let the waiters go while
  // the server they point into stands.
  routes.stop();
  return kStopped;
}

}  // namespace kovhasp::tool
