// The logins and the rate limit of a web configuration: HTTP basic
// authentication against bcrypt hashes (libxcrypt), checked in constant
// time, and a token bucket over every request.
#ifndef KOVHASP_TOOL_AUTH_H
#define KOVHASP_TOOL_AUTH_H

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "serve/webconfig.h"

namespace kovhasp::tool::web {

class Gate {
 public:
  explicit Gate(const Config &c);

  enum class Verdict {
    pass,          // no logins asked, or the right ones
    unauthorized,  // 401, with WWW-Authenticate
    limited,       // 429: over the rate limit
    slow,          // from admit(): only verify() can tell, in a bcrypt's time
  };
  struct Result {
    Verdict verdict = Verdict::pass;
    // One line for a refused login (without its password), else empty.
    std::string log;
  };

  // Judges one request by its Authorization header (null: none).  `peer`
  // names the client in the log.  Takes a bcrypt's time unless the same
  // login passed lately; from any thread.  admit() then verify().
  Result check(const std::string *authorization, const std::string &peer);
  // The rate limit and what needs no bcrypt: never slow, never `slow`
  // unless verify() is to decide.
  Result admit(const std::string *authorization, const std::string &peer);
  // After admit() said `slow`: the bcrypt.
  Result verify(const std::string &authorization, const std::string &peer);

  // The value of WWW-Authenticate for a 401.
  static const char *challenge() { return "Basic realm=\"kovhasp\", charset=\"UTF-8\""; }

 private:
  using Digest = std::array<unsigned char, 32>;
  Digest remembered(const std::string &user, const std::string &password, const std::string &hash) const;
  bool allowedNow();
  // The user and password of a Basic authorization; false with r->log.
  bool credentials(const std::string &authorization, const std::string &peer, std::string *user, std::string *password,
                   Result *r) const;
  // The hash to check against: the user's, or the dummy; *known whether a
  // user has that name.  In a time that does not depend on which matched.
  const std::string &hashFor(const std::string &user, bool *known) const;

  std::vector<User> users_;
  std::string dummy_;                    // a setting of the highest cost, for a name that is no user's
  std::array<unsigned char, 32> key_{};  // random, for the digests of logins that passed

  std::mutex mutex_;
  std::vector<Digest> passed_;  // bounded; cleared when full
  std::chrono::nanoseconds interval_;
  double burst_ = 0, tokens_ = 0;
  std::chrono::steady_clock::time_point filled_;
};

// The SHA-256 of data.
std::array<unsigned char, 32> sha256(const std::string &data);

// Base-64 (RFC 4648, with padding) to bytes; false on anything else.
bool decodeBase64(const std::string &in, std::string *out);

}  // namespace kovhasp::tool::web

#endif
