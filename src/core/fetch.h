// The fetch: one HTTP/1.1 request over one loopback connection to the
// licence manager, read until the service closes, and what became of it,
// in the reading rule its caller states (ReadPolicy, core/scan_core.h).
// A template over the socket calls (src/net/net.h), so tests script every
// one of them.  Every path closes the socket it opened and pairs startup()
// with cleanup(); no partial answer is ever returned.  The answer's frame
// and records are read after it (core/scan_via.h).
#ifndef KOVHASP_CORE_FETCH_H
#define KOVHASP_CORE_FETCH_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "common/heap.h"
#include "common/inet_addr.h"
#include "core/scan_core.h"
#include "net/net.h"

namespace kovhasp {

constexpr char kRequest[] = "GET /_int_/tab_feat.html HTTP/1.1\r\n"
                            "Host: localhost\r\n"
                            "Connection: Close\r\n"
                            "\r\n";
constexpr int kRequestSize = sizeof kRequest - 1;
static_assert(kRequestSize == 73, "the request is 73 bytes");

constexpr std::uint16_t kServicePort = 1947;
constexpr int kWaitSeconds = 1;  // each counted wait
constexpr int kChunk = 512;      // the most an exact-growth read asks

namespace core {

// An answer: `size` bytes at `text`, then a zero byte.  The caller frees text.
// As a text it ends at its first zero byte, `length` bytes in: the fetch
// finds it in each chunk as the chunk arrives, so the parser need not read
// the whole page again to find it.
struct Page {
  char *text = nullptr;
  std::size_t size = 0;
  std::size_t length = 0;
};

namespace detail {

inline sockaddr_in serviceAddress() {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kServicePort);
  addr.sin_addr.s_addr = inetAddr("127.0.0.1");
  return addr;
}

// The outcome of a socket call that failed for good.
inline Outcome brokenBy(int error) { return error == net::kRefused ? Outcome::refused : Outcome::reset; }

template <class Sockets>
bool mayRetry(Sockets &net) {
  int e = net.lastError();
  return e == net::kWouldBlock || e == net::kInterrupted;
}

// The fetch's waits in its rule's model.  Counted: a blocking connect, then
// waits of kWaitSeconds, stallMs / 1000 of them in a row without progress,
// and no clock.  Timed: a connect that does not block, and waits bounded
// by stallMs of the clock without progress and by the deadline.
template <class Sockets>
class Patience {
 public:
  Patience(Sockets &net, const ReadPolicy &rule) : net_(net), rule_(rule) {
    const int perWait = kWaitSeconds * 1000;
    waitsInARow_ = rule.stallMs / perWait > 0 ? rule.stallMs / perWait : 1;
    if (timed()) {
      const std::int64_t start = net.nowMs();
      deadline_ = rule.deadlineMs > 0 ? start + rule.deadlineMs : 0;
      stallEnd_ = start + rule.stallMs;
    }
  }

  // Connects s to the service.  False with *why set (refused unless told
  // otherwise) when it did not.
  bool connect(net::Socket s, Outcome *why) {
    if (!timed()) return net_.connect(s, serviceAddress()) == 0 && net_.setNonBlocking(s) == 0;
    if (net_.setNonBlocking(s) != 0) return false;
    if (net_.connect(s, serviceAddress()) == 0) return true;
    int e = net_.lastError();
    if (e != net::kWouldBlock) {
      *why = e == net::kReset ? Outcome::reset : Outcome::refused;
      return false;
    }
    for (;;) {
      int left = waitLeft(why);
      if (left == 0) return false;
      int r = net_.waitConnected(s, left);
      if (r > 0) break;
      if (r < 0 && net_.lastError() != net::kInterrupted) return false;  // refused
    }
    e = net_.connectError(s);
    if (e != 0) *why = e == net::kReset ? Outcome::reset : Outcome::refused;
    return e == 0;
  }

  // A byte went or came: the waits without progress start again.
  void progress() {
    if (timed())
      stallEnd_ = net_.nowMs() + rule_.stallMs;
    else
      budget_ = waitsInARow_;
  }

  // Waits for s to become ready.  True when it is; false with *why set
  // (stalled, timeout, or reset when the wait failed) otherwise.
  bool wait(net::Socket s, bool forWrite, Outcome *why) {
    for (;;) {
      int r;
      if (timed()) {
        int left = waitLeft(why);
        if (left == 0) return false;
        r = net_.waitMs(s, forWrite, left);
      } else {
        if (budget_ == 0) {
          *why = Outcome::stalled;
          return false;
        }
        --budget_;
        r = net_.wait(s, forWrite, kWaitSeconds);
      }
      if (r > 0) return true;
      if (r < 0 && net_.lastError() != net::kInterrupted) {
        *why = Outcome::reset;
        return false;
      }
    }
  }

  // False, *why timeout, once the deadline has passed.
  bool inTime(Outcome *why) {
    if (!timed() || deadline_ == 0 || net_.nowMs() < deadline_) return true;
    *why = Outcome::timeout;
    return false;
  }

