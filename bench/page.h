// Generated feature table pages for the benchmarks, and the digest that
// every timed loop compares with what the page is known to hold.
#ifndef KOVHASP_BENCH_PAGE_H
#define KOVHASP_BENCH_PAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kovhasp.h"

namespace bench {

// What a reader found in a page: enough to tell a right answer from a
// wrong one, cheap enough to compute inside a timed loop.
struct Digest {
  std::uint64_t objects = 0;    // features read
  std::uint64_t fidSum = 0;     // sum of their feature numbers
  std::uint64_t textBytes = 0;  // bytes of their haspid, ven and prname
  bool operator==(const Digest &o) const {
    return objects == o.objects && fidSum == o.fidSum && textBytes == o.textBytes;
  }
};

// One licence manager response: the HTTP head, then a strict JSON array of
// one object per feature, every value a quoted string.  Keys of several
// features each, products shared between keys, a third of the keys remote,
// the usual licence texts, and members the parser does not read.
struct Page {
  std::string response;          // head and body, as the service sends it
  std::size_t bodyAt = 0;        // offset of the JSON body in response
  Digest digest;                 // every feature (localOnly 0)
  std::uint64_t valueBytes = 0;  // bytes of the ten members' values of every feature
  std::uint64_t poolBytes = 0;   // the packed list's text pool, shared empty text included
  std::uint64_t recordHash = 0;  // every field of every record but the text pointers (mixRecord)
  std::string lastKey;           // haspid of the last feature
  std::string lastProduct;       // its product

  const char *body() const { return response.c_str() + bodyAt; }
  std::size_t bodySize() const { return response.size() - bodyAt; }
  std::size_t bytes() const { return response.size(); }
};

// A page of exactly `features` features.
Page makePage(int features);

// The smallest page of whole features that is at least `bytes` long.
Page makePageOfBytes(std::size_t bytes);

// The page of `features` features, made once per process.
const Page &cachedPage(int features);

// The digest of a feature list (or of nothing, for null).
Digest digestOf(const FeatList *list);

// Folds every field of r but the text pointers into *h.
void mixRecord(std::uint64_t *h, const FeatRecord &r);

// Whether `list` holds every feature of `page`, field for field (texts by
// their lengths and, through the digest, their total).
bool listIsRight(const FeatList *list, const Page &page);

// Bytes of the packed list of every feature of `page`, by the packing
// formula: header, records, shared empty text, non-empty texts with zeros.
std::uint64_t packedBytes(const Page &page);

}  // namespace bench

#endif
