// The socket calls the fetch makes, in the shape of Windows Sockets 2.
//
// On Windows they are Winsock itself.  Elsewhere a small POSIX-backed layer
// gives them the behaviour the fetch expects: errors are read back with
// WSAGetLastError(), and would-block and interrupted calls report
// kWouldBlock and kInterrupted.  Tests drive the fetch through a scripted
// class with the same members instead.
#ifndef KOVHASP_NET_NET_H
#define KOVHASP_NET_NET_H

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

namespace kovhasp {
namespace net {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kWouldBlock = WSAEWOULDBLOCK;
constexpr int kInterrupted = WSAEINTR;
constexpr int kRefused = WSAECONNREFUSED;
constexpr int kReset = WSAECONNRESET;
constexpr int kAborted = WSAECONNABORTED;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kWouldBlock = 10035;   // WSAEWOULDBLOCK
constexpr int kInterrupted = 10004;  // WSAEINTR
constexpr int kRefused = 10061;      // WSAECONNREFUSED
constexpr int kReset = 10054;        // WSAECONNRESET
constexpr int kAborted = 10053;      // WSAECONNABORTED: EPIPE, ECONNABORTED
constexpr int kOtherError = 10050;   // WSAENETDOWN: anything else
#endif
constexpr int kError = -1;  // SOCKET_ERROR

// The platform's sockets.  Every call returns what its Winsock namesake
// returns; after a failure, lastError() tells why.
struct SystemSockets {
  int startup();                                   // WSAStartup(2.2): 0 on success
  void cleanup();                                  // WSACleanup
  Socket open();                                   // socket(AF_INET, SOCK_STREAM, 0)
  int connect(Socket s, const sockaddr_in &addr);  // 0 or kError
  int setNonBlocking(Socket s);                    // ioctlsocket(FIONBIO, 1): 0 or kError
  int send(Socket s, const char *bytes, int n);    // bytes sent or kError
  int recv(Socket s, char *buf, int n);            // bytes, 0 at end, or kError
  int wait(Socket s, bool forWrite, int seconds);  // select: >0 ready, 0 time-out, kError
  void shutdownSend(Socket s);                     // shutdown(SD_SEND)
  void close(Socket s);                            // closesocket
  int lastError();                                 // WSAGetLastError

  // The tool's fetch also waits in milliseconds, connects without blocking
  // and keeps time.
  int waitMs(Socket s, bool forWrite, int ms);  // as wait
  int waitConnected(Socket s, int ms);          // >0 the connect ended (either way), 0 time-out, kError
  int connectError(Socket s);                   // SO_ERROR after it ended: 0 or the error
  std::int64_t nowMs();                         // a steady clock: ms from an arbitrary start
};

#ifdef _WIN32
inline int SystemSockets::startup() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data);
}
inline void SystemSockets::cleanup() { ::WSACleanup(); }
// The performance counter, not std::chrono: its clock lives in libstdc++,
// and linking it brings the exception runtime into the DLL.
inline std::int64_t SystemSockets::nowMs() {
  LARGE_INTEGER count, frequency;
  ::QueryPerformanceCounter(&count);
  ::QueryPerformanceFrequency(&frequency);
  // In floating point: no 64-bit division routine in a 32-bit module, and
  // exact to far below a millisecond for years of uptime.
  return static_cast<std::int64_t>(static_cast<double>(count.QuadPart) * 1000.0 /
                                   static_cast<double>(frequency.QuadPart));
}
inline Socket SystemSockets::open() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline int SystemSockets::connect(Socket s, const sockaddr_in &addr) {
  return ::connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
}
inline int SystemSockets::setNonBlocking(Socket s) {
  u_long on = 1;
  return ::ioctlsocket(s, static_cast<long>(FIONBIO), &on);
}
inline int SystemSockets::send(Socket s, const char *bytes, int n) { return ::send(s, bytes, n, 0); }
inline int SystemSockets::recv(Socket s, char *buf, int n) { return ::recv(s, buf, n, 0); }
inline int SystemSockets::wait(Socket s, bool forWrite, int seconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{seconds, 0};
  return ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
}
inline void SystemSockets::shutdownSend(Socket s) { ::shutdown(s, SD_SEND); }
inline void SystemSockets::close(Socket s) { ::closesocket(s); }
inline int SystemSockets::lastError() { return ::WSAGetLastError(); }
inline int SystemSockets::waitMs(Socket s, bool forWrite, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
}
// A failed connect shows in the exception set, not the write set.
inline int SystemSockets::waitConnected(Socket s, int ms) {
  fd_set done, failed;
  FD_ZERO(&done);
  FD_ZERO(&failed);
  FD_SET(s, &done);
  FD_SET(s, &failed);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return ::select(0, nullptr, &done, &failed, &tv);
}
inline int SystemSockets::connectError(Socket s) {
  int error = 0;
  int len = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &len) != 0) return ::WSAGetLastError();
  return error;
}
#endif

}  // namespace net
}  // namespace kovhasp

#endif
