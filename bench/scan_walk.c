/* scan_walk: the least a program can do with the licence manager's
 * answer: scan, walk every record once, print what the walk found, free.
 * The baseline of the tool's benchmark, run as a process as the tool is. */
#include <stdio.h>

#include "kovhasp.h"

int main(void) {
  FeatList *list = KovHASPscandev(0);
  unsigned long long fids = 0, bytes = 0;
  unsigned n = 0;
  if (list) {
    const FeatRecord *r = KovHASPrecords(list);
    for (n = 0; n < list->count; ++n) {
      fids += (unsigned long long)r[n].fid;
      bytes += (unsigned long long)(r[n].haspidLen + r[n].venLen + r[n].prnameLen);
    }
  }
  printf("%u %llu %llu\n", n, fids, bytes);
  KovHASPfreeFeatList(list);
  return list ? 0 : 1;
}
