// The queries' shared pieces: the one selection walk behind every feature
// query, and the cut-to-fit copy of a text into a host buffer.
#ifndef KOVHASP_QUERY_QUERY_H
#define KOVHASP_QUERY_QUERY_H

#include <cstdint>

#include "kovhasp.h"

namespace kovhasp {

// Where the selection walk puts what it finds.  Each output is optional: a
// null pointer stands for a count of 0, so nothing is written there.
struct FeatOut {
  char *venBuf = nullptr;  // the first counted record's vendor text, cut to fit
  unsigned venBufLen = 0;
  int *fids = nullptr;        // feature numbers, or
  FeatDesc *descs = nullptr;  // descriptions (at most one of the two is set)
  unsigned max = 0;           // entries the array holds
};

// The number of features that `filter` selects in `list` (a run of records
// with one feature number counts once), or -1 when list or filter is null;
// 0 for a list without records, and then nothing is written.  Writes only
// out's buffers, within their stated sizes.
int selectFeats(const FeatList *list, const FeatFilter *filter, const FeatOut &out);

// Copies min(len, bufLen - 1) bytes of text into buf and ends them with a
// zero byte; with bufLen 0 (or a null buf) writes nothing.
void copyCut(char *buf, unsigned bufLen, const char *text, std::int32_t len);

// Whether r takes part in a key or product query: always, or with
// localOnly != 0 only when its key is local.  An unknown locality (0xFF)
// counts as local, as in the scan.
inline bool takesPart(const FeatRecord &r, int localOnly) { return localOnly == 0 || r.isloc != 0; }

}  // namespace kovhasp

#endif
