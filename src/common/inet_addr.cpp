// inetAddr: the platform's inet_addr, so that every form it accepts (octal,
// hexadecimal, fewer than four parts) reads as the host's own tools read it.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include "inet_addr.h"

namespace kovhasp {

std::uint32_t inetAddr(const char *text) { return ::inet_addr(text); }

}  // namespace kovhasp
