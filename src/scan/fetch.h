// The fetch: one HTTP/1.1 request over one loopback connection to the
// licence manager, read until the service closes.  A template over the
// socket calls so tests can script every one of them.
#ifndef KOVHASP_SCAN_FETCH_H
#define KOVHASP_SCAN_FETCH_H

#include <climits>
#include <cstring>

#include "common/heap.h"
#include "common/inet_addr.h"
#include "net/net.h"

namespace kovhasp {

constexpr char kRequest[] =
    "GET /_int_/tab_feat.html HTTP/1.1\r\n"
    "Host: localhost\r\n"
    "Connection: Close\r\n"
    "\r\n";
constexpr int kRequestSize = sizeof kRequest - 1;
static_assert(kRequestSize == 73, "the request is 73 bytes");

constexpr std::uint16_t kServicePort = 1947;
constexpr int kWaitBudget = 10;  // waits in a row without progress before giving up
constexpr int kWaitSeconds = 1;
constexpr int kChunk = 512;

namespace detail {

// Waits for the socket to become ready, spending the budget.  True when
// ready; false when the budget is spent or the wait failed.
template <class Sockets>
bool waitReady(Sockets &net, net::Socket s, bool forWrite, int *budget) {
  for (;;) {
    if (*budget == 0) return false;
    --*budget;
    int r = net.wait(s, forWrite, kWaitSeconds);
    if (r > 0) return true;
    if (r < 0 && net.lastError() != net::kInterrupted) return false;
  }
}

template <class Sockets>
bool mayRetry(Sockets &net) {
  int e = net.lastError();
  return e == net::kWouldBlock || e == net::kInterrupted;
}

}  // namespace detail

// The whole response, zero-terminated, in a heap block the caller frees, or
// null.  Every path closes the socket it opened and pairs startup() with
// cleanup(); no partial response is ever returned.
template <class Sockets>
char *fetchVia(Sockets &net, int *sizeOut) {
  if (net.startup() != 0) return nullptr;
  char *buf = nullptr;
  int received = 0;
  int budget;
  char chunk[kChunk];

  net::Socket s = net.open();
  if (s == net::kNoSocket) goto fail;
  {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kServicePort);
    addr.sin_addr.s_addr = inetAddr("127.0.0.1");
    if (net.connect(s, addr) != 0) goto fail;
  }
  if (net.setNonBlocking(s) != 0) goto fail;

  budget = kWaitBudget;
  for (int sent = 0; sent < kRequestSize;) {
    int n = net.send(s, kRequest + sent, kRequestSize - sent);
    if (n > 0) {
      sent += n;
      budget = kWaitBudget;
    } else if (!detail::mayRetry(net) || !detail::waitReady(net, s, true, &budget)) {
      goto fail;
    }
  }
  net.shutdownSend(s);

  for (;;) {
    budget = kWaitBudget;
    int n;
    while ((n = net.recv(s, chunk, kChunk)) < 0) {
      if (!detail::mayRetry(net) || !detail::waitReady(net, s, false, &budget)) goto fail;
    }
    if (n == 0) break;
    if (n > INT_MAX - 1 - received) goto fail;  // the size must fit *sizeOut
    void *grown = heapResize(buf, static_cast<std::size_t>(received) + static_cast<std::size_t>(n) + 1);
    if (!grown) goto fail;
    buf = static_cast<char *>(grown);
    std::memcpy(buf + received, chunk, static_cast<std::size_t>(n));
    received += n;
  }

  net.close(s);
  net.cleanup();
  if (received == 0) return nullptr;
  buf[received] = '\0';
  if (sizeOut) *sizeOut = received + 1;
  return buf;

fail:
  if (s != net::kNoSocket) net.close(s);
  net.cleanup();
  heapFree(buf);
  return nullptr;
}

}  // namespace kovhasp

#endif
