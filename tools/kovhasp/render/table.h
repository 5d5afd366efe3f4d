// Aligned columns for a terminal.
#ifndef KOVHASP_TOOL_TABLE_H
#define KOVHASP_TOOL_TABLE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovhasp::tool {

struct Column {
  std::string title;
  bool right = false;   // numbers: aligned to the right
  std::size_t max = 0;  // widest cell shown whole; 0: no limit
};

class Table {
 public:
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // Adds a row of raw texts, one per column; they are made safe for a
  // terminal here.
  void add(const std::vector<std::string> &cells);

  // The title line and the rows, columns two spaces apart and aligned by
  // display width, no space at the ends of lines; nothing at all when there
  // is no row.  A cell wider than its column's limit is cut and ends in "..."
  // (unless `whole`, which shows every cell whole).
  std::string render(bool whole = false) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;  // safe for a terminal
};

// The first characters of s (safe for a terminal) that fit in `width`
// columns with "..." after them; s itself when it fits.
std::string cut(std::string_view s, std::size_t width);

}  // namespace kovhasp::tool

#endif
