// The web configuration file of `kovhasp serve --web.config.file`, in the
// format the Prometheus exporters share (YAML): TLS, logins with bcrypt
// hashes, extra response headers, a rate limit.  An exporter's file works
// here unchanged.  Read with libyaml; every error names the file and line.
#ifndef KOVHASP_TOOL_WEBCONFIG_H
#define KOVHASP_TOOL_WEBCONFIG_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kovhasp::tool::web {

// A value as written, with the line it is on (1-based; 0: not given).
struct Item {
  std::string text;
  int line = 0;
  bool given() const { return line != 0; }
};

enum class ClientAuth {
  none,              // NoClientCert
  request,           // RequestClientCert: asked for, not checked
  requireAny,        // RequireAnyClientCert: required, not checked
  verifyIfGiven,     // VerifyClientCertIfGiven
  requireAndVerify,  // RequireAndVerifyClientCert
};

// TLS protocol versions, as 0x0301 (1.0) to 0x0304 (1.3).
enum TlsVersion : int { tls10 = 0x0301, tls11 = 0x0302, tls12 = 0x0303, tls13 = 0x0304 };

struct Tls {
  // PEM: a file each, or the text itself.  Paths are as written; the
  // loaders read them relative to the configuration file's folder.
  Item certFile, keyFile, clientCaFile;
  Item cert, key, clientCa;
  Item clientAuthType;  // as written, for errors
  ClientAuth clientAuth = ClientAuth::none;
  int minVersion = tls12, maxVersion = tls13;
  std::vector<Item> cipherSuites;  // IANA names, for TLS 1.2 and below
  std::vector<Item> curves;        // CurveP256, CurveP384, CurveP521, X25519
  bool preferServerCipherSuites = true;
  std::vector<Item> clientAllowedSans;
};

struct User {
  std::string name;
  std::string hash;  // bcrypt, "$2y$10$..."
  int line = 0;
};

struct Config {
  std::string path;    // the file, as given
  std::string folder;  // where its relative paths start ("" or ending in the separator)
  bool tlsOn = false;  // a certificate is given
  Tls tls;
  std::vector<User> users;                                   // none: no login asked
  std::vector<std::pair<std::string, std::string>> headers;  // added to every answer
  // A token bucket over every request: one token each `interval`, at most
  // `burst` kept; interval 0: no limit.
  std::chrono::nanoseconds rateInterval{0};
  int rateBurst = 0;

  // PATH:LINE: (or PATH: for line 0), the start of every message.
  std::string where(int line) const;
  // A path the file names, relative to its folder unless absolute.
  std::string resolve(const std::string &p) const;
};

// Reads and checks `path`; false with *error ("PATH:LINE: why") when the
// file cannot be read, is not YAML, has an unknown key or a bad value.
// Certificates and keys are read by the TLS layer, not here.
bool parseFile(const std::string &path, Config *out, std::string *error);
// The same from text in memory (the tests), as if read from `path`.
bool parseText(const std::string &text, const std::string &path, Config *out, std::string *error);

// Whether s is a bcrypt hash that libxcrypt takes ($2a$, $2b$, $2y$, cost
// 04 to 31).
bool isBcrypt(const std::string &s);

// The contents of a regular file (UTF-8 path); false with *error ("PATH:
// why") on failure, and for anything else (a FIFO, a device, a socket, a
// directory), which is refused without waiting on it.
bool readFile(const std::string &path, std::string *out, std::string *error);

}  // namespace kovhasp::tool::web

#endif
