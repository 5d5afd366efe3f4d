// The feature table parser through each of its kernels that this processor
// runs: each must give the byte-at-a-time reference's list to the byte.
#ifndef KOVHASP_TESTS_EVERY_KERNEL_H
#define KOVHASP_TESTS_EVERY_KERNEL_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "common/heap.h"
#include "scan/scan.h"

// The list's block as offsets: records with their text pointers made
// offsets from the block, then the pool.
inline std::string listBytes(const FeatList *list) {
  if (!list) return "null";
  const FeatRecord *recs = KovHASPrecords(list);
  const char *base = reinterpret_cast<const char *>(list);
  std::string out(base, sizeof(FeatList));
  std::size_t end = sizeof(FeatList) + list->count * sizeof(FeatRecord) + 1;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    FeatRecord r = recs[i];
    const std::int32_t lens[] = {r.venLen, r.haspidLen, r.prnameLen};
    for (std::int32_t n : lens)
      if (n > 0) end += static_cast<std::size_t>(n) + 1;
    const char *const ptrs[] = {r.haspid, r.ven, r.prname};
    std::ptrdiff_t offsets[3];
    for (int t = 0; t < 3; ++t) offsets[t] = ptrs[t] - base;
    r.haspid = r.ven = r.prname = nullptr;
    out.append(reinterpret_cast<const char *>(&r), sizeof r);
    out.append(reinterpret_cast<const char *>(offsets), sizeof offsets);
  }
  const std::size_t pool = sizeof(FeatList) + list->count * sizeof(FeatRecord);
  out.append(base + pool, end - pool);
  return out;
}

// Parses `text` with every vector kernel that runs here, then with the
// byte reference, whose list it returns (so the heap's last block is the
// reference's).  A kernel whose list differs fails the test.
inline FeatList *parseEveryKernel(char *text, int localOnly) {
  using kovhasp::ParseKernel;
  const std::string page(text);
  std::string lists[4];
  bool refused;
  for (int k = static_cast<int>(kovhasp::bestParseKernel()); k > 0; --k) {
    // Given the text's length, as the scan gives the fetch's; the reference
    // finds it.
    FeatList *list =
        kovhasp::parsePageWith(static_cast<ParseKernel>(k), text, page.size(), localOnly, false, nullptr, &refused);
    lists[k] = listBytes(list);
    kovhasp::heapFree(list);
    EXPECT_EQ(std::string(text), page) << kovhasp::parseKernelName(static_cast<ParseKernel>(k)) << " changed the page";
  }
  FeatList *ref =
      kovhasp::parsePageWith(ParseKernel::bytes, text, kovhasp::kFindLength, localOnly, false, nullptr, &refused);
  const std::string want = listBytes(ref);
  for (int k = static_cast<int>(kovhasp::bestParseKernel()); k > 0; --k)
    EXPECT_TRUE(lists[k] == want) << "kernel " << kovhasp::parseKernelName(static_cast<ParseKernel>(k))
                                  << " differs from the byte reference";
  return ref;
}

#endif
