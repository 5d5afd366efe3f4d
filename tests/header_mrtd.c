/* A host built with stdcall as its default (-mrtd, MSVC's /Gz): the
 * header's KOVHASP_CALL keeps every call cdecl, so the program links (on
 * Windows the references stay undecorated) and the stack stays balanced.
 * Without it, each call below would leave its arguments on the stack, and
 * a million of them overflow it. */
#include <stdio.h>

#include "kovhasp.h"

/* The entry point keeps the C convention, whatever the default. */
int KOVHASP_CALL main(void);

int KOVHASP_CALL main(void) {
  /* Every export, referenced. */
  void (*const exports[])(void) = {
      (void (*)(void))KovHASPscandev,    (void (*)(void))KovHASPfreeFeatList,   (void (*)(void))KovHASPfreeSList,
      (void (*)(void))KovHASPgetFeats,   (void (*)(void))KovHASPgetFeatdescs,   (void (*)(void))KovHASPcountFeats,
      (void (*)(void))KovHASPgetFeats_f, (void (*)(void))KovHASPgetFeatdescs_f, (void (*)(void))KovHASPcountFeats_f,
      (void (*)(void))KovHASPdevcount,   (void (*)(void))KovHASPdevnames,       (void (*)(void))KovHASPprodnames,
      (void (*)(void))KovHASPkeyserie,
  };
  long sum = 0;
  int i, found = 7;
  char buf[4];
  for (i = 0; i < 13; ++i)
    if (!exports[i]) return 1;
  for (i = 0; i < 1000000; ++i) {
    sum += KovHASPcountFeats(NULL, 0, "key", "product");
    sum += KovHASPkeyserie(NULL, 0, "key", buf, sizeof buf);
  }
  KovHASPfreeSList(KovHASPdevnames(NULL, 0, &found));
  KovHASPfreeFeatList(NULL);
  if (sum != -2000000L || found != 0) {
    printf("wrong answers: %ld, %d\n", sum, found);
    return 1;
  }
  printf("stdcall host: 2000000 calls, stack balanced\n");
  return 0;
}
