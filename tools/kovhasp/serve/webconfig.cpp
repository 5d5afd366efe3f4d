/*
 * Turns a YAML web configuration into a checked Config, or into one message that names the path
 * and, where known, the line. parseFile gets the bytes from readFile and hands them to parseText,
 * which resets the Config, has libyaml build a document tree and lets a Reader walk it from the
 * root. The section methods write straight into the Config as they go, so after a false return it
 * may be half filled and must not be used. Rules that span several keys run only once their
 * section has been read whole, so the order of keys does not matter. readFile has one body for
 * Windows and one for POSIX, both with the same size cap.
 */
#include "serve/webconfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <yaml.h>

namespace kovhasp::tool::web {

namespace {

// Folds ASCII letters only, whatever the locale. The length test comes first, so a[i] stays in
// range and a mere prefix does not match: "YES" equals "yes", "ye" does not.
bool equalsNoCase(const std::string &a, const char *b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks one parsed document; the first error wins and stops the walk.
class Reader {
 public:
  // Keeps a pointer to the document and a reference to the Config, owning neither, so both must
  // outlive the Reader. Config::path must already be set, because every message is built through
  // where().
  Reader(yaml_document_t *doc, Config *out) : doc_(doc), c_(*out) {}

  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }

  void fail(const yaml_node_t *n, const std::string &why) {
    if (error_.empty()) error_ = c_.where(line(n)) + " " + why;
  }

  void top(yaml_node_t *root) {
    if (!root) return;  // an empty file: plain HTTP, no logins
    if (isNull(root)) return;
    if (root->type != YAML_MAPPING_NODE) return fail(root, "the file must be a mapping of keys");
    // Key names are compared exactly, case included. The callback reports nothing back; forEach
    // looks at ok() before it takes the next pair.
    forEach(root, "the file", [&](const std::string &k, yaml_node_t *key, yaml_node_t *v) {
      if (k == "tls_server_config")
        tlsSection(v);
      else if (k == "http_server_config")
        httpSection(v);
      else if (k == "basic_auth_users")
        users(v);
      else if (k == "rate_limit")
        rateLimit(v);
      else
        fail(key,
             "unknown key '" + k + "' (known: tls_server_config, http_server_config, basic_auth_users, rate_limit)");
    });
  }

 private:
  // libyaml counts lines from 0, people from 1. The shift also keeps 0 free to mean "no line",
  // which Item::given() relies on.
  static int line(const yaml_node_t *n) { return n ? static_cast<int>(n->start_mark.line) + 1 : 0; }

  // Uses the stored length rather than a terminating NUL, since a quoted scalar may hold a NUL
  // through an escape.
  static std::string text(const yaml_node_t *n) {
    return std::string(reinterpret_cast<const char *>(n->data.scalar.value), n->data.scalar.length);
  }

  // YAML's null: nothing, ~ or null, unquoted.
  static bool isNull(const yaml_node_t *n) {
    // The style decides: a plain ~ is null, a quoted "~" is a one-character string. In the same
    // way a quoted "" is a value that was given, with empty text.
    if (n->type != YAML_SCALAR_NODE || n->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string t = text(n);
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
  }

  yaml_node_t *node(int id) { return yaml_document_get_node(doc_, id); }

  // Calls f(key, keyNode, valueNode) for each pair of a mapping; refuses
  // keys that are not strings and keys given twice.
  template <class F>
  void forEach(yaml_node_t *map, const char *what, F f) {
    // Key name to the line it first stood on. libyaml itself keeps repeated keys, so they have to
    // be caught here.
    std::map<std::string, int> seen;
    // top points one past the last pair in use. Testing ok() each time round ends the walk after a
    // callback has failed.
    for (yaml_node_pair_t *p = map->data.mapping.pairs.start; ok() && p < map->data.mapping.pairs.top; ++p) {
      yaml_node_t *k = node(p->key), *v = node(p->value);
      if (!k || !v || k->type != YAML_SCALAR_NODE)
        return fail(k ? k : map, std::string("a key in ") + what + " must be a string");
      const std::string name = text(k);
      if (!seen.emplace(name, line(k)).second)
        return fail(k,
                    "'" + name + "' is given twice in " + what + " (first on line " + std::to_string(seen[name]) + ")");
      f(name, k, v);
    }
  }

  // False means either of two things: a null section, which is no error and leaves the defaults,
  // or a wrong type, for which the error is now set. Callers return in both cases.
  bool mapping(yaml_node_t *v, const std::string &key) {
    if (v->type == YAML_MAPPING_NODE) return true;
    if (!isNull(v)) fail(v, "'" + key + "' must be a mapping of keys");
    return false;
  }

  // A string value; null is "", as not given.
  bool scalar(yaml_node_t *v, const std::string &key, Item *out) {
    if (v->type != YAML_SCALAR_NODE) {
      fail(v, "'" + key + "' must be a string");
      return false;
    }
    // Returns true with *out untouched, so true does not promise a value; callers that care must
    // ask given() or look at the text.
    if (isNull(v)) return true;
    out->text = text(v);
    out->line = line(v);
    return true;
  }

  // libyaml hands over text without typing it, so the words are matched here, and a quoted "true"
  // counts as well. A null value leaves *out at the default the caller put there.
  void boolean(yaml_node_t *v, const std::string &key, bool *out) {
    Item s;
    if (!scalar(v, key, &s) || !s.given()) return;
    for (const char *t : {"true", "yes", "on"})
      if (equalsNoCase(s.text, t)) return void(*out = true);
    for (const char *t : {"false", "no", "off"})
      if (equalsNoCase(s.text, t)) return void(*out = false);
    fail(v, "'" + key + "' must be true or false, not '" + s.text + "'");
  }

  void list(yaml_node_t *v, const std::string &key, std::vector<Item> *out) {
    // A null list is the same as an absent one. Null items inside a list are skipped too, so each
    // Item stored has a real line number.
    if (isNull(v)) return;
    if (v->type != YAML_SEQUENCE_NODE) return fail(v, "'" + key + "' must be a list");
    for (yaml_node_item_t *i = v->data.sequence.items.start; ok() && i < v->data.sequence.items.top; ++i) {
      Item s;
      yaml_node_t *n = node(*i);
      // The key passed on closes and reopens the quotes that scalar() puts around it: an entry
      // that is itself a list gives "'cipher_suites' item '' must be a string".
      if (n && scalar(n, key + "' item '", &s) && s.given()) out->push_back(s);
    }
  }

  // The names must match in case, unlike the booleans. The values grow with the protocol version,
  // which is what lets min and max be compared as plain integers later.
  void version(yaml_node_t *v, const std::string &key, int *out) {
    Item s;
    if (!scalar(v, key, &s) || !s.given()) return;
    static const std::pair<const char *, int> kNames[] = {
        {"TLS10", tls10}, {"TLS11", tls11}, {"TLS12", tls12}, {"TLS13", tls13}};
    for (const auto &n : kNames)
      if (s.text == n.first) return void(*out = n.second);
    fail(v, "'" + key + "' must be TLS10, TLS11, TLS12 or TLS13, not '" + s.text + "'");
  }

  void tlsSection(yaml_node_t *v) {
    if (!mapping(v, "tls_server_config")) return;
    Tls &t = c_.tls;
    // The plain string keys, each with the Item it fills. The pointers lead into the Config
    // itself, so scalar() stores the value directly.
    const std::map<std::string, Item *> items = {{"cert_file", &t.certFile},
                                                 {"key_file", &t.keyFile},
                                                 {"client_ca_file", &t.clientCaFile},
                                                 {"cert", &t.cert},
                                                 {"key", &t.key},
                                                 {"client_ca", &t.clientCa},
                                                 {"client_auth_type", &t.clientAuthType}};
    forEach(v, "tls_server_config", [&](const std::string &k, yaml_node_t *key, yaml_node_t *val) {
      if (auto it = items.find(k); it != items.end())
        scalar(val, k, it->second);
      else if (k == "min_version")
        version(val, k, &t.minVersion);
      else if (k == "max_version")
        version(val, k, &t.maxVersion);
      else if (k == "cipher_suites")
        list(val, k, &t.cipherSuites);
      else if (k == "curve_preferences")
        list(val, k, &t.curves);
      else if (k == "client_allowed_sans")
        list(val, k, &t.clientAllowedSans);
      else if (k == "prefer_server_cipher_suites")
        boolean(val, k, &t.preferServerCipherSuites);
      else if (k == "pfx_file" || k == "pfx_password" || k == "cert_thumbprint" || k == "cert_store")
        fail(key, "'" + k +
                      "' is not read: give the certificate and key as PEM, cert_file and key_file "
                      "(openssl pkcs12 -in FILE.pfx -nodes writes both)");
      else
        fail(key, "unknown key '" + k + "' in tls_server_config");
    });
    // After an error the remaining keys were not read, so the checks below would judge an
    // incomplete section.
    if (!ok()) return;

    static const std::pair<const char *, ClientAuth> kAuth[] = {
        {"NoClientCert", ClientAuth::none},
        {"RequestClientCert", ClientAuth::request},
        {"RequireAnyClientCert", ClientAuth::requireAny},
        {"VerifyClientCertIfGiven", ClientAuth::verifyIfGiven},
        {"RequireAndVerifyClientCert", ClientAuth::requireAndVerify}};
    // Left out, the type stays ClientAuth::none. Any other value can only come from this text, so
    // the later messages that quote it or use its line always have one.
    if (t.clientAuthType.given()) {
      bool known = false;
      for (const auto &a : kAuth)
        if (t.clientAuthType.text == a.first) t.clientAuth = a.second, known = true;
      if (!known)
        return failAt(t.clientAuthType.line,
                      "client_auth_type must be NoClientCert, RequestClientCert, RequireAnyClientCert, "
                      "VerifyClientCertIfGiven or RequireAndVerifyClientCert, not '" +
                          t.clientAuthType.text + "'");
    }

    // Either half switches tlsOn on here; the pair checks below then refuse a lone half. Once the
    // section passes, tlsOn therefore means that both certificate and key are given.
    const bool certGiven = t.certFile.given() || t.cert.given();
    const bool keyGiven = t.keyFile.given() || t.key.given();
    c_.tlsOn = certGiven || keyGiven;
    const int at = line(v);
    if (t.certFile.given() && t.cert.given()) return failAt(t.cert.line, "give cert or cert_file, not both");
    if (t.keyFile.given() && t.key.given()) return failAt(t.key.line, "give key or key_file, not both");
    if (t.clientCaFile.given() && t.clientCa.given())
      return failAt(t.clientCa.line, "give client_ca or client_ca_file, not both");
    if (certGiven && !keyGiven) return failAt(at, "tls_server_config has a certificate but no key_file");
    if (keyGiven && !certGiven) return failAt(at, "tls_server_config has key_file but no cert_file");
    if (!c_.tlsOn && (t.clientAuthType.given() || t.clientCaFile.given() || t.clientCa.given()))
      return failAt(at, "tls_server_config asks for client certificates but gives no cert_file and key_file");
    // Defaults take part in this. max_version TLS11 alone fails, as the default minimum is TLS12
    // (0x0303 > 0x0302), while min_version TLS13 alone passes, being equal to the default maximum.
    if (t.minVersion > t.maxVersion) return failAt(at, "min_version is above max_version");
    const bool verifies = t.clientAuth == ClientAuth::verifyIfGiven || t.clientAuth == ClientAuth::requireAndVerify;
    if (verifies && !t.clientCaFile.given() && !t.clientCa.given())
      return failAt(t.clientAuthType.line,
                    "client_auth_type " + t.clientAuthType.text +
                        " needs client_ca_file, the authority that signs the clients' certificates");
    // As the exporters: authorities with no client check asked for is a
    // mistake; with RequestClientCert or RequireAnyClientCert they go unused.
    if (t.clientAuth == ClientAuth::none && (t.clientCaFile.given() || t.clientCa.given()))
      return failAt(t.clientCaFile.given() ? t.clientCaFile.line : t.clientCa.line,
                    "client_ca_file is given but client_auth_type " +
                        (t.clientAuthType.given() ? t.clientAuthType.text : std::string("NoClientCert")) +
                        " does not check client certificates (RequireAndVerifyClientCert does)");
    // Allowed names are accepted only with the two types that require a certificate; with the
    // others a client may present none, and there would be no names to compare.
    if (!t.clientAllowedSans.empty() && t.clientAuth != ClientAuth::requireAndVerify &&
        t.clientAuth != ClientAuth::requireAny)
      return failAt(t.clientAllowedSans.front().line,
                    "client_allowed_sans needs client_auth_type RequireAndVerifyClientCert");
  }

  // The counterpart of fail() for checks that hold a line number from an Item instead of a node.
  // The first error wins here too.
  void failAt(int l, const std::string &why) {
    if (error_.empty()) error_ = c_.where(l) + " " + why;
  }

  void httpSection(yaml_node_t *v) {
    if (!mapping(v, "http_server_config")) return;
    forEach(v, "http_server_config", [&](const std::string &k, yaml_node_t *key, yaml_node_t *val) {
      if (k == "http2") {
        // The value is parsed and then dropped, so a word that is no boolean is still an error.
        bool ignored = true;  // kovhasp serve speaks HTTP/1.1 only; either value is fine
        boolean(val, k, &ignored);
      } else if (k == "headers") {
        headers(val);
      } else {
        fail(key, "unknown key '" + k + "' in http_server_config");
      }
    });
  }

  // The exporters' own list: these five and nothing else, so that a file
  // cannot replace what the server says about its answers.
  void headers(yaml_node_t *v) {
    if (!mapping(v, "headers")) return;
    static const char *const kAllowed[] = {"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options",
                                           "X-XSS-Protection", "Strict-Transport-Security"};
    forEach(v, "headers", [&](const std::string &k, yaml_node_t *key, yaml_node_t *val) {
      // Ends up pointing at the listed spelling, which is what gets stored: x-frame-options in the
      // file becomes X-Frame-Options. A return in this callback ends the handling of one header,
      // not the whole walk.
      const char *name = nullptr;
      for (const char *a : kAllowed)
        if (equalsNoCase(k, a)) name = a;
      if (!name)
        return fail(key, "header '" + k +
                             "' cannot be set here (only Content-Security-Policy, X-Frame-Options, "
                             "X-Content-Type-Options, X-XSS-Protection and Strict-Transport-Security)");
      Item s;
      if (!scalar(val, k, &s) || s.text.empty()) return;  // blank: not sent
      // A CR or LF would end the header line and let the rest of the value pass as another header.
      // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
      // negative and fall under 0x20. A tab is refused as well.
      for (char ch : s.text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
          return fail(val, "header '" + k + "' has a control character in its value");
      // These two headers have fixed words, compared without regard to case. The value is stored
      // as written, so DENY stays DENY.
      if (equalsNoCase(k, "X-Frame-Options") && !equalsNoCase(s.text, "deny") && !equalsNoCase(s.text, "sameorigin"))
        return fail(val, "X-Frame-Options must be deny or sameorigin, not '" + s.text + "'");
      if (equalsNoCase(k, "X-Content-Type-Options") && !equalsNoCase(s.text, "nosniff"))
        return fail(val, "X-Content-Type-Options must be nosniff, not '" + s.text + "'");
      c_.headers.emplace_back(name, s.text);
    });
  }

  void users(yaml_node_t *v) {
    if (!mapping(v, "basic_auth_users")) return;
    forEach(v, "basic_auth_users", [&](const std::string &k, yaml_node_t *key, yaml_node_t *val) {
      Item s;
      if (!scalar(val, k, &s)) return;
      // Basic authentication sends name:password and splits at the first colon, so a name with a
      // colon could never match.
      if (k.empty() || k.find(':') != std::string::npos)
        return fail(key, "a user name must be non-empty and hold no ':'");
      // A null password leaves the text empty and fails here too; having no line of its own, it is
      // reported at the key. The message names the user but does not repeat the value, which may
      // be a password in clear.
      if (!isBcrypt(s.text))
        return fail(s.given() ? val : key,
                    "the password of '" + k + "' is no bcrypt hash; make one with: kovhasp hash");
      c_.users.push_back(User{k, s.text, line(key)});
    });
  }

  // Go's durations: a sequence of decimal numbers with units, such as 1s,
  // 500ms or 1m30s; 0 alone needs none.
  static bool duration(const std::string &s, std::chrono::nanoseconds *out) {
    // The comma expression stores the zero and then returns true. Only the exact text "0" passes
    // this way; "00" goes through the loop and is refused for want of a unit.
    if (s == "0") return *out = std::chrono::nanoseconds(0), true;
    static const std::pair<const char *, double> kUnits[] = {{"ns", 1},  {"us", 1e3}, {"\xc2\xb5s", 1e3}, {"ms", 1e6},
                                                             {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
    // Summed in nanoseconds. 1m30s takes two rounds: 1 * 60e9, then 30 * 1e9, in total 90e9. Units
    // may come in any order and may repeat.
    double total = 0;
    std::size_t i = 0;
    if (s.empty()) return false;
    while (i < s.size()) {
      const std::size_t start = i;
      while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
      // No digit or point where a number must start, as with a sign or a space: "-1s" is refused.
      if (i == start) return false;
      const double n = std::strtod(s.substr(start, i - start).c_str(), nullptr);
      double unit = 0;
      std::size_t len = 0;
      // At the end of the text, compare() sees an empty piece and no unit matches, so len stays 0
      // and a bare "30" is refused.
      for (const auto &u : kUnits) {
        const std::size_t l = std::strlen(u.first);
        // The longest unit that fits ("ms" before "m").
        if (l > len && s.compare(i, l, u.first) == 0) unit = u.second, len = l;
      }
      if (!len) return false;
      i += len;
      total += n * unit;
    }
    // The cap of 365 days is about 3.15e16 ns, far below the 9.2e18 that an int64 holds, so the
    // cast cannot overflow. It drops any fraction of a nanosecond.
    if (total > 86400e9 * 365) return false;
    *out = std::chrono::nanoseconds(static_cast<std::int64_t>(total));
    return true;
  }

  void rateLimit(yaml_node_t *v) {
    if (!mapping(v, "rate_limit")) return;
    // Kept as text until the whole section is read, then converted, so that the last check sees
    // both values whichever came first.
    Item interval, burst;
    forEach(v, "rate_limit", [&](const std::string &k, yaml_node_t *key, yaml_node_t *val) {
      if (k == "interval")
        scalar(val, k, &interval);
      else if (k == "burst")
        scalar(val, k, &burst);
      else
        fail(key, "unknown key '" + k + "' in rate_limit");
    });
    if (!ok()) return;
    // duration() writes its result only on success. Without an interval the rate stays 0, which
    // means no limit.
    if (interval.given() && !duration(interval.text, &c_.rateInterval))
      return failAt(interval.line, "interval must be a duration such as 1s or 500ms, not '" + interval.text + "'");
    if (burst.given()) {
      char *end = nullptr;
      const long n = std::strtol(burst.text.c_str(), &end, 10);
      // Four refusals: no digits at all, something left over as in "5x", a negative number, and
      // one too large. A number beyond long is clamped by strtol to its limit and so fails the
      // range test, which also makes the cast to int lossless.
      if (end == burst.text.c_str() || *end || n < 0 || n > 1000000)
        return failAt(burst.line, "burst must be a whole number from 0 to 1000000, not '" + burst.text + "'");
      c_.rateBurst = static_cast<int>(n);
    }
    // A bucket that holds no token would let no request through. An interval of 1s with burst left
    // out fails here, since rateBurst starts at 0; with interval 0 any accepted burst will do.
    if (c_.rateInterval.count() > 0 && c_.rateBurst < 1)
      return failAt(line(v), "rate_limit needs a burst of at least 1");
  }

  yaml_document_t *doc_;
  Config &c_;
  // Empty as long as all is well; ok() is nothing but this test.
  std::string error_;
};

}  // namespace

std::string Config::where(int line) const { return line > 0 ? path + ":" + std::to_string(line) + ":" : path + ":"; }

// folder already ends in its separator or is empty, so joining is plain appending: "conf/" and
// "tls.crt" give "conf/tls.crt". On Windows a leading backslash or a drive letter with its colon
// counts as absolute too.
std::string Config::resolve(const std::string &p) const {
  const bool absolute = !p.empty() && (p[0] == '/'
#ifdef _WIN32
                                       || p[0] == '\\' || (p.size() > 1 && p[1] == ':')
#endif
                                      );
  return absolute ? p : folder + p;
}

// Checks the form only; no password is hashed. The size test has to come first, since it makes the
// fixed positions after it valid.
bool isBcrypt(const std::string &s) {
  // $2?$NN$ then 53 characters of bcrypt's base-64 (22 of salt, 31 of hash).
  if (s.size() != 60 || s[0] != '$' || s[1] != '2' || s[3] != '$' || s[6] != '$') return false;
  if (s[2] != 'a' && s[2] != 'b' && s[2] != 'y') return false;
  if (s[4] < '0' || s[4] > '3' || s[5] < '0' || s[5] > '9') return false;
  // The digit tests alone let 00 to 39 through, so the number itself is checked as well: "$2y$10$"
  // gives 1 * 10 + 0 = 10 and passes, 03 and 32 do not.
  const int cost = (s[4] - '0') * 10 + (s[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (std::size_t i = 7; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/'))
      return false;
  }
  return true;
}

bool parseText(const std::string &text, const std::string &path, Config *out, std::string *error) {
  *out = Config();
  out->path = path;
  const std::size_t slash = path.find_last_of(
#ifdef _WIN32
      "/\\"
#else
      "/"
#endif
  );
  // Keeps the separator: "conf/web.yml" gives "conf/". A bare "web.yml" gives "", so its relative
  // paths start from the current directory.
  out->folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);

  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    *error = path + ": out of memory";
    return false;
  }
  // The parser reads from this buffer without copying it, so text must stay alive and unchanged
  // until the parser is deleted.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  yaml_document_t doc;
  // When loading fails, libyaml has already released the partial document, so only the parser is
  // deleted. The message is put together first, because deleting the parser wipes the problem and
  // its mark.
  if (!yaml_parser_load(&parser, &doc)) {
    *error = out->where(static_cast<int>(parser.problem_mark.line) + 1) +
             " not YAML: " + (parser.problem ? parser.problem : "unreadable") +
             (parser.context ? std::string(" ") + parser.context : std::string());
    yaml_parser_delete(&parser);
    return false;
  }
  Reader r(&doc, out);
  r.top(yaml_document_get_root_node(&doc));
  // A second document is a mistake, not something to ignore.
  yaml_document_t next;
  // At the end of the stream a load still succeeds but gives a document without a root, so the
  // root has to be tested before this counts as a second one. With an error already recorded, next
  // is neither loaded nor deleted.
  if (r.ok() && yaml_parser_load(&parser, &next)) {
    if (yaml_document_get_root_node(&next))
      r.fail(yaml_document_get_root_node(&next), "a second YAML document; the file holds one");
    yaml_document_delete(&next);
  }
  // From here on the Reader's document pointer dangles. Only ok() and error() may still be called,
  // as they use its own string.
  yaml_document_delete(&doc);
  yaml_parser_delete(&parser);
  if (!r.ok()) {
    *error = r.error();
    return false;
  }
  return true;
}

bool parseFile(const std::string &path, Config *out, std::string *error) {
  std::string text;
  // On a read failure *out is left as it was, and the message from readFile carries the path but
  // no line.
  if (!readFile(path, &text, error)) return false;
  return parseText(text, path, out, error);
}

namespace {
// 16 * 1048576 = 16777216 bytes. A file of exactly this size is accepted. The check follows each
// append, so at most one 8192-byte buffer beyond it is ever held.
constexpr std::size_t kLargest = 16u << 20;
const char kTooLarge[] = ": larger than 16 MB; no web configuration or certificate is that large";
const char kNotRegular[] = ", not a regular file; refused";
}  // namespace

#ifdef _WIN32

bool readFile(const std::string &path, std::string *out, std::string *error) {
  // A length of -1 makes the call count the terminating NUL as well, so wide holds its own
  // terminator: "a.yml" needs 6 characters. The second call fills the buffer that the first one
  // measured.
  std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a pipe with
  // no instance free fails at once rather than wait.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Taken before the attributes are asked for, since that call may replace the last error.
    const DWORD e = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    *error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? path + ": is a folder" + kNotRegular
                 : path + ": cannot read: Windows error " + std::to_string(e);
    return false;
  }
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(h);
    *error = path +
             (type == FILE_TYPE_PIPE   ? ": is a pipe"
              : type == FILE_TYPE_CHAR ? ": is a device"
                                       : ": is odd") +
             kNotRegular;
    return false;
  }
  out->clear();
  char buf[8192];
  DWORD n = 0;
  bool ok = true;
  // At the end of a file ReadFile succeeds with n at 0; a failure leaves ok false. Both end the
  // loop, and ok tells them apart afterwards.
  while ((ok = ReadFile(h, buf, sizeof buf, &n, nullptr) != 0) && n > 0) {
    out->append(buf, n);
    if (out->size() > kLargest) {
      CloseHandle(h);
      *error = path + kTooLarge;
      return false;
    }
  }
  // Saved before CloseHandle can change it. It means something only when ok is false.
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) {
    *error = path + ": cannot read: Windows error " + std::to_string(e);
    return false;
  }
  return true;
}

#else

bool readFile(const std::string &path, std::string *out, std::string *error) {
  // Opened without waiting (a FIFO would wait for a writer, a device for
  // its carrier), then judged by what was opened: only a regular file is
  // read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Asks about the open descriptor, not the path, so the file that is checked is the one that is
  // read even if the path is replaced in between.
  if (fstat(fd, &st) != 0) {
    *error = path + ": cannot read: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    const char *what = S_ISDIR(st.st_mode) ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : "no regular file";
    *error = path + ": is " + what + kNotRegular;
    return false;
  }
  // Earlier failures leave *out alone; from here on, a failure can leave part of the file in it.
  out->clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal cut the call short before any data arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    // The message is built before close(), which may overwrite errno.
    if (n < 0) {
      *error = path + ": cannot read: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // Zero bytes is the end of the file. A short read is not, so the loop goes on until it sees
    // zero.
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
    if (out->size() > kLargest) {
      ::close(fd);
      *error = path + kTooLarge;
      return false;
    }
  }
  ::close(fd);
  return true;
}

#endif

}  // namespace kovhasp::tool::web
