// The licence manager emulator serving one page on 127.0.0.1:1947 from a
// thread of this process, for as long as the object lives.  Only inside the
// private network namespace of tests/isolate.
#ifndef KOVHASP_BENCH_SERVICE_H
#define KOVHASP_BENCH_SERVICE_H

#include "fake_lm.h"
#include "page.h"

namespace bench {

class Service {
 public:
  explicit Service(const Page &page) : lm_(serviceFor(page)) {}

 private:
  static FakeService serviceFor(const Page &page) {
    FakeService s;
    s.response = page.response;
    s.connections = 0;  // until destroyed
    return s;
  }
  FakeLicenceManager lm_;
};

}  // namespace bench

#endif
