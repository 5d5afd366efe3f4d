#include "serve/routes.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <stdexcept>

#include "kovhasp.h"
#include "kovhasp_product.h"
#include "model/report.h"
#include "render/json.h"
#include "render/writers.h"
#include "serve/gzip.h"
#include "serve/log.h"

#include "kovhasp_revision.h"  // the build writes it

namespace kovhasp::tool {

namespace {

// What a request wants, the first letter of its waiter's key.
constexpr char kMetrics = 'm', kApi = 'a', kPage = 'p';

const char kExposition[] = "text/plain; version=0.0.4; charset=utf-8";
const char kPageCsp[] = "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
                        "form-action 'none'";

const std::string &buildInfo() {
  static const std::string s =
      "# HELP kovhasp_build_info The version, library ABI version and source revision of this kovhasp serve.\n"
      "# TYPE kovhasp_build_info gauge\n"
      "kovhasp_build_info{version=\"" KOVHASP_PRODUCT_VERSION "\",library=\"" KOVHASP_VERSION_STRING
      "\",revision=\"" KOVHASP_REVISION "\"} 1\n";
  return s;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The answer of a request whose answer could not be made: 503 when memory
// ran out, else 500.
http::Response failure(bool memory) {
  http::Response r =
      http::Response::text(memory ? 503 : 500, memory ? "out of memory for the answer\n" : "the answer failed\n");
  if (memory) r.headers.emplace_back("Retry-After", "1");
  return r;
}

}  // namespace

double waitSeconds(const std::string *header, double timeout) {
  double s = timeout;
  if (header && !header->empty()) {
    char *end = nullptr;
    const double v = std::strtod(header->c_str(), &end);
    if (end == header->c_str() + header->size() && std::isfinite(v) && v > 0) s = std::min(v, timeout);
  }
  return s - std::min(0.5, s / 10);
}

bool takesGzip(const std::string *acceptEncoding) {
  if (!acceptEncoding) return false;
  bool star = false, gzip = false, refused = false;
  std::string_view rest = *acceptEncoding;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t semi = item.find(';');
    const std::string coding = trimmed(item.substr(0, semi));
    double q = 1;
    if (semi != std::string_view::npos) {
      const std::string param = trimmed(item.substr(semi + 1));
      if (param.rfind("q=", 0) == 0) q = std::atof(param.c_str() + 2);
    }
    if (coding == "gzip" || coding == "x-gzip")
      (q > 0 ? gzip : refused) = true;
    else if (coding == "*" && q > 0)
      star = true;
  }
  return gzip || (star && !refused);
}

Routes::Routes(const Options &o, std::shared_ptr<http::Budget> budget, TestHooks *hooks, Share::ScanFunction scan)
    : o_(o),
      budget_(std::move(budget)),
      hooks_(hooks),
      share_(
          std::move(scan),
          [this](core::ScanResult &&s, double seconds, std::vector<Waiter> &w) { scanned(std::move(s), seconds, w); },
          [hooks](std::function<void()> body) {
            if (hooks && hooks->failThreads.fetch_sub(1) > 0) return false;
            return startDetached(std::move(body));
          }) {}

Routes::~Routes() { stop(); }

void Routes::stop() { share_.stop(); }

void Routes::sayUp(bool up, const std::string &why) {
  const int want = up ? 1 : -1;
  const int was = health_.exchange(want);
  if (was == want || (was == 0 && up)) return;
  logEvent(up ? LogEvent::lmRecovered : LogEvent::lmFailed,
           up ? std::string("the licence manager answers again") : "the licence manager failed: " + why);
}

// The answer of `what` (a waiter key's first letter) from `report`.
http::Response Routes::render(char what, const Report &report, const PageView &view) const {
  http::Response r;
  r.status = what == kMetrics || report.up() ? 200 : 503;  // for Prometheus a failure is data
  const Format f = what == kMetrics ? Format::prometheus : Format::json;
  // The JSON of a failed scan says why, as an object of its own; the page
  // is rendered for its view.
  std::string body = what == kPage                  ? inventoryHtml(report, o_, view)
                     : what == kApi && !report.up() ? failureJson(report, o_)
                                                    : written(writerFor(f), report, o_);
  if (what == kMetrics) {
    r.contentType = kExposition;
    body += buildInfo();
  } else if (what == kApi) {
    r.contentType = "application/json";
  } else {
    r.contentType = "text/html; charset=utf-8";
    r.headers.emplace_back("Content-Security-Policy", kPageCsp);
  }
  r.body = http::makeBytes(std::move(body), budget_);
  return r;
}

http::Response Routes::late(char what, double waited, bool stopped, const PageView &view) const {
  // The scan did not end in time, or the server stops first.
  Report r = makeReport(nullptr, o_.query, o_.now, waited);
  if (stopped) r.outcome = Outcome::stopped;
  return render(what, r, view);
}

void Routes::handle(const std::shared_ptr<http::Exchange> &x) {
  const http::Request &req = x->request();
  std::string fault;
  if (hooks_ && hooks_->faults)
    if (const std::string *f = req.header("X-Kovhasp-Test-Fault")) {
      if (*f == "throw") throw std::runtime_error("a test hook made the handler throw");
      if (*f == "bad_alloc") throw std::bad_alloc();
      fault = *f;
    }
  const std::string &path = req.path;
  const char what = path == "/metrics" ? kMetrics : path == "/api/features" ? kApi : path == "/" ? kPage : 0;
  if (!what) {
    x->answer(http::Response::text(404, "Not found: kovhasp serve answers /, /metrics and /api/features.\n"));
    return;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    http::Response r = http::Response::text(405, "Only GET and HEAD.\n");
    r.headers.emplace_back("Allow", "GET, HEAD");
    x->answer(std::move(r));
    return;
  }
  // The page's view, from the address; a wrong one costs no scan.  Each
  // view is rendered once per scan, under its own spelling of the query.
  PageView view;
  std::string why;
  if (what == kPage && !parsePageView(req.query, &view, &why)) {
    http::Response r;
    r.status = 400;
    r.contentType = "text/html; charset=utf-8";
    r.headers.emplace_back("Content-Security-Policy", kPageCsp);
    r.body = http::makeBytes(badViewHtml(why), budget_);
    x->answer(std::move(r));
    return;
  }
  const double seconds = waitSeconds(req.header("X-Prometheus-Scrape-Timeout-Seconds"), o_.timeout);
  const auto deadline =
      req.received + std::chrono::duration_cast<http::Clock::duration>(std::chrono::duration<double>(seconds));
  const auto received = req.received;
  // The late answer comes at the deadline, or before it when the server
  // stops: then it says so.
  x->deadline(deadline, [this, what, received, deadline, view] {
    const auto now = http::Clock::now();
    return late(what, std::chrono::duration<double>(now - received).count(), now < deadline, view);
  });
  Waiter w{
      std::string(1, what) + (fault == "render" ? "!" : "") + (what == kPage ? "?" + viewQuery(view) : std::string()),
      x};
  if (!share_.wait(w)) {
    http::Response r = http::Response::text(503, "no thread for the scan\n");
    r.headers.emplace_back("Retry-After", "1");
    x->answer(std::move(r));
  }
}

void Routes::scanned(core::ScanResult &&scan, double seconds, std::vector<Waiter> &waiters) {
  try {
    answer(makeReport(std::make_shared<const core::ScanResult>(std::move(scan)), o_.query, o_.now, seconds), waiters);
  } catch (const std::bad_alloc &) {
    for (Waiter &w : waiters)
      if (w.exchange) w.exchange->answer(failure(true));
  } catch (...) {
    for (Waiter &w : waiters)
      if (w.exchange) w.exchange->answer(failure(false));
  }
}

void Routes::answer(const Report &report, std::vector<Waiter> &waiters) {
  sayUp(report.up(), whyNothing(report, o_.timeout));

  // Each key rendered once, and gzipped once when a waiter takes gzip.
  struct Made {
    http::Response plain, gzipped;
    bool zipped = false;
  };
  std::map<std::string, Made> made;
  for (Waiter &w : waiters) {
    if (!w.exchange || w.exchange->done()) continue;
    const bool gz = takesGzip(w.exchange->request().header("Accept-Encoding"));
    auto it = made.find(w.key);
    try {
      if (it == made.end()) {
        Made m;
        if (w.key.size() > 1 && w.key[1] == '!') throw std::runtime_error("a test hook made the render fail");
        PageView view;
        std::string why;
        if (w.key[0] == kPage) parsePageView(w.key.substr(w.key.find('?') + 1), &view, &why);
        m.plain = render(w.key[0], report, view);
        http::Response &r = m.plain;
        r.headers.emplace_back("Vary", "Accept-Encoding");
        it = made.emplace(w.key, std::move(m)).first;
      }
      Made &m = it->second;
      if (gz && !m.zipped) {
        m.gzipped = m.plain;
        m.gzipped.body = http::makeBytes(gzip(*m.plain.body), budget_);
        m.gzipped.headers.emplace_back("Content-Encoding", "gzip");
        m.zipped = true;
      }
      w.exchange->answer(gz ? m.gzipped : m.plain);
    } catch (const std::bad_alloc &) {
      w.exchange->answer(failure(true));
    } catch (...) {
      w.exchange->answer(failure(false));
    }
  }
}

}  // namespace kovhasp::tool
