/* A host as an MSVC toolchain builds it, with no C runtime at all: it links
 * only Kovhasp-1_1_1.lib and kernel32, and prints one line per feature of
 * every key and product: key, vendor, product, feature number, licence kind,
 * separated by tabs. */
#include "kovhasp.h"

typedef void *HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, unsigned long size, unsigned long *written,
                                              void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static HANDLE out;

static void put(const char *text) {
  unsigned long n = 0, written;
  while (text[n]) ++n;
  WriteFile(out, text, n, &written, 0);
}

static void putNumber(int value) {
  char digits[12];
  int at = sizeof digits - 1;
  unsigned v = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  digits[at] = 0;
  do {
    digits[--at] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) digits[--at] = '-';
  put(digits + at);
}

static const char *kindWord(int kind) {
  switch (kind) {
    case LIC_PERPETUAL: return "perpetual";
    case LIC_EXECUTION: return "executions";
    case LIC_PERIOD: return "period";
    default: return "other";
  }
}

void start(void) {
  FeatList *list;
  char **keys;
  int k, features = 0;

  out = GetStdHandle(STD_OUTPUT_HANDLE);
  list = KovHASPscandev(0);
  if (!list) {
    put("no feature\n");
    ExitProcess(1);
  }
  keys = KovHASPdevnames(list, 0, 0);
  for (k = 0; keys && keys[k]; ++k) {
    char **products = KovHASPprodnames(list, 0, keys[k], 0);
    int p;
    for (p = 0; products && products[p]; ++p) {
      FeatDesc descs[32];
      char ven[64];
      int n = KovHASPgetFeatdescs(list, 0, keys[k], products[p], ven, sizeof ven, descs, 32);
      int i;
      for (i = 0; i < n && i < 32; ++i) {
        put(keys[k]), put("\t"), put(ven), put("\t"), put(products[p]), put("\t");
        putNumber(descs[i].fid), put("\t"), put(kindWord(descs[i].lic.kind)), put("\n");
        ++features;
      }
    }
    KovHASPfreeSList(products);
  }
  KovHASPfreeSList(keys);
  KovHASPfreeFeatList(list);
  ExitProcess(features > 0 ? 0 : 1);
}
