// A check that holds in every build type: prints the failed condition and
// aborts, so libFuzzer and the replay both report it as a crash.
#ifndef KOVHASP_FUZZ_CHECK_H
#define KOVHASP_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#endif
