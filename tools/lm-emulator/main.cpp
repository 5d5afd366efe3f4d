// kovhasp-lm-emulator: serves a feature table page on 127.0.0.1:1947 as the
// licence manager's web interface would, for demos, benchmarks and tests of
// whole host programs.  Run it in a private network namespace (tests/isolate
// does) unless no licence manager runs on the machine.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

#include "fake_lm.h"

namespace {

const char kUsage[] = "usage: kovhasp-lm-emulator [OPTION...] [PAGE]\n"
                      "Serves PAGE, a whole HTTP response (status line, headers, blank line,\n"
                      "feature table), on 127.0.0.1:1947 to every connection, as the licence\n"
                      "manager's web interface would.  Default PAGE: feature-table.http beside\n"
                      "this program, or the sample page of the tree it was built from.\n"
                      "\n"
                      "  --piece N        send N bytes at a time (default, or 0: the page at once)\n"
                      "  --pause MS       pause MS milliseconds before every piece after the first\n"
                      "  --close          close each connection without sending a byte\n"
                      "  --stall MS       send the first piece, go quiet for MS ms, then close\n"
                      "  --reset          send the first piece, then reset the connection\n"
                      "  --deaf MS        never read or send; hold each connection MS ms\n"
                      "  --endless        send the page, then spaces without end until the client goes\n"
                      "  --parallel       answer each connection at once, on a thread of its own\n"
                      "  --connections N  serve N connections, then exit (default, or 0: until stopped)\n"
                      "  --ready FILE     create FILE once listening\n"
                      "  --help           print this and exit\n";

[[noreturn]] void usage(const char *why, const char *what) {
  std::fprintf(stderr, "kovhasp-lm-emulator: %s%s\n%s", why, what, kUsage);
  std::exit(2);
}

int number(const char *option, const char *text) {
  if (!text) usage("missing value for ", option);
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (errno || end == text || *end || n < 0 || n > 1000000000) usage("not a count: ", text);
  return static_cast<int>(n);
}

bool readable(const std::string &path) { return std::ifstream(path, std::ios::binary).good(); }

// The sample page beside the program (as the Windows zip ships it), else
// the one of the source tree it was built from.
std::string defaultPage(const char *argv0) {
  std::string here = argv0 ? argv0 : "";
  const std::size_t slash = here.find_last_of("/\\");
  here = slash == std::string::npos ? std::string() : here.substr(0, slash + 1);
  const std::string beside = here + "feature-table.http";
  return readable(beside) ? beside : KOVHASP_SAMPLE_PAGE;
}

}  // namespace

int main(int argc, char **argv) {
  FakeService service;
  service.isolated = false;
  service.connections = 0;
  std::string page = defaultPage(argc > 0 ? argv[0] : nullptr), ready;
  bool pageGiven = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--piece")) {
      service.piece = static_cast<std::size_t>(number(a, next)), ++i;
    } else if (!std::strcmp(a, "--pause")) {
      service.pauseMs = number(a, next), ++i;
    } else if (!std::strcmp(a, "--close")) {
      service.mode = FakeService::kSilent;
    } else if (!std::strcmp(a, "--stall")) {
      service.mode = FakeService::kStall, service.stallMs = number(a, next), ++i;
    } else if (!std::strcmp(a, "--reset")) {
      service.mode = FakeService::kReset;
    } else if (!std::strcmp(a, "--deaf")) {
      service.mode = FakeService::kDeaf, service.stallMs = number(a, next), ++i;
    } else if (!std::strcmp(a, "--endless")) {
      service.mode = FakeService::kEndless;
    } else if (!std::strcmp(a, "--parallel")) {
      service.parallel = true;
    } else if (!std::strcmp(a, "--connections")) {
      service.connections = number(a, next), ++i;
    } else if (!std::strcmp(a, "--ready")) {
      if (!next) usage("missing value for ", a);
      ready = next, ++i;
    } else if (a[0] == '-' && a[1]) {
      usage("unknown option ", a);
    } else if (pageGiven) {
      usage("one page only; a second: ", a);
    } else {
      page = a;
      pageGiven = true;
    }
  }
  if (!readable(page)) {
    std::fprintf(stderr, "kovhasp-lm-emulator: cannot read %s\n", page.c_str());
    return 1;
  }
  service.response = readFile(page);

#ifndef _WIN32
  // Stopped by a signal: the service thread must not take it.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
#endif
  const bool unbounded = service.connections == 0;
  FakeLicenceManager lm(service);
  if (lm.error()) {
    std::fprintf(stderr,
                 "kovhasp-lm-emulator: cannot listen on 127.0.0.1:1947 (%s failed); "
                 "is a licence manager running?\n",
                 lm.error());
    return 1;
  }
  if (!ready.empty()) {
    if (std::FILE *f = std::fopen(ready.c_str(), "w")) std::fclose(f);
  }
  if (unbounded) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    int sig = 0;
    sigwait(&stops, &sig);
#endif
    return 0;
  }
  return lm.connected() ? 0 : 1;
}
