/* kovhasp-list: prints the keys, products and features that the local
 * licence manager reports, with their licence terms.  A host program that
 * knows nothing but the public header.
 *
 *   kovhasp-list [-l]      -l: local keys only
 */
#include <stdio.h>
#include <string.h>

#include "kovhasp.h"

static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static void printDate(const char *label, const LicDate *d) {
  printf(" %s %s %s %d, %d %d:%02d", label, d->wday >= 0 && d->wday < 7 ? kDays[d->wday] : "?",
         d->mon >= 0 && d->mon < 12 ? kMonths[d->mon] : "?", (int)d->mday, (int)d->year, (int)d->hour, (int)d->min);
}

static void printTerms(const LicTerms *lic) {
  switch (lic->kind) {
    case LIC_PERPETUAL: printf("perpetual"); break;
    case LIC_EXECUTION: printf("executions: %d", (int)lic->count); break;
    case LIC_PERIOD:
      printf("time period");
      /* A negative count means the terms gave no number, so only the dates follow. */
      if (lic->count >= 0) printf(" of %d days", (int)lic->count);
      /* An unset date has wday -1 and year 0; either field being set is enough to print it. */
      if (lic->start.wday >= 0 || lic->start.year != 0) printDate("from", &lic->start);
      if (lic->end.wday >= 0 || lic->end.year != 0) printDate("until", &lic->end);
      break;
    default:
      printf("other");
      if (lic->count >= 0) printf(" (%d)", (int)lic->count);
      break;
  }
}

static void printProduct(const FeatList *list, int localOnly, const char *key, const char *product) {
  FeatDesc descs[64];
  /* The result counts all matches, not just the entries written. With 70 matches the heading says
     70, while the loop stops at the 64 that descs holds. */
  int n = KovHASPgetFeatdescs(list, localOnly, key, product, NULL, 0, descs, 64);
  int i;
  printf("  product \"%s\": %d feature%s\n", product, n, n == 1 ? "" : "s");
  for (i = 0; i < n && i < 64; ++i) {
    printf("    feature %-6d %s%s%s%s  ", (int)descs[i].fid, descs[i].acc & ACC_LOC ? "Loc " : "",
           descs[i].acc & ACC_NET ? "Net " : "", descs[i].acc & ACC_DISP ? "Disp " : "",
           descs[i].unusable ? "(unusable) " : "");
    printTerms(&descs[i].lic);
    printf("\n");
  }
}

int main(int argc, char **argv) {
  int localOnly = argc > 1 && strcmp(argv[1], "-l") == 0;
  FeatList *list = KovHASPscandev(localOnly);
  char **keys, **products;
  int nKeys = 0, nProducts = 0, k, p;
  FeatFilter filter;

  if (!list) {
    printf("no licence manager answered on 127.0.0.1:1947, or it lists no feature\n");
    return 1;
  }
  keys = KovHASPdevnames(list, localOnly, &nKeys);
  printf("%d key%s\n", nKeys, nKeys == 1 ? "" : "s");
  /* The name array ends with a null pointer, and is itself null when there are no names. */
  for (k = 0; keys && keys[k]; ++k) {
    char vendor[64];
    /* A vendor text longer than 63 characters is cut to fit, with its terminating zero. */
    KovHASPkeyserie(list, localOnly, keys[k], vendor, sizeof vendor);
    printf("key %s (vendor %s)\n", keys[k], vendor);
    products = KovHASPprodnames(list, localOnly, keys[k], &nProducts);
    for (p = 0; products && products[p]; ++p) printProduct(list, localOnly, keys[k], products[p]);
    /* Each key gets a fresh product array, so it is released before the next pass overwrites the
       pointer. */
    KovHASPfreeSList(products);
  }
  KovHASPfreeSList(keys);

  /* A count through a filter record: every feature of the keys shown. */
  memset(&filter, 0, sizeof filter);
  /* Only the fields named in mask are tested; locality 0 then accepts any key, 1 local ones only. */
  filter.mask = FF_LOCALITY;
  filter.locality = localOnly ? 1 : 0;
  /* Neighbouring records with the same feature number count once, so this total can differ from
     the sum over the products. */
  k = KovHASPcountFeats_f(list, &filter);
  printf("%d feature%s in all\n", k, k == 1 ? "" : "s");

  KovHASPfreeFeatList(list);
  return 0;
}
