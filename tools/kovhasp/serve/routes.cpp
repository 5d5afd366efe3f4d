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
#include "model/rows.h"
#include "render/html.h"
#include "render/json.h"
#include "render/prometheus.h"
#include "serve/gzip.h"
#include "serve/log.h"

#ifndef KOVHASP_REVISION
#define KOVHASP_REVISION "unknown"
#endif

namespace kovhasp::tool {

namespace {

// What a request wants, the first letter of its waiter's key.
constexpr char kMetrics = 'm', kApi = 'a', kPage = 'p';

const char kExposition[] = "text/plain; version=0.0.4; charset=utf-8";
const char kPageCsp[] =
    "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";

const std::string &buildInfo() {
  static const std::string s =
      "# HELP kovhasp_build_info The version and source revision of this kovhasp serve.\n"
      "# TYPE kovhasp_build_info gauge\n"
      "kovhasp_build_info{version=\"" KOVHASP_VERSION_STRING "\",revision=\"" KOVHASP_REVISION "\"} 1\n";
  return s;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A sentence of its own.
std::string sentence(std::string s) {
  if (s.empty()) return s;
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (s.back() != '?') s += '.';
  return s;
}

http::Response withType(http::Response r, const char *type) {
  r.contentType = type;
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

// What one scan gives every writer: read once, rendered once per key.
struct Routes::Snapshot {
  std::shared_ptr<const Scan> scan;
  Rows rows;
  ScanOutcome outcome;
  std::int64_t readAt = 0;
  std::string problem;  // why nothing is listed, a sentence; "" when it answered
};

Routes::Routes(const Options &o, std::shared_ptr<http::Budget> budget, TestHooks *hooks,
               ScanShare::ScanFunction scan)
    : o_(o),
      budget_(std::move(budget)),
      hooks_(hooks),
      share_(
          std::move(scan), [this](const std::shared_ptr<const Scan> &s, std::vector<ScanShare::Waiter> &w) { scanned(s, w); },
          [hooks] { return hooks && hooks->failThreads.fetch_sub(1) > 0; }) {}

Routes::~Routes() { stop(); }

void Routes::stop() { share_.stop(); }

void Routes::sayUp(bool up, const std::string &why) {
  const int want = up ? 1 : -1;
  const int was = health_.exchange(want);
  if (was == want || (was == 0 && up)) return;
  logLine(up ? std::string("the licence manager answers again") : "the licence manager failed: " + why);
}

http::Response Routes::late(char what, double waited) const {
  // The scan did not end in time: a failed scan is data, not a failed scrape.
  static const std::vector<FeatureRow> kNoRows;
  ScanOutcome outcome;
  outcome.up = false;
  outcome.seconds = waited;
  if (what == kMetrics) {
    http::Response r = http::Response::text(200, prometheusText(kNoRows, outcome) + buildInfo());
    return withType(std::move(r), kExposition);
  }
  if (what == kApi) return withType(http::Response::text(503, "[]\n"), "application/json");
  static const Rows kNone;
  Inventory inv;
  inv.rows = &kNone;
  inv.problem = sentence(whyNoList(nullptr, o_.timeout));
  inv.readAt = o_.now.value_or(static_cast<std::int64_t>(std::time(nullptr)));
  inv.thresholds = o_.thresholds;
  http::Response r = withType(http::Response::text(503, inventoryHtml(inv)), "text/html; charset=utf-8");
  r.headers.emplace_back("Content-Security-Policy", kPageCsp);
  return r;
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
  const double seconds = waitSeconds(req.header("X-Prometheus-Scrape-Timeout-Seconds"), o_.timeout);
  const auto deadline =
      req.received + std::chrono::duration_cast<http::Clock::duration>(std::chrono::duration<double>(seconds));
  const auto received = req.received;
  x->deadline(deadline, [this, what, received, deadline] {
    const auto now = http::Clock::now();
    const double waited = std::chrono::duration<double>(now - received).count();
    if (now >= deadline) {  // not the server stopping
      char s[64];
      std::snprintf(s, sizeof s, "%.3g s", waited);
      sayUp(false, std::string("no answer from 127.0.0.1:1947 within a request's wait of ") + s);
    }
    return late(what, waited);
  });
  ScanShare::Waiter w{std::string(1, what) + (fault == "render" ? "!" : ""), x};
  if (!share_.wait(w)) {
    http::Response r = http::Response::text(503, "no thread for the scan\n");
    r.headers.emplace_back("Retry-After", "1");
    x->answer(std::move(r));
  }
}

void Routes::scanned(const std::shared_ptr<const Scan> &scan, std::vector<ScanShare::Waiter> &waiters) {
  Snapshot snap;
  snap.scan = scan;
  const bool listed = scan && scan->state == ScanState::listed;
  static const FeatureList kNoList;
  const std::int64_t clock = static_cast<std::int64_t>(std::time(nullptr));
  snap.rows = buildRows(listed ? scan->list : kNoList, o_.query, o_.now.value_or(clock));
  snap.outcome = outcomeOf(scan.get(), scan ? scan->seconds : 0);
  snap.readAt = o_.now.value_or(scan ? scan->finishedAt : clock);
  if (!snap.outcome.up) snap.problem = sentence(whyNoList(scan.get(), o_.timeout));
  sayUp(snap.outcome.up, whyNoList(scan.get(), o_.timeout));

  // Each key rendered once, and gzipped once when a waiter takes gzip.
  struct Made {
    http::Response plain, gzipped;
    bool zipped = false;
  };
  std::map<std::string, Made> made;
  for (ScanShare::Waiter &w : waiters) {
    if (!w.exchange || w.exchange->done()) continue;
    const bool gz = takesGzip(w.exchange->request().header("Accept-Encoding"));
    auto it = made.find(w.key);
    try {
      if (it == made.end()) {
        Made m;
        http::Response &r = m.plain;
        if (w.key.size() > 1 && w.key[1] == '!') throw std::runtime_error("a test hook made the render fail");
        switch (w.key[0]) {
          case kMetrics:
            r.contentType = kExposition;
            r.body = http::makeBytes(prometheusText(snap.rows.features, snap.outcome) + buildInfo(), budget_);
            break;
          case kApi:
            r.contentType = "application/json";
            r.status = snap.outcome.up ? 200 : 503;
            r.body = http::makeBytes(featuresJson(snap.rows.features), budget_);
            break;
          default: {
            Inventory inv;
            inv.rows = &snap.rows;
            inv.problem = snap.problem;
            inv.readAt = snap.readAt;
            inv.thresholds = o_.thresholds;
            r.contentType = "text/html; charset=utf-8";
            r.status = snap.outcome.up ? 200 : 503;
            r.headers.emplace_back("Content-Security-Policy", kPageCsp);
            r.body = http::makeBytes(inventoryHtml(inv), budget_);
          }
        }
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
      http::Response r = http::Response::text(503, "out of memory for the answer\n");
      r.headers.emplace_back("Retry-After", "1");
      w.exchange->answer(std::move(r));
    } catch (...) {
      w.exchange->answer(http::Response::text(500, "the answer failed\n"));
    }
  }
}

}  // namespace kovhasp::tool
