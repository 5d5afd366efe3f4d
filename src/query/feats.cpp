// The feature queries, plain and through a filter record.  Every one of them
// packs its selection into a FeatFilter and runs selectFeats.
#include <cstring>

#include "query.h"

namespace kovhasp {

namespace {

// Whether r passes the filter's tests, in their fixed order: locality, key,
// vendor, product.  Reads a filter text only when its bit is set.
bool selected(const FeatRecord &r, const FeatFilter &f) {
  if ((f.mask & FF_LOCALITY) && f.locality != 0 && (f.locality != 1 || r.isloc == 0)) return false;
  if ((f.mask & FF_HASPID) && std::strcmp(r.haspid, f.haspid) != 0) return false;
  if ((f.mask & FF_VEN) && std::strcmp(r.ven, f.ven) != 0) return false;
  if ((f.mask & FF_PRNAME) && std::strcmp(r.prname, f.prname) != 0) return false;
  return true;
}

// Writes r's description to *to, which the host may not have aligned.
void describe(const FeatRecord &r, FeatDesc *to) {
  FeatDesc d;
  d.fid = r.fid;
  d.acc = r.acc;
  d.unusable = static_cast<std::int16_t>(r.unusable);
  d.lic = r.lic;
  std::memcpy(static_cast<void *>(to), &d, sizeof d);
}

// The selection of the plain queries as a filter record.
FeatFilter plainFilter(int localOnly, const char *haspid, const char *prname) {
  FeatFilter f{};
  if (localOnly != 0) {
    f.mask |= FF_LOCALITY;
    f.locality = 1;
  }
  if (haspid) {
    f.mask |= FF_HASPID;
    f.haspid = haspid;
  }
  if (prname) {
    f.mask |= FF_PRNAME;
    f.prname = prname;
  }
  return f;
}

}  // namespace

void copyCut(char *buf, unsigned bufLen, const char *text, std::int32_t len) {
  if (bufLen == 0 || !buf) return;
  std::uint32_t n = static_cast<std::uint32_t>(len);
  if (n > bufLen - 1) n = bufLen - 1;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
}

int selectFeats(const FeatList *list, const FeatFilter *filter, const FeatOut &out) {
  if (!list || !filter) return -1;
  if (list->count == 0) return 0;
  const FeatFilter f = *filter;
  char *venBuf = out.venBuf;
  unsigned venBufLen = venBuf ? out.venBufLen : 0;
  const unsigned max = (out.fids || out.descs) ? out.max : 0;
  if (venBufLen != 0) venBuf[0] = '\0';

  const FeatRecord *records = KovHASPrecords(list);
  std::int32_t lastFid = -2;  // no feature number is negative
  std::uint32_t counted = 0;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const FeatRecord &r = records[i];
    if (!selected(r, f) || r.fid == lastFid) continue;
    if (venBufLen != 0) {
      copyCut(venBuf, venBufLen, r.ven, r.venLen);
      venBufLen = 0;  // only the first counted record's text
    }
    if (counted < max) {
      if (out.fids)
        out.fids[counted] = r.fid;
      else
        describe(r, out.descs + counted);
    }
    lastFid = r.fid;
    ++counted;
  }
  return static_cast<int>(counted);
}

}  // namespace kovhasp

using kovhasp::FeatOut;
using kovhasp::plainFilter;
using kovhasp::selectFeats;

extern "C" {

KOVHASP_API int KovHASPgetFeats(const FeatList *list, int localOnly, const char *haspid, const char *prname,
                                char *venBuf, unsigned venBufLen, int *fids, unsigned maxFids) {
  const FeatFilter f = plainFilter(localOnly, haspid, prname);
  FeatOut out;
  out.venBuf = venBuf;
  out.venBufLen = venBufLen;
  out.fids = fids;
  out.max = maxFids;
  return selectFeats(list, &f, out);
}

KOVHASP_API int KovHASPgetFeatdescs(const FeatList *list, int localOnly, const char *haspid, const char *prname,
                                    char *venBuf, unsigned venBufLen, FeatDesc *descs, unsigned maxDescs) {
  const FeatFilter f = plainFilter(localOnly, haspid, prname);
  FeatOut out;
  out.venBuf = venBuf;
  out.venBufLen = venBufLen;
  out.descs = descs;
  out.max = maxDescs;
  return selectFeats(list, &f, out);
}

KOVHASP_API int KovHASPcountFeats(const FeatList *list, int localOnly, const char *haspid, const char *prname) {
  const FeatFilter f = plainFilter(localOnly, haspid, prname);
  return selectFeats(list, &f, FeatOut());
}

KOVHASP_API int KovHASPgetFeats_f(const FeatList *list, const FeatFilter *filter, int *fids, unsigned maxFids) {
  FeatOut out;
  out.fids = fids;
  out.max = maxFids;
  return selectFeats(list, filter, out);
}

KOVHASP_API int KovHASPgetFeatdescs_f(const FeatList *list, const FeatFilter *filter, FeatDesc *descs,
                                      unsigned maxDescs) {
  FeatOut out;
  out.descs = descs;
  out.max = maxDescs;
  return selectFeats(list, filter, out);
}

KOVHASP_API int KovHASPcountFeats_f(const FeatList *list, const FeatFilter *filter) {
  return selectFeats(list, filter, FeatOut());
}

}  // extern "C"
