// Scans through the C++ wrapper and prints what it found.
#include <cstdio>
#include <kovhasp.hpp>

int main() {
  kovhasp::FeatureList list = kovhasp::FeatureList::scan();
  if (!list) {
    std::printf("host_cpp: no feature\n");
    return 1;
  }
  for (std::string_view key : list.keys())
    std::printf("host_cpp: key %.*s, %d features\n", static_cast<int>(key.size()), key.data(),
                list.count(kovhasp::Selection().key(key)));
  return 0;
}
