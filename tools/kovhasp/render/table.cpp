/*
 * Lays out rows of text in aligned terminal columns. Cells are made safe as they are added;
 * rendering then cuts them to their column's limit, measures each column over title and cells, and
 * pads. Widths are display columns, not bytes, and are taken after escaping and cutting because
 * both change them.
 */
#include "render/table.h"

#include <algorithm>

#include "render/text.h"

namespace kovhasp::tool {

namespace {

const std::string_view kCutMark = "...";

}  // namespace

std::string cut(std::string_view s, std::size_t width) {
  if (displayWidth(s) <= width) return std::string(s);
  // With width 6, "abcdefgh" keeps 3 columns and becomes "abc...". For a width of 3 or less keep
  // is 0, as the unsigned subtraction would wrap round.
  const std::size_t keep = width > kCutMark.size() ? width - kCutMark.size() : 0;
  // Whole characters while they fit; marks that join the last one stay.
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    std::size_t next = i;
    const long cp = nextCodePoint(s, next);
    const std::size_t w = cp < 0 ? 1 : codePointWidth(static_cast<unsigned long>(cp));
    if (n + w > keep) break;
    n += w;
    i = next;
  }
  return std::string(s.substr(0, i)) + std::string(kCutMark);
}

void Table::add(const std::vector<std::string> &cells) {
  std::vector<std::string> row;
  row.reserve(columns_.size());
  // Missing cells become empty and surplus ones are dropped, so each stored row has one cell per
  // column, as the indexing in render needs.
  for (std::size_t c = 0; c < columns_.size(); ++c)
    row.push_back(c < cells.size() ? forTerminal(cells[c]) : std::string());
  rows_.push_back(std::move(row));
}

std::string Table::render(bool whole) const {
  if (rows_.empty()) return std::string();
  std::vector<std::vector<std::string>> shown;
  shown.reserve(rows_.size() + 1);
  std::vector<std::string> titles;
  for (const Column &col : columns_) titles.push_back(col.title);
  shown.push_back(titles);
  for (const auto &row : rows_) {
    std::vector<std::string> r;
    for (std::size_t c = 0; c < columns_.size(); ++c)
      r.push_back(whole || columns_[c].max == 0 ? row[c] : cut(row[c], columns_[c].max));
    shown.push_back(std::move(r));
  }

  std::vector<std::size_t> width(columns_.size(), 0);
  for (const auto &r : shown)
    for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], displayWidth(r[c]));

  std::string out;
  for (const auto &r : shown) {
    std::string line;
    for (std::size_t c = 0; c < r.size(); ++c) {
      const std::size_t pad = width[c] - displayWidth(r[c]);
      if (c > 0) line += "  ";
      if (columns_[c].right) line.append(pad, ' ');
      line += r[c];
      if (!columns_[c].right) line.append(pad, ' ');
    }
    // For a line of spaces alone find_last_not_of gives npos, and npos + 1 is 0, so the whole line
    // is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace kovhasp::tool
