// Whether the test runs under Wine, which reports a connection reset by
// the peer to recv as an orderly close (0, not WSAECONNRESET) whenever the
// reset comes after the bytes it has taken in.
#ifndef KOVHASP_TESTS_UNDER_WINE_H
#define KOVHASP_TESTS_UNDER_WINE_H

#ifdef _WIN32
#include <windows.h>
#endif

inline bool underWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

#endif
