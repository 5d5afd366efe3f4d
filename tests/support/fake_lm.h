// A stand-in for the licence manager's web interface: it listens on
// 127.0.0.1:1947, takes one connection, records the request bytes up to the
// client's end of sending, and answers as configured.  Use it only inside
// the private network namespace the test runner provides.
#ifndef KOVHASP_TESTS_FAKE_LM_H
#define KOVHASP_TESTS_FAKE_LM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

struct FakeService {
  enum Mode {
    kServe,   // send `response` (in pieces if `piece` > 0), then close
    kSilent,  // close without sending a byte
    kStall,   // send the first `piece` bytes, then go quiet for `stallMs` and close
  };
  Mode mode = kServe;
  std::string response;
  std::size_t piece = 0;  // bytes per send; 0 sends the response whole
  int pauseMs = 0;        // pause before every piece after the first
  int stallMs = 0;
};

class FakeLicenceManager {
 public:
  // Listening when the constructor returns; aborts the test program if the
  // port cannot be had.
  explicit FakeLicenceManager(FakeService service);
  // Waits for the connection to be served (or for the listener to give up).
  ~FakeLicenceManager();
  FakeLicenceManager(const FakeLicenceManager &) = delete;
  FakeLicenceManager &operator=(const FakeLicenceManager &) = delete;

  // The bytes the client sent; waits until the exchange is over.
  const std::string &request();
  // Whether a client connected at all.
  bool connected();

 private:
  void serve();
  void finish();

  FakeService service_;
  std::string request_;
  bool connected_ = false;
  bool finished_ = false;
  std::uintptr_t listener_;
  std::thread thread_;
};

// Aborts the test program unless it runs inside the private network
// namespace that tests/isolate provides, where 127.0.0.1:1947 is ours.
void requireIsolatedNetwork();

// The contents of a file, byte for byte.
std::string readFile(const std::string &path);

#endif
