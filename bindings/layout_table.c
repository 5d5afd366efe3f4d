/* Prints the header's layout of the five structures and the list header, a
 * line for each size ("FeatRecord 96") and each field offset ("FeatRecord.ven
 * 88"), for the bindings' tests to check their declarations against.  Built
 * for the host and, with -m32, for 32-bit hosts. */
#include <stdio.h>

#include "kovhasp.h"

#define SIZE(s) printf(#s " %u\n", (unsigned)sizeof(s))
#define FIELD(s, f) printf(#s "." #f " %u\n", (unsigned)offsetof(s, f))

int main(void) {
  SIZE(LicDate);
  FIELD(LicDate, wday), FIELD(LicDate, mday), FIELD(LicDate, mon);
  FIELD(LicDate, year), FIELD(LicDate, hour), FIELD(LicDate, min);
  SIZE(LicTerms);
  FIELD(LicTerms, kind), FIELD(LicTerms, count), FIELD(LicTerms, start), FIELD(LicTerms, end);
  SIZE(FeatRecord);
  FIELD(FeatRecord, ndx), FIELD(FeatRecord, fid), FIELD(FeatRecord, acc);
  FIELD(FeatRecord, unusable), FIELD(FeatRecord, isloc), FIELD(FeatRecord, ip);
  FIELD(FeatRecord, lic), FIELD(FeatRecord, haspidLen), FIELD(FeatRecord, venLen);
  FIELD(FeatRecord, prnameLen), FIELD(FeatRecord, haspid), FIELD(FeatRecord, ven);
  FIELD(FeatRecord, prname);
  SIZE(FeatList);
  FIELD(FeatList, slots), FIELD(FeatList, count);
  SIZE(FeatDesc);
  FIELD(FeatDesc, fid), FIELD(FeatDesc, acc), FIELD(FeatDesc, unusable), FIELD(FeatDesc, lic);
  SIZE(FeatFilter);
  FIELD(FeatFilter, mask), FIELD(FeatFilter, locality), FIELD(FeatFilter, haspid);
  FIELD(FeatFilter, ven), FIELD(FeatFilter, prname);
  return 0;
}