 private:
  bool timed() const { return rule_.waits == Waits::timed; }
  // What is left of the stall budget and of the deadline, the lesser, in
  // ms; 0 with *why set once either has passed.
  int waitLeft(Outcome *why) {
    const std::int64_t now = net_.nowMs();
    if (deadline_ != 0 && now >= deadline_) {
      *why = Outcome::timeout;
      return 0;
    }
    if (now >= stallEnd_) {
      *why = Outcome::stalled;
      return 0;
    }
    std::int64_t left = stallEnd_ - now;
    if (deadline_ != 0 && deadline_ - now < left) left = deadline_ - now;
    return static_cast<int>(left);
  }

  Sockets &net_;
  const ReadPolicy &rule_;
  int waitsInARow_ = 0, budget_ = 0;
  std::int64_t deadline_ = 0, stallEnd_ = 0;  // timed only; deadline 0: none
};

}  // namespace detail

// Fetches the answer as `rule` reads it.  Fills *page and gives listed (an
// answer, not yet read), or gives why there is none.  Reads at most
// rule.pageCap + 1 bytes (2 GiB - 1 at most), so a page that never ends costs
// the cap and no more.
template <class Sockets>
Outcome fetch(Sockets &net, const ReadPolicy &rule, Page *page) {
  // The parser, and the exports' int sizes, take texts below 2 GiB.
  const std::size_t cap = rule.pageCap < static_cast<std::size_t>(INT_MAX) - 1 ? rule.pageCap : INT_MAX - 1;
  const bool exact = rule.growth == Growth::exact;
  char staging[kChunk];  // exact growth reads here, then grows the buffer by what came
  std::size_t chunk = rule.chunk == 0 ? 1 : rule.chunk;
  if (exact && chunk > sizeof staging) chunk = sizeof staging;
  if (chunk > static_cast<std::size_t>(INT_MAX)) chunk = INT_MAX;
  detail::Patience<Sockets> patience(net, rule);
  if (net.startup() != 0) return Outcome::refused;
  Outcome why = Outcome::refused;
  char *buf = nullptr;
  std::size_t received = 0, room = 0;  // room: the buffer's bytes, its zero byte included
  std::size_t length = SIZE_MAX;       // where the first zero byte received lies, once one has

  net::Socket s = net.open();
  if (s == net::kNoSocket || !patience.connect(s, &why)) goto fail;

  why = Outcome::reset;
  patience.progress();
  for (int sent = 0; sent < kRequestSize;) {
    int n = net.send(s, kRequest + sent, kRequestSize - sent);
    if (n > 0) {
      sent += n;
      patience.progress();
    } else if (!detail::mayRetry(net) || !patience.wait(s, true, &why)) {
      goto fail;
    }
  }
  net.shutdownSend(s);

  patience.progress();
  for (;;) {
    char *into = staging;
    std::size_t space = chunk;
    if (!exact) {
      if (room == 0 || room - received - 1 < chunk / 2) {
        // Doubling keeps the copies linear; the last block holds one byte
        // past the cap, which is how the cap is seen to be passed.
        const std::size_t most = cap + 2;
        std::size_t want = room < chunk ? chunk + 1 : room > most / 2 ? most : room * 2;
        if (want > most) want = most;
        if (want > room) {
          void *grown = heapResize(buf, want);
          if (!grown) {
            why = Outcome::no_memory;
            goto fail;
          }
          buf = static_cast<char *>(grown);
          room = want;
        }
      }
      into = buf + received;
      if (space > room - received - 1) space = room - received - 1;
    }
    int n = net.recv(s, into, static_cast<int>(space));
    if (n < 0) {
      why = detail::brokenBy(net.lastError());
      if (!detail::mayRetry(net)) goto fail;
      why = Outcome::reset;
      if (!patience.wait(s, false, &why)) goto fail;
      continue;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > cap - received) {
      why = Outcome::too_large;
      goto fail;
    }
    if (exact) {
      // Grown to the bytes received plus one, after every read.
      void *grown = heapResize(buf, received + static_cast<std::size_t>(n) + 1);
      if (!grown) {
        why = Outcome::no_memory;
        goto fail;
      }
      buf = static_cast<char *>(grown);
      std::memcpy(buf + received, staging, static_cast<std::size_t>(n));
    }
    if (length == SIZE_MAX)
      if (const void *zero = std::memchr(buf + received, 0, static_cast<std::size_t>(n)))
        length = static_cast<std::size_t>(static_cast<const char *>(zero) - buf);
    received += static_cast<std::size_t>(n);
    if (!patience.inTime(&why)) goto fail;  // a drip keeps the stall budget, not the deadline
    patience.progress();
  }

  net.close(s);
  net.cleanup();
  if (received == 0) {
    heapFree(buf);
    return Outcome::closed;
  }
  buf[received] = '\0';
  page->text = buf;
  page->size = received;
  page->length = length < received ? length : received;
  return Outcome::listed;

fail:
  if (s != net::kNoSocket) net.close(s);
  net.cleanup();
  heapFree(buf);
  return why;
}

}  // namespace core
}  // namespace kovhasp

#endif
