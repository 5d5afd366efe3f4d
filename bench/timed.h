// The one shape of every timed loop: run `once` until the library says
// stop, and stop with an error the first time it reports a wrong result.
#ifndef KOVHASP_BENCH_TIMED_H
#define KOVHASP_BENCH_TIMED_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace bench {

// `once()` does the work and returns whether its result was right.  `bytes`
// is the input each call reads, reported as a rate and a counter.
template <class Once>
void timed(benchmark::State &state, std::size_t bytes, Once once) {
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError("wrong result");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace bench

#endif
