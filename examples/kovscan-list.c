/* kovscan-list [SECONDS]: one scan of the licence manager through the scan
 * module, within SECONDS (5 by default), its features printed one a line,
 * tab-separated, in the order `kovhasp features` shows them: keys as the
 * page first names them, a key's products likewise, each product's records
 * in page order.  Columns: key, vendor, product, feature, local, address,
 * access, unusable, licence kind, count, start, end, the licence's own
 * words; "null" for what the page does not give.  A scan that lists
 * nothing prints "outcome" and the outcome's word.
 *
 * A host program in C89 that knows only kovscan.h. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kovscan.h"

/* The text at `at`, `len` bytes, printed whole (it may hold any byte). */
static void put_text(const kovscan_report *r, uint32_t at, uint32_t len) { fwrite(r->texts + at, 1, len, stdout); }

static void put_date(const kovscan_date *d, int given) {
  if (!given)
    fputs("null", stdout);
  else
    printf("%04d-%02d-%02dT%02d:%02d", (int)d->year, (int)d->month, (int)d->day, (int)d->hour, (int)d->minute);
}

static int same_text(const kovscan_report *r, uint32_t a, uint32_t alen, uint32_t b, uint32_t blen) {
  return alen == blen && memcmp(r->texts + a, r->texts + b, alen) == 0;
}

static void put_row(const kovscan_report *r, const kovscan_feature *f) {
  const kovscan_licence *l = &f->licence;
  const char *sep = "";
  put_text(r, f->key_at, f->key_len);
  putchar('\t');
  put_text(r, f->vendor_at, f->vendor_len);
  putchar('\t');
  put_text(r, f->product_at, f->product_len);
  printf("\t%d\t%s\t", (int)f->feature, f->local != 0 ? "true" : "false");
  if (f->address[0] | f->address[1] | f->address[2] | f->address[3])
    printf("%u.%u.%u.%u\t", f->address[0], f->address[1], f->address[2], f->address[3]);
  else
    fputs("null\t", stdout);
  if (f->access == KOVSCAN_ACCESS_NONE) {
    fputs("null", stdout);
  } else {
    if (f->access & KOVSCAN_ACCESS_LOC) printf("%sLoc", sep), sep = ",";
    if (f->access & KOVSCAN_ACCESS_NET) printf("%sNet", sep), sep = ",";
    if (f->access & KOVSCAN_ACCESS_DISP) printf("%sDisp", sep);
  }
  printf("\t%s\t%s\t", f->unusable ? "true" : "false", kovscan_kind_word(l->kind));
  if (l->count < 0)
    fputs("null", stdout);
  else
    printf("%d", (int)l->count);
  putchar('\t');
  put_date(&l->start, (l->has & KOVSCAN_HAS_START) != 0);
  putchar('\t');
  put_date(&l->end, (l->has & KOVSCAN_HAS_END) != 0);
  putchar('\t');
  if (l->has & KOVSCAN_HAS_TEXT)
    put_text(r, l->text_at, l->text_len);
  else
    fputs("null", stdout);
  putchar('\n');
}

int main(int argc, char **argv) {
  kovscan_options o;
  kovscan_report *r = NULL;
  uint32_t *group, *groups, n, g, i, k, ngroups = 0;
  int outcome;

  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.deadline_ms = (argc > 1 ? atoi(argv[1]) : 5) * 1000;
  outcome = kovscan_scan(&o, &r);
  if (outcome != KOVSCAN_LISTED) {
    printf("outcome\t%s\n", kovscan_outcome_word(outcome));
    kovscan_free(r);
    return 0;
  }
  /* Each record's group (a key and a product), by the group's first
     record; then the groups key by key. */
  n = r->count;
  group = (uint32_t *)malloc(n * sizeof *group + 1);
  groups = (uint32_t *)malloc(n * sizeof *groups + 1);
  if (!group || !groups) return 3;
  for (i = 0; i < n; ++i) {
    const kovscan_feature *f = kovscan_record(r, i);
    for (g = 0; g < ngroups; ++g) {
      const kovscan_feature *h = kovscan_record(r, groups[g]);
      if (same_text(r, f->key_at, f->key_len, h->key_at, h->key_len) &&
          same_text(r, f->product_at, f->product_len, h->product_at, h->product_len))
        break;
    }
    if (g == ngroups) groups[ngroups++] = i;
    group[i] = g;
  }
  for (g = 0; g < ngroups; ++g) {
    const kovscan_feature *first = kovscan_record(r, groups[g]);
    /* A key's first group prints every group of that key. */
    for (k = 0; k < g; ++k) {
      const kovscan_feature *h = kovscan_record(r, groups[k]);
      if (same_text(r, first->key_at, first->key_len, h->key_at, h->key_len)) break;
    }
    if (k < g) continue;
    for (k = g; k < ngroups; ++k) {
      const kovscan_feature *h = kovscan_record(r, groups[k]);
      if (!same_text(r, first->key_at, first->key_len, h->key_at, h->key_len)) continue;
      for (i = groups[k]; i < n; ++i)
        if (group[i] == k) put_row(r, kovscan_record(r, i));
    }
  }
  free(group);
  free(groups);
  kovscan_free(r);
  return 0;
}
