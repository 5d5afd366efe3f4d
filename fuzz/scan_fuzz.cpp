// The scan core's entry: the input is what the peer sends, in reads whose
// sizes the first byte picks, through both reading rules and with one
// chosen allocation refused.  Whatever arrives, the outcome and the blocks
// agree: a list and its texts only when listed (the exports' rule keeps the
// list of any answer), one text per record, each inside the received bytes,
// and the exports' rule gives the records the plain parser gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "common/heap.h"
#include "core/scan_via.h"
#include "scan/scan.h"
#include "test_heap.h"

namespace {

namespace net = kovhasp::net;
using kovhasp::core::Outcome;

// A peer that sends `bytes` in reads of at most `step`, then closes.
struct StreamSockets {
  const std::uint8_t *bytes;
  std::size_t size, at = 0, step;
  std::int64_t now = 0;
  int error = 0;

  int startup() { return 0; }
  void cleanup() {}
  net::Socket open() { return 3; }
  int setNonBlocking(net::Socket) { return 0; }
  int connect(net::Socket, const sockaddr_in &) { return 0; }
  int waitConnected(net::Socket, int) { return 1; }
  int connectError(net::Socket) { return 0; }
  int send(net::Socket, const char *, int n) { return n; }
  void shutdownSend(net::Socket) {}
  void close(net::Socket) {}
  int lastError() { return error; }
  std::int64_t nowMs() { return now += 1; }
  int wait(net::Socket, bool, int) { return 1; }
  int waitMs(net::Socket, bool, int) { return 1; }
  int recv(net::Socket, char *buf, int n) {
    std::size_t k = std::min({size - at, step, static_cast<std::size_t>(n)});
    std::memcpy(buf, bytes + at, k);
    at += k;
    return static_cast<int>(k);
  }
};

bool inside(std::string_view text, const std::uint8_t *data, std::size_t size) {
  if (text.empty()) return true;
  // Texts are copies: look for them among the bytes sent.
  return std::search(data, data + size, text.begin(), text.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != data + size;
}

void checkResult(const kovhasp::core::ScanResult &r, bool dll, const std::uint8_t *data, std::size_t size) {
  const bool listed = r.outcome == Outcome::listed;
  if (!dll) FUZZ_CHECK((r.list != nullptr) == listed);
  FUZZ_CHECK(r.licences == nullptr || r.list != nullptr);
  if (listed) FUZZ_CHECK(r.httpStatus == 200 && r.list->count > 0);
  if (r.licences) {
    FUZZ_CHECK(r.licences->count == r.list->count);
    for (std::uint32_t i = 0; i < r.licences->count; ++i) FUZZ_CHECK(inside(r.licence(i), data, size));
    FUZZ_CHECK(!r.hasLicence(r.licences->count));
  }
  FUZZ_CHECK(r.pageBytes <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16 * 37;
  const long refuseAt = data[0] / 16;
  ++data;
  --size;
  for (int dll = 0; dll < 2; ++dll) {
    for (long refuse : {-1L, refuseAt}) {
      StreamSockets peer{data, size, 0, step};
      kovhasp::core::ScanOptions o;
      o.pageCap = 4096;  // small, so the cap is reached too
      if (dll) {
        o = kovhasp::core::exportsScan(false);
        o.licenceTexts = true;
      }
      testheap::refuse(refuse);
      {
        kovhasp::core::ScanResult r = kovhasp::core::scanVia(peer, o);
        testheap::refuse(-1);
        checkResult(r, dll != 0, data, size);
        if (refuse < 0 && !dll && size > o.pageCap) FUZZ_CHECK(r.outcome == Outcome::too_large);
        if (refuse < 0 && dll && size > 0) {
          // The exports' rule: the plain parser's records.
          std::string text(reinterpret_cast<const char *>(data), size);
          FeatList *plain = kovhasp::parseFeatTable(&text[0], 0);
          FUZZ_CHECK((plain == nullptr) == (r.list == nullptr));
          if (plain) FUZZ_CHECK(plain->count == r.list->count);
          kovhasp::heapFree(plain);
        }
        if (refuse < 0 && size == 0) FUZZ_CHECK(r.outcome == Outcome::closed);
      }
      FUZZ_CHECK(testheap::live() == 0);
    }
  }
  return 0;
}
