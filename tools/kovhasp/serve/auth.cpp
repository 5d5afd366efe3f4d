#include "serve/auth.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <crypt.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace kovhasp::tool::web {

namespace {

// Whether a and b hold the same bytes, in a time that depends on their
// lengths only.
bool sameBytes(const char *a, std::size_t an, const char *b, std::size_t bn) {
  const std::size_t n = std::max(an, bn);
  // The length difference is recorded first: the shorter text is padded with zeros below, so "a"
  // and "a" plus a zero byte would otherwise compare equal.
  unsigned char diff = an == bn ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < an ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < bn ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  // Through a volatile, so the loop is not cut short.
  volatile unsigned char v = diff;
  return v == 0;
}

void randomBytes(unsigned char *out, std::size_t n) { RAND_bytes(out, static_cast<int>(n)); }

// HMAC-SHA-256 of data under key.
std::array<unsigned char, 32> hmac(const std::array<unsigned char, 32> &key, const std::string &data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
       data.size(), out.data(), &len);
  return out;
}

}  // namespace

std::string hashPassword(const std::string &password, int cost) {
  if (cost < 4 || cost > 31 || password.find('\0') != std::string::npos) return std::string();
  unsigned char salt[16];
  randomBytes(salt, sizeof salt);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), reinterpret_cast<char *>(salt),
                        static_cast<int>(sizeof salt), setting, static_cast<int>(sizeof setting)))
    return std::string();
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char *out = crypt_rn(password.c_str(), setting, data.get(), static_cast<int>(sizeof *data));
  // A failure is "*0" or "*1", never a hash.
  return out && out[0] == '$' ? std::string(out) : std::string();
}

std::array<unsigned char, 32> sha256(const std::string &data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

namespace {

// The user name for the log: printable ASCII, at most 64 characters.
std::string printable(const std::string &s) {
  std::string out;
  for (char c : s) {
    // Tested before each append, so 64 characters pass unchanged and a 65th turns into "...".
    // Quotes and backslashes become '?', so a name cannot end the quotes around it in the log
    // line.
    if (out.size() >= 64) return out + "...";
    out += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? c : '?';
  }
  return out;
}

// How many digests of passed logins are kept. When they are cleared, each of those logins costs
// one more bcrypt.
constexpr std::size_t kRemembered = 64;

}  // namespace

bool decodeBase64(const std::string &in, std::string *out) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->clear();
  // Empty input passes this and decodes to nothing, with success. After a false return *out may
  // hold the bytes decoded so far.
  if (in.size() % 4) return false;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '=') {
      // Only at the end, at most two.
      if (i + 2 < in.size() || ++pad > 2) return false;
      continue;
    }
    if (pad) return false;
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos || c == '\0') return false;
    // acc is never masked: old bits move off the top, and only the eight wanted are taken out. For
    // "TWE=", the values 19 and 22 make 12 bits that yield 'M' and leave 4; 4 for 'E' makes 10,
    // which yield 'a' and leave 2, dropped at the end.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

namespace {
int costOf(const std::string &hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }
}  // namespace

Gate::Gate(const Config &c, const Gate *before) : users_(c.users), interval_(c.rateInterval), burst_(c.rateBurst) {
  if (!users_.empty()) lowest_ = highest_ = costOf(users_.front().hash);
  for (const User &u : users_) {
    lowest_ = std::min(lowest_, costOf(u.hash));
    highest_ = std::max(highest_, costOf(u.hash));
  }
  for (int cost = lowest_; cost <= highest_; ++cost) {
    unsigned char salt[16];
    randomBytes(salt, sizeof salt);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    const char *made = crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), reinterpret_cast<char *>(salt),
                                        static_cast<int>(sizeof salt), setting, static_cast<int>(sizeof setting));
    dummies_.emplace_back(made ? made : "");
  }
  if (before) {
    // The same key, so a remembered login's digest still matches; it holds
    // the hash, so a user whose hash changed must log in again.
    key_ = before->key_;
    std::lock_guard<std::mutex> lock(before->mutex_);
    passed_ = before->passed_;
  } else {
    randomBytes(key_.data(), key_.size());
  }
  tokens_ = burst_;
  filled_ = std::chrono::steady_clock::now();
}

// Zero bytes part the fields, so user "ab" with password "c" differs from "a" with "bc".
// credentials() refuses zero bytes in either, which keeps this unambiguous. Keeping the digest
// means the password itself need not be stored.
Gate::Digest Gate::remembered(const std::string &user, const std::string &password, const std::string &hash) const {
  std::string data = user;
  data += '\0';
  data += password;
  data += '\0';
  data += hash;
  return hmac(key_, data);
}

