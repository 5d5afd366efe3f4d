/* report_walk RUNS: the least a C host does with the scan module: scan,
 * walk every record of the report once (its numbers and its texts' bytes),
 * free; the best of RUNS such rounds in this process, printed as "records
 * seconds".  The baseline of the bindings' listings. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kovscan.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 1, i;
  double best = 1e30;
  unsigned n = 0;
  for (i = 0; i < runs; ++i) {
    kovscan_options o = {0};
    kovscan_report *r = NULL;
    unsigned long long sum = 0;
    unsigned k;
    double t0 = now(), t;
    o.size = sizeof o;
    if (kovscan_scan(&o, &r) != KOVSCAN_LISTED) {
      kovscan_free(r);
      return 1;
    }
    for (k = 0; k < r->count; ++k) {
      const kovscan_feature *f = kovscan_record(r, k);
      sum += (unsigned long long)f->feature + f->key_len + f->vendor_len + f->product_len + f->licence.text_len +
             (unsigned char)r->texts[f->key_at] + (unsigned)f->licence.kind;
    }
    n = r->count;
    kovscan_free(r);
    t = now() - t0;
    if (t < best) best = t;
    if (sum == 0) return 2; /* every record was read */
  }
  printf("%u %.9f\n", n, best);
  return 0;
}
