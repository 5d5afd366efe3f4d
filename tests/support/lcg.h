// The tests' random numbers: a fixed linear congruential sequence, so that
// every run draws the same inputs and a failure repeats.
#ifndef KOVHASP_TESTS_LCG_H
#define KOVHASP_TESTS_LCG_H

#include <cstdint>

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  // The next number, 0 to 65535.
  std::uint32_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return state_ >> 16;
  }
  // The next number below n (n > 0).
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint32_t state_;
};

#endif
