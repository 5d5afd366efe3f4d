// The Winsock-shaped socket calls on POSIX.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net.h"

namespace kovhasp {
namespace net {

namespace {

// The Winsock number of an errno value.  A connect under way reports
// would-block, as a non-blocking Winsock connect does.
int winsockError(int e) {
  if (e == 0) return 0;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return kWouldBlock;
  if (e == EINTR) return kInterrupted;
  if (e == ECONNREFUSED) return kRefused;
  if (e == ECONNRESET) return kReset;
  if (e == EPIPE || e == ECONNABORTED) return kAborted;
  return kOtherError;
}

}  // namespace

// Nothing to start: POSIX sockets need no library set-up.
int SystemSockets::startup() { return 0; }
void SystemSockets::cleanup() {}

std::int64_t SystemSockets::nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Socket SystemSockets::open() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int SystemSockets::connect(Socket s, const sockaddr_in &addr) {
  return ::connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ? 0 : kError;
}

int SystemSockets::setNonBlocking(Socket s) {
  int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : kError;
}

// MSG_NOSIGNAL: a peer that has gone must give an error, not kill the host
// with SIGPIPE.
int SystemSockets::send(Socket s, const char *bytes, int n) {
  ssize_t r = ::send(s, bytes, static_cast<size_t>(n), MSG_NOSIGNAL);
  return r < 0 ? kError : static_cast<int>(r);
}

int SystemSockets::recv(Socket s, char *buf, int n) {
  ssize_t r = ::recv(s, buf, static_cast<size_t>(n), 0);
  return r < 0 ? kError : static_cast<int>(r);
}

// poll rather than select: a descriptor above FD_SETSIZE must not write
// past an fd_set.
int SystemSockets::wait(Socket s, bool forWrite, int seconds) {
  pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int r = ::poll(&p, 1, seconds * 1000);
  return r < 0 ? kError : r;
}

void SystemSockets::shutdownSend(Socket s) { ::shutdown(s, SHUT_WR); }
void SystemSockets::close(Socket s) { ::close(s); }

int SystemSockets::waitMs(Socket s, bool forWrite, int ms) {
  pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int r = ::poll(&p, 1, ms);
  return r < 0 ? kError : r;
}

int SystemSockets::waitConnected(Socket s, int ms) { return waitMs(s, true, ms); }

int SystemSockets::connectError(Socket s) {
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  return winsockError(error);
}

int SystemSockets::lastError() { return winsockError(errno); }

}  // namespace net
}  // namespace kovhasp
