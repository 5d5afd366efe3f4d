// Dotted IPv4 text as the platform's inet_addr reads it, without the
// platform's socket headers.
#ifndef KOVHASP_COMMON_INET_ADDR_H
#define KOVHASP_COMMON_INET_ADDR_H

#include <cstdint>

namespace kovhasp {

// IPv4 address of dotted text in network order (first octet first in
// memory); 0xFFFFFFFF (INADDR_NONE) when the text is no address.
std::uint32_t inetAddr(const char *text);

}  // namespace kovhasp

#endif
