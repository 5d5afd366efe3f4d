/* Scans through the C interface and prints the number of keys. */
#include <kovhasp.h>
#include <stdio.h>

int main(void) {
  FeatList *list = KovHASPscandev(0);
  int keys = KovHASPdevcount(list, 0);
  printf("host_c: %d keys\n", keys);
  KovHASPfreeFeatList(list);
  return list ? 0 : 1;
}
