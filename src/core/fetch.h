// The fetch: one HTTP/1.1 request over one loopback connection to the
// licence manager, read until the service closes, and what became of it.
// Templates over the socket calls (src/net/net.h), so tests script every
// one of them.  Two reading rules:
//   - fetchExact, the exports' own: 512-byte reads, the buffer grown to the
//     bytes received plus one after every read, ten 1 s waits in a row
//     without progress;
//   - fetchBlocks, the tool's: 64 KiB reads, geometric growth, a time
//     budget without progress, an overall deadline and a size cap.
// Every path closes the socket it opened and pairs startup() with
// cleanup(); no partial answer is ever returned.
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
constexpr int kWaitBudget = 10;  // waits in a row without progress before giving up
constexpr int kWaitSeconds = 1;
constexpr int kChunk = 512;
constexpr std::size_t kBlock = std::size_t{64} << 10;  // the tool's reads

namespace core {

// An answer: `size` bytes at `text`, then a zero byte.  The caller frees text.
struct Page {
  char *text = nullptr;
  std::size_t size = 0;
};

// The limits of the tool's reading rule.
struct FetchLimits {
  std::size_t cap = kDefaultPageCap;  // most bytes of answer
  int stallMs = kDefaultStallMs;      // most time without progress
  int deadlineMs = 0;                 // the whole fetch's limit; 0: none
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

// Waits for the socket to become ready, spending the budget.  True when
// ready; false when the budget is spent (*why: stalled) or the wait failed
// (*why: reset).
template <class Sockets>
bool waitReady(Sockets &net, net::Socket s, bool forWrite, int *budget, Outcome *why) {
  for (;;) {
    if (*budget == 0) {
      *why = Outcome::stalled;
      return false;
    }
    --*budget;
    int r = net.wait(s, forWrite, kWaitSeconds);
    if (r > 0) return true;
    if (r < 0 && net.lastError() != net::kInterrupted) {
      *why = Outcome::reset;
      return false;
    }
  }
}

template <class Sockets>
bool mayRetry(Sockets &net) {
  int e = net.lastError();
  return e == net::kWouldBlock || e == net::kInterrupted;
}

// The time the tool's fetch may still wait: the lesser of what is left of
// the stall budget and of the deadline, in ms.  0 and *why set when either
// has passed.
struct Clock {
  std::int64_t deadline;  // 0: none
  std::int64_t stallEnd;
  int waitLeft(std::int64_t now, Outcome *why) const {
    if (deadline != 0 && now >= deadline) {
      *why = Outcome::timeout;
      return 0;
    }
    if (now >= stallEnd) {
      *why = Outcome::stalled;
      return 0;
    }
    std::int64_t left = stallEnd - now;
    if (deadline != 0 && deadline - now < left) left = deadline - now;
    return static_cast<int>(left);
  }
};

// Waits until the socket is ready in the tool's rule.  True when ready;
// false with *why set otherwise.
template <class Sockets>
bool waitWithin(Sockets &net, net::Socket s, bool forWrite, const Clock &clock, Outcome *why) {
  for (;;) {
    int left = clock.waitLeft(net.nowMs(), why);
    if (left == 0) return false;
    int r = net.waitMs(s, forWrite, left);
    if (r > 0) return true;
    if (r < 0 && net.lastError() != net::kInterrupted) {
      *why = Outcome::reset;
      return false;
    }
  }
}

}  // namespace detail

// The exports' reading rule.  Fills *page and gives listed (an answer, not
// yet read), or gives why there is none.
template <class Sockets>
Outcome fetchExact(Sockets &net, Page *page) {
  if (net.startup() != 0) return Outcome::refused;
  Outcome why = Outcome::refused;
  char *buf = nullptr;
  int received = 0;
  int budget;
  char chunk[kChunk];

  net::Socket s = net.open();
  if (s == net::kNoSocket) goto fail;
  if (net.connect(s, detail::serviceAddress()) != 0) goto fail;  // nothing accepted it
  if (net.setNonBlocking(s) != 0) goto fail;

  why = Outcome::reset;
  budget = kWaitBudget;
  for (int sent = 0; sent < kRequestSize;) {
    int n = net.send(s, kRequest + sent, kRequestSize - sent);
    if (n > 0) {
      sent += n;
      budget = kWaitBudget;
    } else if (!detail::mayRetry(net) || !detail::waitReady(net, s, true, &budget, &why)) {
      goto fail;
    }
  }
  net.shutdownSend(s);

  for (;;) {
    budget = kWaitBudget;
    int n;
    while ((n = net.recv(s, chunk, kChunk)) < 0) {
      why = Outcome::reset;
      if (!detail::mayRetry(net) || !detail::waitReady(net, s, false, &budget, &why)) goto fail;
    }
    if (n == 0) break;
    if (n > INT_MAX - 1 - received) {  // the size must fit the exports' int
      why = Outcome::too_large;
      goto fail;
    }
    void *grown = heapResize(buf, static_cast<std::size_t>(received) + static_cast<std::size_t>(n) + 1);
    if (!grown) {
      why = Outcome::no_memory;
      goto fail;
    }
    buf = static_cast<char *>(grown);
    std::memcpy(buf + received, chunk, static_cast<std::size_t>(n));
    received += n;
  }

  net.close(s);
  net.cleanup();
  if (received == 0) return Outcome::closed;
  buf[received] = '\0';
  page->text = buf;
  page->size = static_cast<std::size_t>(received);
  return Outcome::listed;

fail:
  if (s != net::kNoSocket) net.close(s);
  net.cleanup();
  heapFree(buf);
  return why;
}

// The tool's reading rule.  Fills *page and gives listed (an answer, not
// yet read), or gives why there is none.  Reads at most cap + 1 bytes, so a
// page that never ends costs the cap and no more.
template <class Sockets>
Outcome fetchBlocks(Sockets &net, const FetchLimits &limits, Page *page) {
  // The parser reads texts below 2 GiB.
  const std::size_t cap = limits.cap < static_cast<std::size_t>(INT_MAX) - 1 ? limits.cap : INT_MAX - 1;
  const std::int64_t start = net.nowMs();
  detail::Clock clock{limits.deadlineMs > 0 ? start + limits.deadlineMs : 0, start + limits.stallMs};
  if (net.startup() != 0) return Outcome::refused;
  Outcome why = Outcome::refused;
  char *buf = nullptr;
  std::size_t received = 0, room = 0;  // room: the buffer's bytes, its zero byte included

  net::Socket s = net.open();
  if (s == net::kNoSocket) goto fail;
  if (net.setNonBlocking(s) != 0) goto fail;
  if (net.connect(s, detail::serviceAddress()) != 0) {
    int e = net.lastError();
    if (e != net::kWouldBlock) {
      why = e == net::kReset ? Outcome::reset : Outcome::refused;
      goto fail;
    }
    for (;;) {
      int left = clock.waitLeft(net.nowMs(), &why);
      if (left == 0) goto fail;
      int r = net.waitConnected(s, left);
      if (r > 0) break;
      if (r < 0 && net.lastError() != net::kInterrupted) goto fail;  // refused
    }
    e = net.connectError(s);
    if (e != 0) {
      why = e == net::kReset ? Outcome::reset : Outcome::refused;
      goto fail;
    }
  }

  why = Outcome::reset;
  clock.stallEnd = net.nowMs() + limits.stallMs;
  for (int sent = 0; sent < kRequestSize;) {
    int n = net.send(s, kRequest + sent, kRequestSize - sent);
    if (n > 0) {
      sent += n;
      clock.stallEnd = net.nowMs() + limits.stallMs;
    } else if (!detail::mayRetry(net) || !detail::waitWithin(net, s, true, clock, &why)) {
      goto fail;
    }
  }
  net.shutdownSend(s);

  clock.stallEnd = net.nowMs() + limits.stallMs;
  for (;;) {
    if (room == 0 || room - received - 1 < kBlock / 2) {
      // Doubling keeps the copies linear; the last block holds one byte
      // past the cap, which is how the cap is seen to be passed.
      const std::size_t most = cap + 2;
      std::size_t want = room < kBlock ? kBlock + 1 : room > most / 2 ? most : room * 2;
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
    std::size_t space = room - received - 1;
    if (space > kBlock) space = kBlock;
    int n = net.recv(s, buf + received, static_cast<int>(space));
    if (n < 0) {
      if (!detail::mayRetry(net)) {
        why = detail::brokenBy(net.lastError());
        goto fail;
      }
      if (!detail::waitWithin(net, s, false, clock, &why)) goto fail;
      continue;
    }
    if (n == 0) break;
    received += static_cast<std::size_t>(n);
    if (received > cap) {
      why = Outcome::too_large;
      goto fail;
    }
    const std::int64_t now = net.nowMs();
    if (clock.deadline != 0 && now >= clock.deadline) {  // a drip keeps the stall budget, not this
      why = Outcome::timeout;
      goto fail;
    }
    clock.stallEnd = now + limits.stallMs;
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
