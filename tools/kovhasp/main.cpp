// kovhasp: lists and checks the protection keys, products and features that
// the licence manager on 127.0.0.1:1947 reports.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

#include "render/check.h"
#include "render/json.h"
#include "options.h"
#include "output.h"
#include "render/prometheus.h"
#include "model/rows.h"
#include "model/scanner.h"
#include "serve/serve.h"
#include "render/tables.h"

namespace {

using namespace kovhasp::tool;

constexpr int kFound = 0, kNothing = 1, kLate = 3;

std::string render(const Options &o, const Rows &rows, const ScanOutcome &outcome) {
  switch (o.command) {
    case Command::keys:
      return o.format == Format::json ? keysJson(rows.keys) : keysTable(rows.keys, o.whole);
    case Command::products:
      return o.format == Format::json ? productsJson(rows.products)
                                      : productsTable(rows.products, o.whole);
    case Command::features:
    case Command::check:
    case Command::serve: break;
  }
  switch (o.format) {
    case Format::json: return featuresJson(rows.features);
    case Format::prometheus: return prometheusText(rows.features, outcome);
    case Format::table: break;
  }
  return featuresTable(rows.features, o.whole);
}

int run(const std::vector<std::string> &args) {
#ifdef __GLIBC__
  // The scan grows its buffer by every read.  Blocks above the mmap
  // threshold are mappings, and growing one by a few hundred bytes is a
  // remap each time; the threshold rises only once such a block has been
  // freed, which in a process that scans once is too late.  Start with it
  // high, and ask the system for memory in large steps.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);  // and keep it until the end: the process is short
#endif
  const Parsed parsed = parseCommandLine(args);
  if (!parsed.run) {
    if (!parsed.out.empty()) writeOut(parsed.out);
    if (!parsed.error.empty()) writeErr(parsed.error);
    return parsed.status;
  }
  const Options &o = parsed.options;
  if (o.command == Command::serve) return serve(o);

  const auto begin = Scanner::Clock::now();
  const auto deadline =
      begin + std::chrono::duration_cast<Scanner::Clock::duration>(std::chrono::duration<double>(o.timeout));
  // The wait below gives up at --timeout; the core's own deadline, a second
  // later, ends the scan behind it.
  Scanner scanner(licenceManagerScan(o.timeout + 1));
  const std::shared_ptr<const Scan> scan = scanner.scan(deadline);
  const bool listed = scan && scan->state == ScanState::listed;
  const std::int64_t now = o.now.value_or(static_cast<std::int64_t>(std::time(nullptr)));
  static const kovhasp::FeatureList kNoList;
  const Rows rows = buildRows(listed ? scan->list : kNoList, o.query, now);

  if (o.command == Command::check) {
    const CheckResult r = listed ? checkRows(rows.features, o) : checkWithoutList(whyNoList(scan.get(), o.timeout));
    writeOut(r.line);
    return static_cast<int>(r.level);
  }

  const ScanOutcome outcome =
      outcomeOf(scan.get(), std::chrono::duration<double>(Scanner::Clock::now() - begin).count());
  const std::size_t found = o.command == Command::keys       ? rows.keys.size()
                            : o.command == Command::products ? rows.products.size()
                                                             : rows.features.size();
  int status = kFound;
  std::string message;
  if (!listed) {
    status = scan ? kNothing : kLate;
    message = whyNoList(scan.get(), o.timeout);
  } else if (found == 0) {
    status = kNothing;
    message = "no feature matches the selection";
  }

  // JSON and the Prometheus text are valid with nothing found too; a file
  // is replaced only by output that stands on its own: Prometheus always
  // (kovhasp_up tells the failure), the others when something was found.
  if (!o.output && o.command == Command::features && o.format == Format::json) {
    // The one output that grows large: written as it is made.
    bool written = true;
    featuresJson(rows.features, [&](std::string_view piece) { written = written && writeOut(piece); });
    if (!written) {
      writeErr("kovhasp: cannot write the output\n");
      return kNothing;
    }
    if (!message.empty()) writeErr("kovhasp: " + message + "\n");
    return status;
  }
  const std::string out = render(o, rows, outcome);
  if (o.output) {
    std::string error;
    if ((status == kFound || o.format == Format::prometheus) && !replaceFile(*o.output, out, &error)) {
      writeErr("kovhasp: " + error + "\n");
      return kNothing;
    }
  } else if (!writeOut(out)) {
    writeErr("kovhasp: cannot write the output\n");
    return kNothing;
  }
  if (!message.empty()) writeErr("kovhasp: " + message + "\n");
  return status;
}

}  // namespace

#ifdef _WIN32
// The command line arrives as UTF-16 and is read as UTF-8 from here on.
int wmain(int argc, wchar_t **argv) {
  // The same bytes on every system: no CR before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &a[0], n, nullptr, nullptr);
    a.resize(a.size() - 1);  // the terminating zero
    args.push_back(std::move(a));
  }
  return run(args);
}
#else
int main(int argc, char **argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
