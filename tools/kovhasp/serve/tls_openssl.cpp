/*
 * Turns the TLS part of the configuration into a ready OpenSSL server context, or into one error
 * message that names the configuration line at fault. makeTlsContext() works in steps: protocol
 * versions and options, cipher suites, curves, certificate, private key, then the checking of
 * client certificates. The certificate has to precede the key, which is matched against it. The
 * helpers above it translate names, fetch PEM text and collect OpenSSL's error queue. The list of
 * allowed client names hangs on the context itself, where checkSans() finds it again during each
 * handshake that verifies a client certificate.
 */
#include "serve/tls_openssl.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kovhasp::tool::web {

namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL's reasons for the last failure, oldest first, and the queue
// emptied.
std::string opensslReason() {
  // Two queued errors come out as "first; second". An empty queue still gives a word, so a message
  // never ends in nothing.
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    const char *r = ERR_reason_error_string(e);
    if (!out.empty()) out += "; ";
    out += r ? r : "unknown error " + std::to_string(e);
  }
  return out.empty() ? "rejected" : out;
}

// One deleter for both types, so that the early returns below release what they hold.
struct Deleter {
  void operator()(BIO *b) const { BIO_free(b); }
  void operator()(X509 *x) const { X509_free(x); }
};

// The PEM of `text` if given, else the file `file` names; its line for errors.
bool pemOf(const Config &c, const Item &file, const Item &text, std::string *pem, int *line, std::string *error) {
  // Inline text wins when both are given; the file is then not read at all.
  if (text.given()) {
    *pem = text.text, *line = text.line;
    return true;
  }
  *line = file.line;
  std::string why;
  if (readFile(c.resolve(file.text), pem, &why)) return true;
  *error = c.where(file.line) + " " + why;
  return false;
}

