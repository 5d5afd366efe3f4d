#include "output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kovhasp::tool {

namespace {

#ifdef _WIN32

std::wstring wide(std::string_view s) {
  // MultiByteToWideChar fails for a length of 0, so empty text returns early; otherwise the first
  // call counts the UTF-16 units and the second fills them in.
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string lastError() { return "Windows error " + std::to_string(GetLastError()); }

// A console takes UTF-16 whatever its code page; anything else gets bytes.
bool write(std::FILE *f, std::string_view text) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    std::fflush(f);
    const std::wstring w = wide(text);
    DWORD written = 0;
    return w.empty() ||
           (WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) && written == w.size());
  }
  return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
}

#else

bool write(std::FILE *f, std::string_view text) {
  // Flushes each time, so an error that appears only when the buffer is written out reaches the
  // result.
  return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
}

#endif

}  // namespace

std::atomic<ErrorSink> errorSink{nullptr};

#ifdef _WIN32

std::string machineName() {
  wchar_t name[256];
  DWORD n = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n) || n == 0) return std::string();
  const int len = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(n), &s[0], len, nullptr, nullptr);
  return s;
}

#else

std::string machineName() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return std::string();
  name[sizeof name - 1] = '\0';
  return name;
}

#endif

bool writeOut(std::string_view text) { return write(stdout, text); }
bool writeErr(std::string_view text) {
  // Loads the pointer once, so a change to null between the test and the call does no harm. The
  // result speaks for standard error alone.
  if (const ErrorSink sink = errorSink.load()) sink(text);
  return write(stderr, text);
}

void copyErrorsTo(ErrorSink sink) { errorSink = sink; }

#ifdef _WIN32

// What the target is when it exists and is no regular file (a device, a
// pipe, a folder), so that it is left alone; "" otherwise.
std::string notRegular(const std::wstring &target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "a folder";
  // Devices (NUL, COM1, CON) and pipes open without touching them; files
  // that do not exist yet do not open.
  HANDLE h = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (type == FILE_TYPE_CHAR) return "a device";
  if (type == FILE_TYPE_PIPE) return "a pipe";
  return type == FILE_TYPE_DISK ? std::string() : "no regular file";
}

bool replaceFile(const std::string &path, std::string_view data, std::string *error) {
  const std::wstring target = wide(path);
  if (const std::string what = notRegular(target); !what.empty()) {
    *error = path + " is " + what + ", not a regular file; --output writes regular files only";
    return false;
  }
  // Beside the target, so the rename stays within one volume; the suffix
  // keeps it from a collector's "*.prom".
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot create a temporary file beside " + path + " (" + lastError() + ")";
    return false;
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    ok = WriteFile(h, data.data() + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  ok = ok && FlushFileBuffers(h);
  if (!ok) *error = "cannot write " + path + " (" + lastError() + ")";
  CloseHandle(h);
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = "cannot replace " + path + " (" + lastError() + ")";
    ok = false;
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

#else

// What the target is when it exists and is no regular file (a device, a
// FIFO, a socket, a directory), so that it is left alone; "" otherwise.  A
// symbolic link is judged by what it points to.
std::string notRegular(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a directory";
  return "no regular file";
}

bool replaceFile(const std::string &path, std::string_view data, std::string *error) {
  // Checked first, for root too: renaming over a device node would replace
  // the node with a file.
  if (const std::string what = notRegular(path); !what.empty()) {
    *error = path + " is " + what + ", not a regular file; --output writes regular files only";
    return false;
  }
  // Beside the target, so the rename stays within one file system; the
  // suffix keeps it from a collector's "*.prom".
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *error = "cannot create a temporary file beside " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  // mkstemp makes the file private; give it the mode a new file gets, so a
  // collector running as another user can read it.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  if (!ok) *error = "cannot write " + path + " (" + std::strerror(errno) + ")";
  if (close(fd) != 0 && ok) {
    *error = "cannot write " + path + " (" + std::strerror(errno) + ")";
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + " (" + std::strerror(errno) + ")";
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

#endif

}  // namespace kovhasp::tool
