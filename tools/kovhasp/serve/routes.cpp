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
#include "output.h"
#include "render/json.h"
#include "render/writers.h"
#include "serve/gzip.h"
#include "serve/log.h"

#include "kovhasp_revision.h"  // the build writes it

namespace kovhasp::tool {

namespace {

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
    // The whole header must parse, so "5s" leaves the timeout in force; "30" with a timeout of 10
    // gives 10.
    if (end == header->c_str() + header->size() && std::isfinite(v) && v > 0) s = std::min(v, timeout);
  }
  // The margin is a tenth of the wait, at most half a second: 3 gives 2.7, 10 gives 9.5.
  return s - std::min(0.5, s / 10);
}

// Reads the header as a comma-separated list; no header means no gzip. A q counts only as an
// item's first parameter, and is 1 otherwise.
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
  // A named gzip outranks the wildcard: "gzip;q=0, *" gives false, "*" alone true.
  return gzip || (star && !refused);
}

namespace {

// Each body from the report; the JSON of a failed scan says why, as an
// object of its own.
std::string metricsBody(const Report &r, const WriteSettings &s, const PageView &) {
  return written(writerFor(Format::prometheus), r, s) + buildInfo();
}
std::string apiBody(const Report &r, const WriteSettings &s, const PageView &) {
  return r.up() ? written(writerFor(Format::json), r, s) : failureJson(r, s);
}
std::string pageBody(const Report &r, const WriteSettings &s, const PageView &view) {
  return inventoryHtml(r, s, view);
}

const Route kRoutes[] = {
    // path, content type, a view from the query, body, a failed scan still 200
    {"/metrics", kExposition, false, metricsBody, true},
    {"/api/features", "application/json", false, apiBody, false},
    {"/", "text/html; charset=utf-8", true, pageBody, false},
};

// The key under which one scan's answer is shared: the path, and for the
// page the one spelling of its view.
std::string cacheKey(const Route &route, const PageView &view) {
  return route.view ? std::string(route.path) + "?" + viewQuery(view) : std::string(route.path);
}

}  // namespace

const Route *routeOf(const std::string &path) {
  for (const Route &r : kRoutes)
    if (path == r.path) return &r;
  return nullptr;
}

namespace {

// What the writers take from serve's options, with the machine's name.
WriteSettings pageSettings(const Options &o) {
  WriteSettings s = writeSettings(o);
  s.host = machineName();
  return s;
}

}  // namespace

Routes::Routes(const Options &o, std::shared_ptr<http::Budget> budget, Share::ScanFunction scan, Seams seams)
    : o_(o),
      settings_(pageSettings(o)),
      budget_(std::move(budget)),
      views_(std::make_shared<http::Budget>(budget_->cap() / 2)),
      seams_(std::move(seams)),
      share_(
          std::move(scan),
          [this](core::ScanResult &&s, double seconds, std::vector<Waiter> &w) { scanned(std::move(s), seconds, w); },
          [fail = seams_.failThreadStart](std::function<void()> body) {
            if (fail && fail()) return false;
            return startDetached(std::move(body));
          }) {}

Routes::~Routes() { stop(); }

void Routes::stop() { share_.stop(); }

// Logs only changes of health. exchange() stores the new state and yields the old in one step; a
// first success (0 to 1) is silent, a first failure (0 to -1) is logged.
void Routes::sayUp(bool up, const std::string &why) {
  const int want = up ? 1 : -1;
  const int was = health_.exchange(want);
  if (was == want || (was == 0 && up)) return;
  logEvent(up ? LogEvent::lmRecovered : LogEvent::lmFailed,
           up ? std::string("the licence manager answers again") : "the licence manager failed: " + why);
}

// A body counted in the budget, and a view's also in the views' share.
http::Bytes Routes::keep(std::string body, bool view) const {
  if (!view) return http::makeBytes(std::move(body), budget_);
  const std::size_t n = body.capacity();
  auto *p = new std::string(std::move(body));
  budget_->take(n);
  views_->take(n);
  return http::Bytes(p, [budget = budget_, views = views_, n](const std::string *q) {
    views->give(n);
    budget->give(n);
    delete q;
  });
}

http::Response Routes::render(const Route &route, const Report &report, const PageView &pageView, bool view) const {
  http::Response r;
  r.status = route.failureIsData || report.up() ? 200 : 503;
  r.contentType = route.contentType;
  if (route.view) r.headers.emplace_back("Content-Security-Policy", kPageCsp);
  std::string body = route.render(report, settings_, pageView);
  r.body = keep(std::move(body), view);
  return r;
}

