// A stand-in for the licence manager's web interface: it listens on
// 127.0.0.1:1947, takes connections one after another, records the request
// bytes of the first up to the client's end of sending, and answers each as
// configured.  Tests use it only inside the private network namespace the
// test runner provides.
#ifndef KOVHASP_FAKE_LM_H
#define KOVHASP_FAKE_LM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct FakeService {
  enum Mode {
    kServe,    // send `response` (in pieces if `piece` > 0), then close
    kSilent,   // close without sending a byte
    kStall,    // send the first `piece` bytes, then go quiet for `stallMs` and close
    kReset,    // send the first `piece` bytes, then reset the connection
    kDeaf,     // never read, never send: hold the connection for `stallMs`, then close
    kEndless,  // send `response`, then spaces without end, until the client goes
  };
  Mode mode = kServe;
  std::string response;
  std::size_t piece = 0;  // bytes per send; 0 sends the response whole
  int pauseMs = 0;        // pause before every piece after the first
  int stallMs = 0;
  int connections = 1;    // connections to serve; 0 serves until destroyed
  bool parallel = false;  // answer each connection on a thread of its own, not one after another
  bool isolated = true;   // refuse to run outside the test namespace
};

class FakeLicenceManager {
 public:
  // Listening when the constructor returns.  If the port cannot be had, an
  // isolated service aborts the program; otherwise error() says why.
  explicit FakeLicenceManager(FakeService service);
  // Waits for the connections to be served (or for the listener to give up
  // after 20 s without one); a service without a limit stops at once.
  ~FakeLicenceManager();
  FakeLicenceManager(const FakeLicenceManager &) = delete;
  FakeLicenceManager &operator=(const FakeLicenceManager &) = delete;

  // Null while listening, else what failed.
  const char *error() const { return error_; }
  // The bytes the first client sent; waits until the service is over.
  const std::string &request();
  // Whether a client connected at all; waits until the service is over.
  bool connected();
  // Connections taken so far.
  int served() const { return served_.load(); }

 private:
  void serve();
  void answer(std::uintptr_t connection, bool first);
  void finish();

  FakeService service_;
  std::string request_;
  const char *error_ = nullptr;
  std::atomic<int> served_{0};
  std::atomic<bool> stop_{false};
  bool finished_ = false;
  std::uintptr_t listener_ = 0;
  std::thread thread_;
  std::vector<std::thread> answering_;  // with `parallel`: one per connection
};

// Aborts the test program unless it runs inside the private network
// namespace that tests/isolate provides, where 127.0.0.1:1947 is ours.
void requireIsolatedNetwork();

// The contents of a file, byte for byte; aborts if it cannot be read.
std::string readFile(const std::string &path);

#endif
