// Every output format, found by its name or its Format: one entry each.  A
// writer only reads the report and hands its text on; what else it needs
// comes in a few settings, never the command line.
#ifndef KOVHASP_TOOL_WRITERS_H
#define KOVHASP_TOOL_WRITERS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/report.h"

namespace kovhasp::tool {

enum class Format { table, json, prometheus, html };

// The list a table or JSON writes: the keys, their products, or the features.
enum class Listing { keys, products, features };

struct WriteSettings {
  Listing listing = Listing::features;
  bool whole = false;               // long texts whole instead of cut with "..." (--wide)
  double timeout = 30;              // --timeout, in the words of a scan given up on
  std::optional<std::int64_t> now;  // when the output is made (--now); the clock when none
  std::string host;                 // the machine's name, as the page names it; "" unknown
};

// Takes the output piece by piece.
using Emit = std::function<void(std::string_view)>;

struct Writer {
  Format format;
  const char *name;   // as --format takes it
  unsigned listings;  // the lists whose --format takes it: bits 1 << Listing; 0: serve's own
  void (*write)(const Report &r, const WriteSettings &s, const Emit &emit);
};

constexpr unsigned listingBit(Listing l) { return 1u << static_cast<unsigned>(l); }

// The writer of `f`; every Format has one.
const Writer &writerFor(Format f);
// The writer that --format NAME names for `listing`; null for none.
const Writer *writerNamed(std::string_view name, Listing listing);

// The whole output as one text.
std::string written(const Writer &w, const Report &r, const WriteSettings &s);

}  // namespace kovhasp::tool

#endif
