// fakelm FILE READY: serves FILE once on 127.0.0.1:1947, as the licence
// manager would; creates the file READY once it is listening.  For demos
// and for tests of whole host programs, inside a private network namespace.
#include <cstdio>

#include "fake_lm.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fakelm RESPONSE-FILE READY-FILE\n");
    return 2;
  }
  FakeService service;
  service.response = readFile(argv[1]);
  FakeLicenceManager lm(service);
  if (std::FILE *ready = std::fopen(argv[2], "w")) std::fclose(ready);
  return lm.connected() ? 0 : 1;
}