// client_allowed_sans: the names at least one of which a client's
// certificate must carry (DNS, e-mail, URI or IP address), exactly.
int sanIndex() {
  // Reserved once, on the first call. The writer in makeTlsContext() and the reader in checkSans()
  // must use the same slot.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool sanMatches(X509 *cert, const std::vector<Item> &allowed) {
  GENERAL_NAMES *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // A certificate without the extension matches nothing; its subject's common name is not
  // consulted.
  if (!names) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
    for (const Item &a : allowed) {
      // These three kinds are compared alike, length first and then byte by byte. Case counts, an
      // allowed "*.example.org" matches only that literal text, and a name with a zero byte inside
      // cannot pass by its first part.
      if (g->type == GEN_DNS || g->type == GEN_EMAIL || g->type == GEN_URI) {
        const ASN1_IA5STRING *v = g->d.ia5;
        found = found || (a.text.size() == static_cast<std::size_t>(v->length) &&
                          std::memcmp(a.text.data(), v->data, a.text.size()) == 0);
      } else if (g->type == GEN_IPADD) {
        // Null when the allowed text is no IP address, so host names in the list are passed over
        // here. The binary forms are compared, so "::1" and "0:0:0:0:0:0:0:1" are equal.
        if (ASN1_OCTET_STRING *want = a2i_IPADDRESS(a.text.c_str())) {
          found = found || ASN1_OCTET_STRING_cmp(want, g->d.ip) == 0;
          ASN1_OCTET_STRING_free(want);
        }
      }
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

// The client's own certificate (depth 0) must carry an allowed name, when
// the context lists some.
int checkSans(int ok, X509_STORE_CTX *store) {
  // OpenSSL calls this for the issuers in the chain too; they keep the verdict they came with, as
  // does a certificate that has already failed.
  if (!ok || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
  SSL *s = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto *allowed = static_cast<const std::vector<Item> *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(s), sanIndex()));
  if (allowed && !allowed->empty() && !sanMatches(X509_STORE_CTX_get_current_cert(store), *allowed)) {
    // Without this the stored verification result would not tell that the refusal came from here.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return ok;
}

// RequestClientCert and RequireAnyClientCert take any certificate, signed
// by anyone.
int verifyAny(int, X509_STORE_CTX *store) { return checkSans(1, store); }

// Go's names of the curves, as OpenSSL calls them.
const char *groupName(const std::string &go) {
  static const std::pair<const char *, const char *> kGroups[] = {
      {"CurveP256", "P-256"}, {"CurveP384", "P-384"}, {"CurveP521", "P-521"}, {"X25519", "X25519"}};
  for (const auto &g : kGroups)
    if (go == g.first) return g.second;
  // Null lets the caller report the name together with its line.
  return nullptr;
}

// The suites a server should offer up to TLS 1.2: forward secret and
// authenticated encryption only.
constexpr const char *kDefaultCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL";

}  // namespace

std::shared_ptr<TlsContext> makeTlsContext(const Config &c, std::string *error) {
  const Tls &t = c.tls;
  auto ctx = std::make_shared<TlsContext>();
  SSL_CTX *h = ctx->ssl.native_handle();
  // Leftovers from earlier work on this thread would otherwise show up in opensslReason() as
  // causes of a failure here.
  ERR_clear_error();

  SSL_CTX_set_min_proto_version(h, t.minVersion);
  SSL_CTX_set_max_proto_version(h, t.maxVersion);
  // No compression (CRIME), no renegotiation a client can start.
  SSL_CTX_set_options(h, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                             (t.preferServerCipherSuites ? SSL_OP_CIPHER_SERVER_PREFERENCE : 0));
  // Idle connections give their read and write buffers back, which counts when many are kept open.
  SSL_CTX_set_mode(h, SSL_MODE_RELEASE_BUFFERS);

  std::string ciphers;
  if (t.cipherSuites.empty()) {
    ciphers = kDefaultCiphers;
  } else {
    // The file names suites as IANA does; OpenSSL has names of its own.
    SSL_CTX *all = SSL_CTX_new(TLS_server_method());
    // A scratch context with the widest list, so that a name is looked up among everything this
    // OpenSSL can list. Its lowered security level does not touch the real context.
    SSL_CTX_set_cipher_list(all, "ALL:@SECLEVEL=0");
    STACK_OF(SSL_CIPHER) *list = SSL_CTX_get_ciphers(all);
    for (const Item &want : t.cipherSuites) {
      const char *name = nullptr;
      for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
        const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(list, i);
        // For example, TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 in the file becomes
        // ECDHE-RSA-AES128-GCM-SHA256.
        if (const char *standard = SSL_CIPHER_standard_name(cipher); standard && want.text == standard)
          name = SSL_CIPHER_get_name(cipher);
      }
      if (!name) {
        SSL_CTX_free(all);
        *error = c.where(want.line) + " cipher suite '" + want.text + "' is not one OpenSSL offers for TLS 1.2";
        return nullptr;
      }
      // The file's order is kept, and with preferServerCipherSuites it decides which suite is
      // chosen.
      ciphers += (ciphers.empty() ? "" : ":") + std::string(name);
    }
    SSL_CTX_free(all);
  }
  // This call sets the suites up to TLS 1.2 only; those of TLS 1.3 are a separate setting in
  // OpenSSL.
  if (!SSL_CTX_set_cipher_list(h, ciphers.c_str())) {
    *error = c.where(t.cipherSuites.empty() ? 0 : t.cipherSuites.front().line) +
             " no usable cipher suite: " + opensslReason();
    return nullptr;
  }

  std::string groups;
  for (const Item &g : t.curves) {
    const char *name = groupName(g.text);
    if (!name) {
      *error = c.where(g.line) + " curve '" + g.text + "' must be CurveP256, CurveP384, CurveP521 or X25519";
      return nullptr;
    }
    groups += (groups.empty() ? "" : ":") + std::string(name);
  }
  // Used when the file lists no curves.
  if (groups.empty()) groups = "X25519:P-256:P-384";
  if (!SSL_CTX_set1_groups_list(h, groups.c_str())) {
    *error = c.where(t.curves.empty() ? 0 : t.curves.front().line) + " curves refused: " + opensslReason();
    return nullptr;
  }

  std::string pem;
  int line = 0;
  boost::system::error_code ec;
  if (!pemOf(c, t.certFile, t.cert, &pem, &line, error)) return nullptr;
  // The first certificate in the PEM is the server's own; those after it are sent along as its
  // chain.
  ctx->ssl.use_certificate_chain(boost::asio::buffer(pem), ec);
  if (ec) {
    *error = c.where(line) + " no PEM certificate here: " + opensslReason();
    return nullptr;
  }
  if (!pemOf(c, t.keyFile, t.key, &pem, &line, error)) return nullptr;
  EVP_PKEY *key = nullptr;
  {
    // The BIO reads `pem` in place without copying, so the block ends its life before the text is
    // wiped.
    std::unique_ptr<BIO, Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // No passphrase callback: a key that asks for one is refused, not waited on.
    key = PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char *, int, int, void *) { return -1; }, nullptr);
  }
  // Wiped before the result is looked at, so the failing path does it too. The string is used
  // again below for the client CAs.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!key) {
    *error = c.where(line) + " no PEM private key here (or one with a passphrase): " + opensslReason();
    return nullptr;
  }
  const bool taken = SSL_CTX_use_PrivateKey(h, key) == 1 && SSL_CTX_check_private_key(h) == 1;
  // The context took a reference of its own if it accepted the key, so this one is dropped either
  // way.
  EVP_PKEY_free(key);
  if (!taken) {
    ERR_clear_error();
    *error = c.where(line) + " the key does not belong to the certificate";
    return nullptr;
  }

  // SSL_VERIFY_PEER asks the client for a certificate but lets one without continue; the
  // FAIL_IF_NO_PEER_CERT flag ends the handshake instead. A null callback leaves OpenSSL's verdict
  // on the chain as it is, while verifyAny overrides it.
  int mode = SSL_VERIFY_NONE;
  SSL_verify_cb callback = nullptr;
  switch (t.clientAuth) {
    case ClientAuth::none: break;
    case ClientAuth::request: mode = SSL_VERIFY_PEER, callback = verifyAny; break;
    case ClientAuth::requireAny: mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, callback = verifyAny; break;
    case ClientAuth::verifyIfGiven: mode = SSL_VERIFY_PEER; break;
    case ClientAuth::requireAndVerify: mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT; break;
  }
  if (t.clientCaFile.given() || t.clientCa.given()) {
    if (!pemOf(c, t.clientCaFile, t.clientCa, &pem, &line, error)) return nullptr;
    std::unique_ptr<BIO, Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int count = 0;
    while (X509 *x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      std::unique_ptr<X509, Deleter> cert(x);
      // Two uses of one certificate: the store is what client chains are verified against, while
      // the CA list is sent to clients as a hint which certificate to offer. Neither call takes
      // over `x`, so `cert` still frees it.
      if (!X509_STORE_add_cert(SSL_CTX_get_cert_store(h), x) || !SSL_CTX_add_client_CA(h, x)) {
        *error = c.where(line) + " certificate " + std::to_string(count + 1) + " refused: " + opensslReason();
        return nullptr;
      }
      ++count;
    }
    ERR_clear_error();  // the end of the PEM
    // A client CA setting that yields no certificate is an error at start, not an empty list found
    // out at the first handshake.
    if (!count) {
      *error = c.where(line) + " no PEM certificate here";
      return nullptr;
    }
  }
  if (!t.clientAllowedSans.empty()) {
    // Copied into the TlsContext because OpenSSL stores only the pointer: the list has to live as
    // long as the context, which the Config need not.
    ctx->sans = t.clientAllowedSans;
    SSL_CTX_set_ex_data(h, sanIndex(), &ctx->sans);
    // verifyAny already ends in checkSans, so it stays; only the modes that use OpenSSL's verdict
    // need the callback set here.
    if (!callback) callback = checkSans;
  }
  SSL_CTX_set_verify(h, mode, callback);
  // Sessions resumed only where they began; needed once clients are checked.
  static const unsigned char kId[] = "kovhasp serve";
  // The length leaves out the terminating zero: 13 bytes, within OpenSSL's limit of 32.
  SSL_CTX_set_session_id_context(h, kId, sizeof kId - 1);
  return ctx;
}

}  // namespace kovhasp::tool::web
