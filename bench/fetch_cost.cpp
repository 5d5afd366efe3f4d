// fetch_cost [--quick]: times whole scans from 1 KB to 16 MB pages, and what
// the fetch's reading rule costs, against the licence manager emulator on a
// thread of this process.  Self-timing, so it also runs as a Windows program
// under Wine (Google Benchmark is not built for MinGW here); on Windows the
// scan is the product DLL's own export.
//
// For each page size it prints one JSON object a line:
//   {"case": NAME, "bytes": PAGE BYTES, "seconds": SECONDS PER SCAN}
// with NAME one of
//   scan           the library's scan: 512-byte reads, the buffer grown to
//                  exactly the bytes received after every read
//   read512_exact  the same rule in a plain blocking loop, then the parser
//   read512_double 512-byte reads, the buffer doubled when full
//   read64k_exact  64 KiB reads, grown exactly
//   read64k_double 64 KiB reads, doubled
//   tool_scan      the scan core as the kovhasp tool calls it: 64 KiB reads,
//                  doubling, every licence text kept
// Every scan's list is checked against the page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/net.h"  // winsock2.h first, then windows.h
#ifdef _WIN32
#include <windows.h>
#endif
#include "core/scan_core.h"
#include "page.h"
#include "scan/fetch.h"
#include "scan/scan.h"
#include "service.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Product {
  FeatList *(*scandev)(int);
  void (*freeList)(void *);
};

// The scan as a host reaches it: on Windows through the DLL's exports.
Product product() {
#ifdef _WIN32
  HMODULE dll = LoadLibraryA("Kovhasp-1_1_1.dll");
  if (!dll) {
    std::fprintf(stderr, "fetch_cost: cannot load Kovhasp-1_1_1.dll\n");
    std::exit(1);
  }
  Product p;
  p.scandev = reinterpret_cast<FeatList *(*)(int)>(reinterpret_cast<void *>(GetProcAddress(dll, "KovHASPscandev")));
  p.freeList = reinterpret_cast<void (*)(void *)>(reinterpret_cast<void *>(GetProcAddress(dll, "KovHASPfreeFeatList")));
  if (!p.scandev || !p.freeList) std::exit(1);
  return p;
#else
  return Product{KovHASPscandev, KovHASPfreeFeatList};
#endif
}

// The whole response over one connection, read `readSize` bytes at a time
// into a buffer grown to exactly what it holds, or doubled; blocking reads.
// Null on any failure.
char *fetchWith(std::size_t readSize, bool doubling) {
  kovhasp::net::SystemSockets net;
  if (net.startup() != 0) return nullptr;
  kovhasp::net::Socket s = net.open();
  char *buf = nullptr;
  std::size_t len = 0, cap = 0;
  bool ok = s != kovhasp::net::kNoSocket;
  if (ok) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kovhasp::kServicePort);
    addr.sin_addr.s_addr = kovhasp::inetAddr("127.0.0.1");
    ok = net.connect(s, addr) == 0 && net.send(s, kovhasp::kRequest, kovhasp::kRequestSize) == kovhasp::kRequestSize;
  }
  std::vector<char> chunk(readSize);
  if (ok) net.shutdownSend(s);
  while (ok) {
    const int n = net.recv(s, chunk.data(), static_cast<int>(readSize));
    if (n <= 0) {
      ok = n == 0 && len > 0;
      break;
    }
    const std::size_t need = len + static_cast<std::size_t>(n) + 1;
    if (need > cap) {
      cap = doubling ? std::max(need, 2 * cap) : need;
      char *grown = static_cast<char *>(std::realloc(buf, cap));
      if (!grown) {
        ok = false;
        break;
      }
      buf = grown;
    }
    std::memcpy(buf + len, chunk.data(), static_cast<std::size_t>(n));
    len += static_cast<std::size_t>(n);
  }
  if (s != kovhasp::net::kNoSocket) net.close(s);
  net.cleanup();
  if (!ok) {
    std::free(buf);
    return nullptr;
  }
  buf[len] = '\0';
  return buf;
}

// Seconds per call of `once` (which returns whether its result was right):
// the median of runs repeated for about `budget` seconds, at least three.
template <class Once>
double secondsPer(Once once, double budget) {
  std::vector<double> runs;
  const Clock::time_point start = Clock::now();
  do {
    const Clock::time_point t = Clock::now();
    if (!once()) {
      std::fprintf(stderr, "fetch_cost: wrong result\n");
      std::exit(1);
    }
    runs.push_back(std::chrono::duration<double>(Clock::now() - t).count());
  } while (runs.size() < 3 || std::chrono::duration<double>(Clock::now() - start).count() < budget);
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void report(const char *name, std::size_t bytes, double seconds) {
  std::printf("{\"case\": \"%s\", \"bytes\": %zu, \"seconds\": %.9g}\n", name, bytes, seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  requireIsolatedNetwork();
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const double budget = quick ? 0.05 : 0.5;
  const Product lib = product();
  struct Variant {
    const char *name;
    std::size_t readSize;
    bool doubling;
  };
  const Variant variants[] = {{"read512_exact", 512, false},
                              {"read512_double", 512, true},
                              {"read64k_exact", 65536, false},
                              {"read64k_double", 65536, true}};
  for (std::size_t bytes = 1024; bytes <= (std::size_t{16} << 20); bytes *= 4) {
    const bench::Page page = bench::makePageOfBytes(bytes);
    bench::Service service(page);
    report("scan", page.bytes(),
           secondsPer(
               [&] {
                 FeatList *list = lib.scandev(0);
                 const bool right = bench::listIsRight(list, page);
                 lib.freeList(list);
                 return right;
               },
               budget));
    report("tool_scan", page.bytes(),
           secondsPer(
               [&] {
                 kovhasp::core::ScanResult r = kovhasp::core::scan(kovhasp::core::ScanOptions());
                 return bench::listIsRight(r.list, page) && r.licences && r.licences->count == r.list->count;
               },
               budget));
    for (const Variant &v : variants) {
      report(v.name, page.bytes(),
             secondsPer(
                 [&] {
                   char *text = fetchWith(v.readSize, v.doubling);
                   if (!text) return false;
                   FeatList *list = kovhasp::parseFeatTable(text, 0);
                   std::free(text);
                   const bool right = bench::listIsRight(list, page);
                   std::free(list);
                   return right;
                 },
                 budget));
    }
  }
  return 0;
}
