// Bytes of a list packed the way the scan packs it: the header, the
// records, the one shared empty text, then a copy of every non-empty text
// with its zero byte.
#ifndef KOVHASP_TESTS_PACKED_SIZE_H
#define KOVHASP_TESTS_PACKED_SIZE_H

#include <cstddef>

#include "kovhasp.h"

class PackedSize {
 public:
  explicit PackedSize(std::size_t records) : bytes_(sizeof(FeatList) + records * sizeof(FeatRecord) + 1) {}
  // Adds one text of n bytes (an empty one takes no room of its own).
  PackedSize &text(std::size_t n) {
    if (n != 0) bytes_ += n + 1;
    return *this;
  }
  operator std::size_t() const { return bytes_; }

 private:
  std::size_t bytes_;
};

// The size of this list's block, from its own records.
inline std::size_t packedSize(const FeatList *list) {
  PackedSize size(list->count);
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const FeatRecord &r = KovHASPrecords(list)[i];
    for (std::int32_t n : {r.haspidLen, r.venLen, r.prnameLen}) size.text(static_cast<std::size_t>(n));
  }
  return size;
}

#endif
