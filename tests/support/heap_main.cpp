// main() of the tests that link the library with the test heap: every test
// starts on a heap that refuses nothing and holds nothing, and fails if it
// leaves a block of the library's behind.
#include <gtest/gtest.h>

#include "test_heap.h"

namespace {

class HeapCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { testheap::reset(); }
  void OnTestEnd(const ::testing::TestInfo &) override {
    EXPECT_EQ(testheap::live(), 0) << "blocks of the library's heap left live by this test";
    EXPECT_EQ(testheap::liveBytes(), 0u) << "bytes of the library's heap left live by this test";
  }
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // After the printers: a failure raised at the end of a test is reported
  // as that test's.
  ::testing::UnitTest::GetInstance()->listeners().Append(new HeapCheck);
  return RUN_ALL_TESTS();
}
