// The scan's internal pieces: fetch, feature table parser, licence text parser.
#ifndef KOVHASP_SCAN_SCAN_H
#define KOVHASP_SCAN_SCAN_H

#include "kovhasp.h"

namespace kovhasp {

// The licence manager's whole HTTP response, zero-terminated, in one heap
// block the caller frees; null on any failure.  *sizeOut (when not null)
// gets the bytes received plus one; it is there for the tests, the scan
// passes null.
char *fetchFeatTable(int *sizeOut);

// Parses a zero-terminated feature table page into a new FeatList, or null
// when it holds no accepted record or the heap refused the first or last
// block.  Writes one zero byte after an ip value while reading it and puts
// the old byte back, so `text` is unchanged on return.  The text must be
// shorter than 2 GiB (the fetch never returns more).
FeatList *parseFeatTable(char *text, int localOnly);

// Fills *out from the `lic` value [value, value + length), which need not be
// zero-terminated; reads nothing outside it.
void parseLicText(const char *value, int length, LicTerms *out);

// The LicTerms of a record whose object has no `lic` member, and the start
// of every licence text reading: kind 3, no count, no dates.
void resetLicTerms(LicTerms *out);

// The records of a list or a working block.
inline FeatRecord *recordsOf(FeatList *list) {
  return reinterpret_cast<FeatRecord *>(reinterpret_cast<char *>(list) + sizeof(FeatList));
}

}  // namespace kovhasp

#endif
