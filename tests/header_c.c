/* The public headers compile as C (C89 and C99, pedantic, gcc and clang)
   and their names are usable. */
#include "kovhasp.h"
#include "kovscan.h"

int kovhasp_header_c_check(void);
int kovscan_header_c_check(void);

int kovscan_header_c_check(void) {
  kovscan_options o;
  kovscan_report *r = NULL;
  const kovscan_feature *f;
  int n;
  o.size = sizeof o;
  o.local_only = 0;
  o.deadline_ms = 1000;
  o.stall_ms = 0;
  o.page_cap = 0;
  n = kovscan_scan(&o, &r);
  if (n != KOVSCAN_LISTED) return n;
  f = kovscan_record(r, 0);
  n = f ? f->feature + (int)f->licence.has + (int)kovscan_kind_word(f->licence.kind)[0] : 0;
  n += (int)r->texts[0] + (int)kovscan_version()[0] + (int)kovscan_outcome_word(KOVSCAN_TIMEOUT)[0];
  kovscan_free(r);
  return n;
}

int kovhasp_header_c_check(void) {
  FeatList *list = KovHASPscandev(0);
  FeatFilter filter = {FF_LOCALITY | FF_HASPID | FF_VEN | FF_PRNAME, 1, "", "", ""};
  FeatDesc desc[1];
  int fids[1];
  char ven[8];
  int n = 0;
  char **names;
  if (!list) return -1;
  n += KovHASPgetFeats(list, 0, NULL, NULL, ven, sizeof ven, fids, 1);
  n += KovHASPgetFeatdescs(list, 0, NULL, NULL, NULL, 0, desc, 1);
  n += KovHASPcountFeats(list, 1, "key", "product");
  n += KovHASPgetFeats_f(list, &filter, fids, 1);
  n += KovHASPgetFeatdescs_f(list, &filter, desc, 1);
  n += KovHASPcountFeats_f(list, &filter);
  n += KovHASPdevcount(list, 0);
  n += KovHASPkeyserie(list, 0, NULL, ven, sizeof ven);
  names = KovHASPdevnames(list, 0, &n);
  KovHASPfreeSList(names);
  names = KovHASPprodnames(list, 0, NULL, NULL);
  KovHASPfreeSList(names);
  n += (int)KovHASPrecords(list)[0].fid + desc[0].lic.start.wday + (int)(ACC_LOC | ACC_NET | ACC_DISP) + LIC_PERPETUAL +
       LIC_EXECUTION + LIC_OTHER + LIC_PERIOD;
  KovHASPfreeFeatList(list);
  return n;
}
