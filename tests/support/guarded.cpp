#include "guarded.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
std::size_t pageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}
}  // namespace

GuardedText::GuardedText(const std::string &text, bool terminated) {
  const std::size_t page = pageSize();
  const std::size_t need = text.size() + (terminated ? 1 : 0);
  const std::size_t body = (need + page - 1) / page * page;
  regionSize_ = body + page;
#ifdef _WIN32
  region_ = VirtualAlloc(nullptr, regionSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old;
  if (!region_ || !VirtualProtect(static_cast<char *>(region_) + body, page, PAGE_NOACCESS, &old)) std::abort();
#else
  region_ = mmap(nullptr, regionSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region_ == MAP_FAILED || mprotect(static_cast<char *>(region_) + body, page, PROT_NONE) != 0) std::abort();
#endif
  text_ = static_cast<char *>(region_) + body - need;
  std::memcpy(text_, text.c_str(), need);
}

GuardedText::~GuardedText() {
#ifdef _WIN32
  VirtualFree(region_, 0, MEM_RELEASE);
#else
  munmap(region_, regionSize_);
#endif
}
