// Small FeatLists for the query tests, packed the way the scan packs them:
// the header, the records, then the text pool (the shared empty text, then
// each record's non-empty ven, haspid and prname, each ended by a zero).
#ifndef KOVHASP_TESTS_FEAT_LISTS_H
#define KOVHASP_TESTS_FEAT_LISTS_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kovhasp.h"
#include "packed_size.h"

// One record as a test writes it; whatever it leaves out is as the scan
// gives it for an object without that member.
struct Rec {
  int fid = 0;
  std::string haspid;
  std::string prname;
  std::string ven;
  int isloc = 1;  // 0 remote, 1 local, 0xFF not stated
  int acc = ACC_LOC;
  int unusable = 0;
  unsigned char ip[4] = {0, 0, 0, 0};
  LicTerms lic{LIC_PERPETUAL, -1, {-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}};
};

// A record of feature fid on key haspid, product prname, vendor ven.
inline Rec R(int fid, const char *haspid = "", const char *prname = "", const char *ven = "", int isloc = 1) {
  Rec r;
  r.fid = fid;
  r.haspid = haspid;
  r.prname = prname;
  r.ven = ven;
  r.isloc = isloc;
  return r;
}

struct FreeList {
  void operator()(FeatList *l) const { std::free(l); }
};
using ListPtr = std::unique_ptr<FeatList, FreeList>;

// A new list of these records, in this order, from the C heap (not the
// library's, so the test heap counts only what the library allocates).
inline ListPtr packList(const std::vector<Rec> &recs) {
  PackedSize size(recs.size());
  for (const Rec &r : recs) size.text(r.ven.size()).text(r.haspid.size()).text(r.prname.size());
  char *block = static_cast<char *>(std::malloc(size));
  FeatList header{static_cast<std::uint32_t>(recs.size()), static_cast<std::uint32_t>(recs.size())};
  std::memcpy(block, &header, sizeof header);
  char *const empty = block + sizeof(FeatList) + recs.size() * sizeof(FeatRecord);
  char *pool = empty;
  *pool++ = '\0';
  auto place = [&](const std::string &t) -> const char * {
    if (t.empty()) return empty;
    char *at = pool;
    std::memcpy(at, t.c_str(), t.size() + 1);
    pool += t.size() + 1;
    return at;
  };
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const Rec &r = recs[i];
    FeatRecord f{};
    f.ndx = static_cast<std::uint32_t>(i + 1);
    f.fid = r.fid;
    f.acc = static_cast<std::uint16_t>(r.acc);
    f.unusable = static_cast<std::uint8_t>(r.unusable);
    f.isloc = static_cast<std::uint8_t>(r.isloc);
    std::memcpy(f.ip, r.ip, sizeof f.ip);
    f.lic = r.lic;
    f.venLen = static_cast<std::int32_t>(r.ven.size());
    f.haspidLen = static_cast<std::int32_t>(r.haspid.size());
    f.prnameLen = static_cast<std::int32_t>(r.prname.size());
    f.ven = place(r.ven);
    f.haspid = place(r.haspid);
    f.prname = place(r.prname);
    std::memcpy(block + sizeof(FeatList) + i * sizeof(FeatRecord), &f, sizeof f);
  }
  return ListPtr(reinterpret_cast<FeatList *>(block));
}

#endif