bool Gate::allowedNow() {
  if (interval_.count() <= 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // One token comes back per interval, up to the burst. With an interval of 100 ms, an empty
  // bucket holds 2.5 tokens after 250 ms: two requests pass at once and a third finds 0.5 and is
  // refused. A refusal costs no token, and the fraction stays for later.
  tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - filled_).count() /
                                           std::chrono::duration<double>(interval_).count());
  filled_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool Gate::credentials(const std::string &a, std::string *user, std::string *password, Result *r) const {
  // "Basic" (any case), spaces, then base-64 of user:password.
  std::string decoded;
  std::size_t i = 5;
  const bool basic =
      a.size() > 6 &&
      (a.compare(0, 5, "Basic") == 0 || a.compare(0, 5, "basic") == 0 || a.compare(0, 5, "BASIC") == 0) && a[5] == ' ';
  if (basic)
    while (i < a.size() && a[i] == ' ') ++i;
  const std::size_t colon = basic && decodeBase64(a.substr(i), &decoded) ? decoded.find(':') : std::string::npos;
  if (colon == std::string::npos || decoded.find('\0') != std::string::npos) {
    r->verdict = Verdict::unauthorized;
    r->why = "no Basic user:password in Authorization";
    return false;
  }
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  return true;
}

const std::string &Gate::hashFor(const std::string &user, bool *known) const {
  // Every name is compared, whichever matches.
  const std::string *hash = &dummies_.back();
  unsigned found = 0;
  for (const User &u : users_) {
    const unsigned same = sameBytes(u.name.data(), u.name.size(), user.data(), user.size()) ? 1u : 0u;
    if (same & ~found) hash = &u.hash;
    found |= same;
  }
  *known = found != 0;
  return *hash;
}

Gate::Result Gate::admit(const std::string *authorization) {
  Result r;
  if (!allowedNow()) {
    r.verdict = Verdict::limited;
    return r;
  }
  if (users_.empty()) return r;
  r.verdict = Verdict::unauthorized;
  if (!authorization) return r;  // no login tried: the browser's first request, say
  std::string user, password;
  if (!credentials(*authorization, &user, &password, &r)) return r;
  bool known = false;
  const std::string &hash = hashFor(user, &known);
  // The digest for a name that is no user's too, so that no time differs.
  const Digest digest = remembered(user, password, hash);
  bool seen = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Digest &d : passed_)
      seen = sameBytes(reinterpret_cast<const char *>(d.data()), d.size(),
                       reinterpret_cast<const char *>(digest.data()), digest.size()) ||
             seen;
  }
  r.verdict = known && seen ? Verdict::pass : Verdict::slow;
  return r;
}

Gate::Result Gate::verify(const std::string &authorization) {
  Result r;
  std::string user, password;
  if (!credentials(authorization, &user, &password, &r)) return r;
  // One bcrypt of the user's hash, or of the highest cost for a name that
  // is no user's; then, for a user of a lower cost, one of each cost from
  // theirs to one below the highest: 2^c + 2^c + ... + 2^(h-1) = 2^h
  // rounds, the work of one check of the highest cost.  So neither the time
  // nor the path says which names exist, whatever costs the file mixes.
  bool known = false;
  const std::string &hash = hashFor(user, &known);
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char *out = crypt_rn(password.c_str(), hash.c_str(), data.get(), static_cast<int>(sizeof *data));
  const bool match = out && sameBytes(out, std::strlen(out), hash.data(), hash.size());
  for (int cost = costOf(hash); cost < highest_; ++cost)
    crypt_rn(password.c_str(), dummies_[static_cast<std::size_t>(cost - lowest_)].c_str(), data.get(),
             static_cast<int>(sizeof *data));
  if (known && match) {
    const Digest digest = remembered(user, password, hash);
    std::lock_guard<std::mutex> lock(mutex_);
    if (passed_.size() >= kRemembered) passed_.clear();
    passed_.push_back(digest);
    return r;
  }
  r.verdict = Verdict::unauthorized;
  // The name only when it is a user's: a password typed into the name
  // field stays out of the log.
  r.why = known ? "wrong password for user \"" + printable(user) + "\"" : std::string("unknown user");
  return r;
}

Gate::Result Gate::check(const std::string *authorization) {
  Result r = admit(authorization);
  return r.verdict == Verdict::slow ? verify(*authorization) : r;
}

namespace {
constexpr std::size_t kFolds = 4096;  // pairs counted at once; past it, each refusal is said
}  // namespace

std::string RefusalFolder::note(const std::string &peer, const std::string &why, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(peer, why);
  const auto it = folds_.find(key);
  if (it != folds_.end()) {
    ++it->second.more;
    return std::string();
  }
  if (folds_.size() < kFolds) folds_.emplace(key, Fold{now, 0});
  return "refused a login from " + peer + ": " + why;
}

std::vector<std::string> RefusalFolder::due(Clock::time_point now, bool all) {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = folds_.begin(); it != folds_.end();) {
    Fold &f = it->second;
    if (!all && now - f.start < window_) {
      ++it;
      continue;
    }
    if (f.more == 0) {
      it = folds_.erase(it);
      continue;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - f.start).count();
    lines.push_back("refused " + std::to_string(f.more) + (f.more == 1 ? " more login from " : " more logins from ") +
                    it->first.first + " in the last " + std::to_string(seconds) + " s: " + it->first.second +
                    " (folded into this line)");
    f.start = now;
    f.more = 0;
    ++it;
  }
  return lines;
}

bool RefusalFolder::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folds_.empty();
}

}  // namespace kovhasp::tool::web
