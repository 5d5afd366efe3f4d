// Every output format, found by its name or its Format: one entry each.  A
// writer only reads the report and hands its text on.
#ifndef KOVHASP_TOOL_WRITERS_H
#define KOVHASP_TOOL_WRITERS_H

#include <functional>
#include <string>
#include <string_view>

#include "model/report.h"
#include "options.h"

namespace kovhasp::tool {

// Takes the output piece by piece.
using Emit = std::function<void(std::string_view)>;

struct Writer {
  Format format;
  const char *name;   // as --format takes it
  unsigned commands;  // the commands whose --format takes it: bits 1 << Command
  // Writes the report as o's command shows it.
  void (*write)(const Report &r, const Options &o, const Emit &emit);
};

// The writer of `f`; every Format has one.
const Writer &writerFor(Format f);
// The writer that `command`'s --format NAME names; null for none.
const Writer *writerNamed(std::string_view name, Command command);

// The whole output as one text.
std::string written(const Writer &w, const Report &r, const Options &o);

constexpr unsigned commandBit(Command c) { return 1u << static_cast<unsigned>(c); }

}  // namespace kovhasp::tool

#endif
