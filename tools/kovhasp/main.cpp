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

#include "manual.h"
#include "model/report.h"
#include "model/share.h"
#include "hash.h"
#include "options.h"
#include "output.h"
#include "render/check.h"
#include "render/writers.h"
#include "serve/serve.h"
#ifdef _WIN32
#include "service/service.h"
#endif

namespace {

using namespace kovhasp::tool;

constexpr int kFound = 0, kNothing = 1, kCannotWrite = 6;

// The exit status of a list command for each way the scan can end.
int listStatus(Outcome o) {
  switch (o) {
    case Outcome::listed: return kFound;
    case Outcome::empty: return kNothing;
    case Outcome::stalled:
    case Outcome::timeout:
    case Outcome::stopped: return 3;  // not in time
    case Outcome::refused: return 4;  // nothing listens
    case Outcome::closed:
    case Outcome::reset:
    case Outcome::truncated:
    case Outcome::http_error:
    case Outcome::too_large: return 5;  // the answer was no feature table
    case Outcome::no_memory: break;
  }
  return kCannotWrite;  // the tool's own failure
}

int run(const std::vector<std::string> &args) {
  if (args.size() == 1 && args[0] == "--man") {  // the manual page, made from the tables when the tool is built
    writeOut(manualPage());
    return 0;
  }
  const Parsed parsed = parseCommandLine(args);
  if (!parsed.run) {
    if (!parsed.out.empty()) writeOut(parsed.out);
    if (!parsed.error.empty()) writeErr(parsed.error);
    return parsed.status;
  }
  const Options &o = parsed.options;
  // serve lives long and tunes its own heap.
  if (o.command == Command::serve) return serve(o);
  if (o.command == Command::hash) return hashCommand(o);
  if (o.command == Command::service) {
#ifdef _WIN32
    return kovhasp::tool::service::command(o);
#else
    writeErr("kovhasp: 'service' is for Windows; here the systemd unit kovhasp-serve runs serve\n");
    return 2;
#endif
  }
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

  // One scan, with --timeout as the core's own deadline.
  const auto begin = std::chrono::steady_clock::now();
  auto scan = std::make_shared<const kovhasp::core::ScanResult>(scanWithin(o.timeout));
  const Report report = makeReport(std::move(scan), o.query, o.policy, o.now,
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());

  if (o.command == Command::check) {
    const CheckResult r = checkReport(report, o.timeout);
    writeOut(r.line);
    return static_cast<int>(r.level);
  }

  const std::size_t found = o.command == Command::keys       ? report.rows.keys.size()
                            : o.command == Command::products ? report.rows.products.size()
                                                             : report.rows.features.size();
  int status = kFound;
  std::string message;
  if (report.outcome != Outcome::listed) {
    status = listStatus(report.outcome);
    message = whyNothing(report, o.timeout);
  } else if (found == 0) {
    status = kNothing;
    message = "no feature matches the selection";
  }

  // JSON and the Prometheus text are valid with nothing found too; a file
  // is replaced only by output that stands on its own: Prometheus always
  // (kovhasp_up tells the failure), the others when something was found.
  const Writer &writer = writerFor(o.format);
  const WriteSettings settings = writeSettings(o);
  if (o.output) {
    const std::string out = written(writer, report, settings);
    std::string error;
    if ((status == kFound || o.format == Format::prometheus) && !replaceFile(*o.output, out, &error)) {
      writeErr("kovhasp: " + error + "\n");
      return kCannotWrite;
    }
  } else {
    // Written as it is made: a large inventory is never held whole.
    bool ok = true;
    writer.write(report, settings, [&ok](std::string_view piece) { ok = ok && writeOut(piece); });
    if (!ok) {
      writeErr("kovhasp: cannot write the output\n");
      return kCannotWrite;
    }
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
