// The inventory page of `kovhasp serve`: what the licence manager lists, as
// one self-contained HTML page for a person, read at a glance: counts per
// state first, then the rows that need attention, then the keys.
#ifndef KOVHASP_TOOL_HTML_H
#define KOVHASP_TOOL_HTML_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/report.h"
#include "render/writers.h"

namespace kovhasp::tool {

// Past this many rows, the page without a selection shows only the rows
// that need attention (at most kProblemsShown of them) and the keys (at
// most kKeysShown); each key links to all of its rows.  Every key names at
// most kProductsNamed products.
constexpr std::size_t kLargePage = 2000;
constexpr std::size_t kProblemsShown = 1000;
constexpr std::size_t kKeysShown = 2000;
constexpr std::size_t kProductsNamed = 20;

// What the address asks of the page: ?key=, ?product=, ?vendor= (texts,
// compared byte for byte), ?state= (a state word) and ?refresh= (seconds).
struct PageView {
  std::optional<std::string> key, product, vendor;
  std::optional<RowState> state;
  int refresh = 0;  // seconds between reloads; 0: none
};

// Reads the query of a request for / (the text after '?', without it) into
// *view: '+' as a space, %XX as that byte, each name at most once.  Returns
// false, with *why a sentence for the 400 page, for an unknown name, a name
// given twice, a bad %-escape, an unknown state or a refresh outside 10 to
// 3600 seconds.
bool parsePageView(std::string_view query, PageView *view, std::string *why);

// The one query that spells `view` (parameters in a fixed order, each text
// %-encoded), which parsePageView reads back: equal views, equal texts.
std::string viewQuery(const PageView &view);

// The page as `view` selects it: the machine's name (s.host) in the title
// and the heading, a summary of counts per state linking to each state's
// rows, the rows, then the keys, each linking to its rows.  The rows that
// need attention come first, the next problem at the top: those ending
// soonest, then those without executions, the unusable ones, and the
// ended ones, most recently ended first; the fine ones last.  Within a
// state, rows are in order of days left (the ended ones most recent
// first), those without an end in the order of the page.  The states are
// the report's verdicts, described in its policy's words.  No script,
// nothing fetched from elsewhere; every text from the licence manager
// escaped.  A report that is not up says why.
std::string inventoryHtml(const Report &r, const WriteSettings &s, const PageView &view = PageView());

// The writer's entry: the page without a selection.
void htmlOutput(const Report &r, const WriteSettings &s, const Emit &emit);

// The short page of a 400 answer: `why`, and what the page takes.
std::string badViewHtml(const std::string &why);

}  // namespace kovhasp::tool

#endif
