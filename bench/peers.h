// The libraries a developer would use instead, reading the same page: each
// parses the strict JSON body into its document, then walks the objects
// and reads the same ten members the feature table parser reads.
#ifndef KOVHASP_BENCH_PEERS_H
#define KOVHASP_BENCH_PEERS_H

#include <cstddef>
#include <memory>
#include <string>

#include "page.h"

namespace bench {

// What a peer read: the digest, and the bytes of all ten values of every
// object (so no member read can be left out).
struct PeerResult {
  Digest digest;
  std::uint64_t valueBytes = 0;
  bool matches(const Page &page) const { return digest == page.digest && valueBytes == page.valueBytes; }
};

// simdjson's DOM: the parser and its buffers are kept between calls, as
// simdjson recommends; the input is the body with simdjson's padding.
class SimdjsonReader {
 public:
  SimdjsonReader();
  ~SimdjsonReader();
  // Reads json[0, size); `json` must have simdjson's padding readable
  // after `size` (see padded()).  False when the text is no JSON array.
  bool read(const char *json, std::size_t size, PeerResult *out);
  // A copy of `text` with the padding simdjson reads past the end.
  static std::string padded(const char *text, std::size_t size);
  // Bytes of that padding.
  static const std::size_t kPadding;
  // The kernel simdjson runs: the one it picked for this processor, or
  // the one force() named.
  static std::string kernel();
  // Makes simdjson run the kernel of that name from now on, as
  // SIMDJSON_FORCE_IMPLEMENTATION would, or its own pick again for null.
  // False when it has no such kernel or this processor cannot run it.
  static bool force(const char *name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// RapidJSON's in-situ DOM over `json`, which it overwrites (zero-terminated).
bool readRapidjsonInsitu(char *json, PeerResult *out);

// nlohmann::json's DOM of json[0, size).
bool readNlohmann(const char *json, std::size_t size, PeerResult *out);

}  // namespace bench

#endif
