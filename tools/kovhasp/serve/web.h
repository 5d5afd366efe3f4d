// A web configuration file as `kovhasp serve` lives with it: read at start
// (any fault stops the server there), read again when it or a certificate
// it names changes, and the last good version kept when the new one is bad.
#ifndef KOVHASP_TOOL_WEB_H
#define KOVHASP_TOOL_WEB_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

  // Reads `path`; null with *error when anything in it is wrong.
  static std::unique_ptr<Live> open(const std::string &path, Log log, std::string *error);

  // The configuration for a new connection: read again first when the file
  // or a file it names has changed since.  A bad change is logged once and
  // the last good configuration kept.  From any thread.
  std::shared_ptr<const Site> current();

 private:
  Live(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {}
  // A site from the files as they are now; null with *error.  *watch: the
  // files it read or tried to, *stamps theirs from before the reading.
  std::shared_ptr<const Site> load(std::string *error, std::vector<std::string> *watch,
                                   std::vector<std::uint64_t> *stamps) const;
  std::vector<std::string> files(const Config &c) const;
  std::vector<std::uint64_t> stampsOf(const std::vector<std::string> &files) const;

  const std::string path_;
  const Log log_;
  std::mutex mutex_;
  std::shared_ptr<const Site> site_;
  std::vector<std::string> files_;     // the file itself, then those it names
  std::vector<std::uint64_t> stamps_;  // of files_, as last read (good or bad)
};

}  // namespace kovhasp::tool::web

#endif
