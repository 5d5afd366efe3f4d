#include "hash.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include "output.h"
#include "serve/auth.h"

namespace kovhasp::tool {

namespace {

constexpr std::size_t kLongest = 4096;  // bytes of a password, at most (bcrypt reads 72)

#ifdef _WIN32

std::string utf8(const std::wstring &w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

using Terminal = HANDLE;

// Whether standard input is a console; *in its handle.
bool onTerminal(Terminal *in) {
  *in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return *in != INVALID_HANDLE_VALUE && *in && GetConsoleMode(*in, &mode);
}

// One line typed at the console, its echo off; false at its end.
bool typed(HANDLE in, const char *prompt, std::string *out) {
  // The echo off before the prompt, so that nothing typed after it shows.
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  writeErr(prompt);
  std::wstring line;
  bool ended = false;
  while (line.size() < kLongest) {
    wchar_t c[64];
    DWORD n = 0;
    if (!ReadConsoleW(in, c, 64, &n, nullptr) || n == 0) {
      ended = true;
      break;
    }
    line.append(c, n);
    if (line.find(L'\n') != std::wstring::npos || line.find(L'\r') != std::wstring::npos) break;
  }
  SetConsoleMode(in, mode);
  writeErr("\n");
  line = line.substr(0, line.find_first_of(L"\r\n"));
  *out = utf8(line);
  return !ended || !line.empty();
}

#else

using Terminal = int;

// Whether standard input is a terminal; *in its descriptor.
bool onTerminal(Terminal *in) {
  *in = 0;
  return isatty(0) != 0;
}

// One line typed at the terminal, its echo off; false at its end.
bool typed(int fd, const char *prompt, std::string *out) {
  // The echo off before the prompt, so that nothing typed after it shows.
  termios before{};
  const bool quiet = tcgetattr(fd, &before) == 0;
  if (quiet) {
    termios t = before;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &t);
  }
  writeErr(prompt);
  out->clear();
  bool ended = false;
  for (;;) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) {
      ended = true;
      break;
    }
    if (c == '\n' || c == '\r') break;
    if (out->size() < kLongest) out->push_back(c);
  }
  if (quiet) tcsetattr(fd, TCSAFLUSH, &before);
  return !ended || !out->empty();
}

#endif

// The first line of standard input, without its line end.
bool piped(std::string *out) {
  out->clear();
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
    if (out->size() > kLongest) return false;
    out->push_back(static_cast<char>(c));
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return c == '\n' || !out->empty();
}

}  // namespace

int hashCommand(const Options &o) {
  std::string password;
  Terminal in;
  if (onTerminal(&in)) {
    std::string again;
    if (!typed(in, "Password: ", &password) || !typed(in, "Again: ", &again)) {
      writeErr("kovhasp: no password read\n");
      return 1;
    }
    if (password != again) {
      writeErr("kovhasp: the two passwords differ; nothing written\n");
      return 1;
    }
  } else if (!piped(&password)) {
    writeErr("kovhasp: no password on standard input (one line, at most 4096 bytes)\n");
    return 1;
  }
  if (password.empty()) {
    writeErr("kovhasp: an empty password; give one\n");
    return 1;
  }
  if (password.find('\0') != std::string::npos) {
    writeErr("kovhasp: a password with a zero byte in it cannot be checked; give another\n");
    return 1;
  }
  const std::string hash = web::hashPassword(password, o.hashCost);
  if (hash.empty()) {
    writeErr("kovhasp: bcrypt could not make the hash\n");
    return 6;
  }
  return writeOut(hash + "\n") ? 0 : 6;
}

}  // namespace kovhasp::tool