http::Response Routes::late(const Route &route, double waited, bool stopped, const PageView &view) const {
  // The scan did not end in time, or the server stops first.
  Report r = makeReport(nullptr, o_.query, o_.policy, o_.now, waited);
  if (stopped) r.outcome = Outcome::stopped;
  return render(route, r, view, false);
}

void Routes::handle(const std::shared_ptr<http::Exchange> &x) {
  const http::Request &req = x->request();
  if (seams_.handling) seams_.handling(req);
  const Route *route = routeOf(req.path);
  if (!route) {
    x->answer(http::Response::text(404, "Not found: kovhasp serve answers /, /metrics and /api/features.\n"));
    return;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    http::Response r = http::Response::text(405, "Only GET and HEAD.\n");
    r.headers.emplace_back("Allow", "GET, HEAD");
    x->answer(std::move(r));
    return;
  }
  // The page's view, from the address; a wrong one costs no scan.
  PageView view;
  std::string why;
  if (route->view && !parsePageView(req.query, &view, &why)) {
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
  x->deadline(deadline, [this, route, received, deadline, view] {
    const auto now = http::Clock::now();
    return late(*route, std::chrono::duration<double>(now - received).count(), now < deadline, view);
  });
  Waiter w{cacheKey(*route, view), x};
  if (!share_.wait(w)) {
    http::Response r = http::Response::text(503, "no thread for the scan\n");
    r.headers.emplace_back("Retry-After", "1");
    x->answer(std::move(r));
  }
}

void Routes::scanned(core::ScanResult &&scan, double seconds, std::vector<Waiter> &waiters) {
  try {
    const bool big = scan.pageBytes >= kBigScan;
    answer(makeReport(std::make_shared<const core::ScanResult>(std::move(scan)), o_.query, o_.policy, o_.now, seconds),
           waiters);
    // The scan, its report and what rendering them took have gone: a big
    // one's memory goes back to the system, wherever in the heap it was.
    if (big) budget_->release();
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

  // The answers every scraper shares first, then the views, each in the
  // order asked: a flood of views delays no scrape.
  const std::string plainPage = cacheKey(kRoutes[2], PageView());
  auto isView = [&](const std::string &key) { return key.find('?') != std::string::npos && key != plainPage; };
  std::stable_partition(waiters.begin(), waiters.end(), [&](const Waiter &w) { return !isView(w.key); });

  // Each key rendered once, and gzipped once when a waiter takes gzip; of
  // the views, the last kViewsKept asked for are kept for this scan's
  // waiters, the rest rendered for their own request and let go.
  struct Made {
    http::Response plain, gzipped;
    bool zipped = false;
    std::uint64_t used = 0;  // when last asked for, for the views kept
  };
  std::map<std::string, Made> made;
  std::size_t viewsKept = 0;
  std::uint64_t tick = 0;
  for (Waiter &w : waiters) {
    if (!w.exchange || w.exchange->done()) continue;
    const http::Request &req = w.exchange->request();
    const bool gz = takesGzip(req.header("Accept-Encoding"));
    const Route *route = routeOf(req.path);
    if (!route) continue;  // none waits without one
    const bool view = isView(w.key);
    auto it = made.find(w.key);
    try {
      if (it == made.end()) {
        if (view) {
          // A view past the views' share waits for memory no scraper
          // needs: refused before it is rendered.
          const std::size_t expect = pageBytes_.load() * (gz ? 2 : 1);
          if (views_->used() + expect > views_->cap() || budget_->used() + expect > budget_->cap()) {
            w.exchange->answer(failure(true));
            continue;
          }
        }
        if (seams_.rendering) seams_.rendering(w.key);
        PageView pageView;
        std::string why;
        if (route->view) parsePageView(req.query, &pageView, &why);
        Made m;
        m.plain = render(*route, report, pageView, view);
        m.plain.headers.emplace_back("Vary", "Accept-Encoding");
        if (route->view) pageBytes_ = m.plain.body->size();
        if (view && viewsKept == kViewsKept) {
          // Rendered for this request alone: the least recently asked
          // view goes, so that at most kViewsKept are held.
          auto oldest = made.end();
          for (auto i = made.begin(); i != made.end(); ++i)
            if (isView(i->first) && (oldest == made.end() || i->second.used < oldest->second.used)) oldest = i;
          if (oldest != made.end()) made.erase(oldest);
          --viewsKept;
        }
        it = made.emplace(w.key, std::move(m)).first;
        viewsKept += view;
      }
      Made &m = it->second;
      m.used = ++tick;
      if (gz && !m.zipped) {
        m.gzipped = m.plain;
        m.gzipped.body = keep(gzip(*m.plain.body), view);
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
