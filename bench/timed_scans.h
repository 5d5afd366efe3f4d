// Whole scans through the product, timed: the loop that the scan and serve
// benchmarks share.
#ifndef KOVHASP_BENCH_TIMED_SCANS_H
#define KOVHASP_BENCH_TIMED_SCANS_H

#include "page.h"
#include "service.h"
#include "timed.h"

namespace bench {

// Times whole scans through the product against `page`, served for the
// while; each scan's list is checked against the page.
inline void timedScans(benchmark::State &state, const Page &page) {
  Service service(page);
  timed(state, page.bytes(), [&] {
    FeatList *list = KovHASPscandev(0);
    const bool right = listIsRight(list, page);
    KovHASPfreeFeatList(list);
    return right;
  });
}

}  // namespace bench

#endif
