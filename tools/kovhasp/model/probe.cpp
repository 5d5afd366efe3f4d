/*
 * Tests whether a TCP connect to port 1947 on the loopback address is accepted in time. The
 * Windows and POSIX versions take the same path: start a non-blocking connect, wait for its result
 * up to the limit, then close the socket. Non-blocking mode is what lets the caller's limit apply
 * instead of the system's own connect timeout.
 */
#include "model/probe.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kovhasp::tool {

namespace {

sockaddr_in licenceManager() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1947);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

#ifdef _WIN32

bool serviceListens(int timeoutMs) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  bool accepted = false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    u_long nonBlocking = 1;
    ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
    const sockaddr_in a = licenceManager();
    if (connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
      accepted = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      // Winsock reports a failed connect in the except set, so watching writability alone would
      // sit out the whole timeout on a refusal.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      // 2500 ms becomes 2 s and 500000 microseconds.
      timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
      accepted = select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable) &&
                 !FD_ISSET(s, &failed);
    }
    closesocket(s);
  }
  WSACleanup();
  return accepted;
}

#else

bool serviceListens(int timeoutMs) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  bool accepted = false;
  const sockaddr_in a = licenceManager();
  if (connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
    accepted = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    // A refused connect also wakes poll, so only a pending error of 0 means the connection was
    // accepted. Reaching the limit makes poll return 0.
    accepted = poll(&p, 1, timeoutMs) == 1 &&
               getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  close(s);
  return accepted;
}

#endif

}  // namespace kovhasp::tool
