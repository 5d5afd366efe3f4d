// Test inputs placed flush against an inaccessible page, so that a read one
// byte past the end faults at once.
#ifndef KOVHASP_TESTS_GUARDED_H
#define KOVHASP_TESTS_GUARDED_H

#include <cstddef>
#include <string>

class GuardedText {
 public:
  // Copies text and its terminating zero so that the zero is the last
  // readable byte; without the zero (terminated false), text's own last
  // byte is.
  explicit GuardedText(const std::string &text, bool terminated = true);
  ~GuardedText();
  GuardedText(const GuardedText &) = delete;
  GuardedText &operator=(const GuardedText &) = delete;

  char *data() { return text_; }

 private:
  void *region_ = nullptr;
  std::size_t regionSize_ = 0;
  char *text_ = nullptr;
};

#endif
