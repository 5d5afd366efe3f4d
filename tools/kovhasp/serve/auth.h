// The logins and the rate limit of a web configuration: HTTP basic
// authentication against bcrypt hashes (libxcrypt), checked in constant
// time, and a token bucket over every request.
#ifndef KOVHASP_TOOL_AUTH_H
#define KOVHASP_TOOL_AUTH_H

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "serve/webconfig.h"

namespace kovhasp::tool::web {

class Gate {
 public:
  // `before`: the gate of the configuration read before, whose remembered
  // logins carry over for the users whose hashes stay the same.
  explicit Gate(const Config &c, const Gate *before = nullptr);

  enum class Verdict {
    pass,          // no logins asked, or the right ones
    unauthorized,  // 401, with WWW-Authenticate
    limited,       // 429: over the rate limit
    slow,          // from admit(): only verify() can tell, in a bcrypt's time
  };
  struct Result {
    Verdict verdict = Verdict::pass;
    // Why a login was refused, for the log (never its password), such as
    // "wrong password for user \"alice\""; empty for no line.
    std::string why;
  };

  // Judges one request by its Authorization header (null: none).  Takes a
  // bcrypt's time unless the same login passed lately; from any thread.
  // admit() then verify().
  Result check(const std::string *authorization);
  // The rate limit and what needs no bcrypt: never slow, never `slow`
  // unless verify() is to decide.
  Result admit(const std::string *authorization);
  // After admit() said `slow`: the bcrypt, in the time of one of the
  // highest cost in the file whoever the name is (see verify()).
  Result verify(const std::string &authorization);

  // The value of WWW-Authenticate for a 401.
  static const char *challenge() { return "Basic realm=\"kovhasp\", charset=\"UTF-8\""; }

 private:
  using Digest = std::array<unsigned char, 32>;
  Digest remembered(const std::string &user, const std::string &password, const std::string &hash) const;
  bool allowedNow();
  // The user and password of a Basic authorization; false with r->why.
  bool credentials(const std::string &authorization, std::string *user, std::string *password, Result *r) const;
  // The hash to check against: the user's, or the dummy; *known whether a
  // user has that name.  In a time that does not depend on which matched.
  const std::string &hashFor(const std::string &user, bool *known) const;

  std::vector<User> users_;
  // bcrypt settings with random salts, of each cost from the lowest in the
  // file to the highest (dummies_[cost - lowest_]): the highest for a name
  // that is no user's, the others to bring a cheaper user's check up to it.
  std::vector<std::string> dummies_;
  int lowest_ = 4, highest_ = 4;
  std::array<unsigned char, 32> key_{};  // random, for the digests of logins that passed

  mutable std::mutex mutex_;
  std::vector<Digest> passed_;  // bounded; cleared when full
  std::chrono::nanoseconds interval_;
  double burst_ = 0, tokens_ = 0;
  std::chrono::steady_clock::time_point filled_;
};

// Refused logins folded into at most one line a window (a minute) for each
// client address and reason: the first is said at once, the ones after it
// counted and said as one line when the window ends, with their number.
// A window that ends with none forgets the pair.  Thread-safe.
class RefusalFolder {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefusalFolder(std::chrono::seconds window = std::chrono::seconds(60)) : window_(window) {}

  // A refused login from `peer` for `why` ("wrong password for user
  // \"alice\""): the line to say now, or "" when it is folded.
  std::string note(const std::string &peer, const std::string &why, Clock::time_point now);
  // The lines of the windows that have ended by `now` (every window that
  // counted any when `all`, at the end).
  std::vector<std::string> due(Clock::time_point now, bool all = false);
  // Whether anything is being counted.
  bool empty() const;

 private:
  struct Fold {
    Clock::time_point start;
    std::size_t more = 0;  // refusals since the line said at the window's start
  };
  const std::chrono::seconds window_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Fold> folds_;
};

// A bcrypt hash of `password` ("$2y$NN$...", libxcrypt's, with a random
// salt) at `cost` (4 to 31), for basic_auth_users; "" when it cannot be made.
std::string hashPassword(const std::string &password, int cost);

// The SHA-256 of data.
std::array<unsigned char, 32> sha256(const std::string &data);

// Base-64 (RFC 4648, with padding) to bytes; false on anything else.
bool decodeBase64(const std::string &in, std::string *out);

}  // namespace kovhasp::tool::web

#endif
