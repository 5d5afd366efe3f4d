// A web configuration file as `kovhasp serve` lives with it: read at start
// (any fault stops the server there), read again when it or a certificate
// it names changes, and the last good version kept when the new one is bad.
#ifndef KOVHASP_TOOL_WEB_H
#define KOVHASP_TOOL_WEB_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serve/auth.h"
#include "serve/webconfig.h"

namespace kovhasp::tool::web {

struct TlsContext;  // serve/tls_openssl.h

// Builds the TLS side of a configuration that has c.tlsOn: loads the
// certificate, the key and the client authorities.  Null with *error
// ("PATH:LINE: why", the line of the key that names the bad file).
std::shared_ptr<TlsContext> makeTlsContext(const Config &c, std::string *error);

// One good configuration, whole; immutable, shared by the connections
// opened under it.
struct Site {
  Config config;
  std::shared_ptr<TlsContext> tls;  // null: plain HTTP
  std::unique_ptr<Gate> gate;
};

class Live {
 public:
  using Log = std::function<void(const std::string &)>;
  using Digest = std::array<unsigned char, 32>;

  // Reads `path`; null with *error when anything in it is wrong.
  static std::unique_ptr<Live> open(const std::string &path, Log log, std::string *error);
  ~Live();

  // The configuration for a new connection, as last read; never touches a
  // file, so the I/O thread may ask.  From any thread.
  std::shared_ptr<const Site> current() const;

  // Reads the file and those it names again, and takes them when what they
  // hold has changed (by content: an edit that keeps size and time is
  // seen).  A bad change is logged once and the last good configuration
  // kept.  May take as long as the files take to read: never on the I/O
  // thread.
  void poll();
  // Polls every `every` on a thread of its own, until the Live goes.
  void watch(std::chrono::milliseconds every);

 private:
  Live(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {}
  // A site from the files as they are now (null with *error), the files
  // it read or tried to, and the digest of what they held; `before`, the
  // site it follows, hands on its remembered logins.
  std::shared_ptr<const Site> load(const Site *before, std::string *error, std::vector<std::string> *watch,
                                   Digest *digest) const;
  std::vector<std::string> files(const Config &c) const;

  const std::string path_;
  const Log log_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Site> site_;
  // poll()'s alone: the file itself, then those it names, and what they
  // held when last read (good or bad).
  std::vector<std::string> files_;
  Digest digest_{};

  std::mutex watchMutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace kovhasp::tool::web

#endif
