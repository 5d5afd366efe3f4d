/*
 * Serves TLS through Windows' SChannel in two halves. makeTlsContext turns a configuration into
 * server credentials, or refuses it with the line at fault; SchannelStream then runs a connection
 * under those credentials, asynchronously over a TCP stream. Received bytes gather in `cipher`:
 * the handshake's steps consume them first, and later `decrypt` moves them to `plain`, from which
 * reads are served. Writes go the other way, one record at a time, with the record sizes learnt in
 * the handshake's last step, so the handshake must end before the first read or write.
 */
#include "serve/tls_schannel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kovhasp::tool::web {

namespace {

// The first call only counts, the second fills. A length of -1 makes both include the NUL, so "My"
// is sized 3 and ends as 2. A count of 0 means failure and leaves the result empty.
std::wstring wide(const std::string &s) {
  std::wstring w(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
  if (!w.empty()) w.pop_back();  // the NUL
  return w;
}

// Windows' words for an error code.
std::string systemWords(DWORD code) {
  // Windows allocates the text and stores its address here; it stays null when the code has no
  // message, and LocalFree accepts a null.
  char *text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string out = text ? text : "";
  LocalFree(text);
  // System messages end in a full stop and a line break, which would land before the bracketed
  // code: 5 becomes "Access is denied (0x00000005)" on an English system.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
  return out.empty() ? std::string("error ") + hex : out + " (" + hex + ")";
}

// The first certificate in `store` that has its private key.
PCCERT_CONTEXT withKey(HCERTSTORE store) {
  // Each call frees the context passed in and returns the next, so leaving the loop early hands
  // the caller a context it must free. At the end the call returns null and nothing is left to
  // free.
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c))) {
    DWORD size = 0;
    // Only the property's presence counts, so no buffer is given. It ties a certificate to its
    // private key; the authorities' certificates that a PFX may also carry have none.
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return c;
  }
  return nullptr;
}

bool hexBytes(const std::string &s, std::vector<BYTE> *out) {
  std::string digits;
  for (char c : s)
    if (c != ' ' && c != ':') digits += c;
  // Counted after spaces and colons are dropped: a SHA-1 hash has 20 bytes, so 40 digits. The loop
  // below takes them in pairs and relies on the even count.
  if (digits.size() != 40) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = digits[j];
      v = v * 16 + static_cast<unsigned>(c >= '0' && c <= '9'   ? c - '0'
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : 99);
    }
    if (v > 255) return false;
    out->push_back(static_cast<BYTE>(v));
  }
  return true;
}

// Both ends are included: tls12 to tls13 sets the server bits of TLS 1.2 and TLS 1.3 and no
// others.
DWORD protocolsBetween(int min, int max) {
  DWORD p = 0;
  if (min <= tls10 && max >= tls10) p |= SP_PROT_TLS1_0_SERVER;
  if (min <= tls11 && max >= tls11) p |= SP_PROT_TLS1_1_SERVER;
  if (min <= tls12 && max >= tls12) p |= SP_PROT_TLS1_2_SERVER;
  if (min <= tls13 && max >= tls13) p |= SP_PROT_TLS1_3_SERVER;
  return p;
}

}  // namespace

// Releases in the reverse order of acquiring: credentials, then their certificate, then the store
// it came from. Each test matters because a refused configuration leaves a context that is only
// partly filled.
TlsContext::~TlsContext() {
  if (SecIsValidHandle(&credentials)) FreeCredentialsHandle(&credentials);
  if (certificate) CertFreeCertificateContext(certificate);
  if (store) CertCloseStore(store, 0);
}

// A refusal returns null, and whatever `ctx` had opened by then is released by its destructor. The
// settings checked first are refused before any file or store is opened.
std::shared_ptr<TlsContext> makeTlsContext(const Config &c, std::string *error) {
  const Tls &t = c.tls;
  const auto refuse = [&](int line, const std::string &why) {
    *error = c.where(line) + " " + why;
    return nullptr;
  };
  if (t.certFile.given() || t.cert.given())
    return refuse(t.certFile.given() ? t.certFile.line : t.cert.line,
                  "the Windows build takes its certificate and key as one PKCS #12 file (pfx_file, with "
                  "pfx_password; openssl pkcs12 -export makes one from a PEM pair) or from the machine's "
                  "store (cert_thumbprint), not as PEM");
  if (t.clientAuth != ClientAuth::none)
    return refuse(t.clientAuthType.line, "the Windows build does not check client certificates; "
                                         "use basic_auth_users, or NoClientCert");
  if (!t.cipherSuites.empty())
    return refuse(t.cipherSuites.front().line, "the Windows build keeps the system's cipher suites (set by "
                                               "Windows' own TLS policy); leave cipher_suites out");
  if (!t.curves.empty())
    return refuse(t.curves.front().line, "the Windows build keeps the system's curves; leave curve_preferences out");

  auto ctx = std::make_shared<TlsContext>();
  int line = 0;
  if (t.pfxFile.given()) {
    line = t.pfxFile.line;
    const std::string &p = t.pfxFile.text;
    // A leading slash or backslash, or a colon in second place as in "C:\web.pfx", leaves the path
    // as it is; "web.pfx" is looked up under the configuration's folder.
    const bool absolute = !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && p[1] == ':'));
    std::string bytes, why;
    if (!readFile(absolute ? p : c.folder + p, &bytes, &why)) return refuse(line, why);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE *>(bytes.data())};
    if (!PFXIsPFXBlob(&blob)) return refuse(line, p + ": no PKCS #12 (PFX) file");
    const std::wstring password = wide(t.pfxPassword.text);
    ctx->store = PFXImportCertStore(&blob, password.c_str(), 0);
    // The file's bytes carry the private key, and the store now has its own copy, so they are
    // wiped on success and failure alike.
    SecureZeroMemory(bytes.data(), bytes.size());
    if (!ctx->store) {
      const DWORD code = GetLastError();
      return refuse(line, p + ": cannot open it (a wrong pfx_password, or no PKCS #12 file)" +
                              (code ? ": " + systemWords(code) : std::string()));
    }
    PCCERT_CONTEXT found = withKey(ctx->store);
    if (!found) return refuse(line, p + ": holds no certificate with its private key");
    // The context takes a reference of its own and the one from withKey is given back, so exactly
    // one remains for the destructor to free.
    ctx->certificate = CertDuplicateCertificateContext(found);
    CertFreeCertificateContext(found);
  } else {
    line = t.certThumbprint.line;
    std::vector<BYTE> hash;
    if (!hexBytes(t.certThumbprint.text, &hash))
      return refuse(line, "cert_thumbprint must be the certificate's SHA-1 thumbprint, 40 hexadecimal digits");
    const std::wstring name = wide(t.certStore.given() ? t.certStore.text : "My");
    // The open-existing flag makes a misspelt store name fail here, instead of surfacing later as
    // a thumbprint that is not found.
    ctx->store = CertOpenStore(
        CERT_STORE_PROV_SYSTEM_W, 0, 0,
        CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name.c_str());
    if (!ctx->store)
      return refuse(t.certStore.given() ? t.certStore.line : line,
                    "cannot open the local machine's certificate store '" +
                        (t.certStore.given() ? t.certStore.text : std::string("My")) +
                        "': " + systemWords(GetLastError()));
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    ctx->certificate = CertFindCertificateInStore(ctx->store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                  CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!ctx->certificate)
      return refuse(line, "no certificate with thumbprint " + t.certThumbprint.text + " in the local machine's store");
  }

  // SCH_CREDENTIALS says which protocols are off, and is what TLS 1.3
  // needs; older systems know only SCHANNEL_CRED, without TLS 1.3.
  const DWORD wanted = protocolsBetween(t.minVersion, t.maxVersion);
  TLS_PARAMETERS params{};
  // The field lists what is off, hence the inversion: for tls12 to tls13 every bit is set except
  // those two server bits.
  params.grbitDisabledProtocols = ~wanted;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.cCreds = 1;
  modern.paCred = &ctx->certificate;
  modern.dwFlags = SCH_USE_STRONG_CRYPTO;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &params;
  TimeStamp expiry;
  SECURITY_STATUS s = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t *>(UNISP_NAME_W), SECPKG_CRED_INBOUND,
                                                nullptr, &modern, nullptr, nullptr, &ctx->credentials, &expiry);
  // Any failure leads here, not just a structure the system does not know. If the second attempt
  // fails too, its code is the one reported.
  if (s != SEC_E_OK) {
    SCHANNEL_CRED old{};
    old.dwVersion = SCHANNEL_CRED_VERSION;
    old.cCreds = 1;
    old.paCred = &ctx->certificate;
    old.grbitEnabledProtocols = wanted & ~static_cast<DWORD>(SP_PROT_TLS1_3_SERVER);
    old.dwFlags = SCH_USE_STRONG_CRYPTO;
    // A zero mask would mean the system's default protocols, so asking for TLS 1.3 alone could
    // admit older versions. Putting the mask back keeps the request as configured and lets
    // SChannel accept or refuse it.
    if (!old.grbitEnabledProtocols) old.grbitEnabledProtocols = wanted;
    s = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t *>(UNISP_NAME_W), SECPKG_CRED_INBOUND, nullptr, &old,
                                  nullptr, nullptr, &ctx->credentials, &expiry);
  }
  if (s != SEC_E_OK) {
    // The destructor frees any handle that looks valid, so after a failure it must be marked as
    // not held.
    SecInvalidateHandle(&ctx->credentials);
    return refuse(line, "SChannel refuses this certificate: " + systemWords(static_cast<DWORD>(s)));
  }
  return ctx;
}

}  // namespace kovhasp::tool::web

namespace kovhasp::tool::web {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

namespace {

// SChannel's failures as error codes (Windows' own category: their words
// come from FormatMessage).
error_code sspiError(SECURITY_STATUS s) {
  return error_code(static_cast<int>(s), boost::asio::error::get_system_category());
}

// ASC_REQ_ALLOCATE_MEMORY has SChannel allocate the output tokens, which is why `step` and
// shutdownSend pass null buffers and release the results with FreeContextBuffer.
constexpr ULONG kFlags = ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT | ASC_REQ_CONFIDENTIALITY |
                         ASC_REQ_EXTENDED_ERROR | ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM;

}  // namespace

// Lives on the heap so that its address stays the same when the stream object is moved: pending
// handlers hold a pointer to it.
struct SchannelStream::State {
  State(next_layer_type n, std::shared_ptr<const TlsContext> c) : next(std::move(n)), context(std::move(c)) {
    // An invalid handle means that the handshake has not begun; `step`, shutdownSend and the
    // destructor all test for it.
    SecInvalidateHandle(&handle);
  }
  ~State() {
    // Runs before the members are destroyed, so `context` still holds the credentials while the
    // security context is deleted.
    if (SecIsValidHandle(&handle)) DeleteSecurityContext(&handle);
  }

  // Reads more of the peer's bytes onto `cipher`, then calls then(error).
  void more(std::function<void(error_code)> then) {
    const std::size_t have = cipher.size();
    // Grown for the read, then cut to what came: with 100 bytes held and 300 read, the size goes
    // 100, 17508, 400. Nothing else may touch `cipher` meanwhile, as the pending read writes into
    // it.
    cipher.resize(have + kChunk + 1024);
    next.async_read_some(asio::buffer(&cipher[have], kChunk + 1024),
                         [this, have, then = std::move(then)](error_code ec, std::size_t n) {
                           cipher.resize(have + n);
                           then(ec);
                         });
  }

  // One step of the handshake over what `cipher` holds.
  void step(std::function<void(error_code)> then) {
    SecBuffer in[2] = {{static_cast<ULONG>(cipher.size()), SECBUFFER_TOKEN, cipher.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in}, outDesc{SECBUFFER_VERSION, 2, out};
    ULONG attributes = 0;
    TimeStamp expiry;
    // The first call passes no existing context and has SChannel create one in `handle`; later
    // calls continue it.
    const bool first = !SecIsValidHandle(&handle);
    const SECURITY_STATUS s =
        AcceptSecurityContext(const_cast<CredHandle *>(&context->credentials), first ? nullptr : &handle, &inDesc,
                              kFlags, 0, &handle, &outDesc, &attributes, &expiry);
    if (s == SEC_E_INCOMPLETE_MESSAGE) {
      // `cipher` is kept whole for the next attempt, because SChannel needs the message from its
      // first byte. The limit stops an unfinished message from growing without end.
      if (cipher.size() > 65536) return then(sspiError(s));
      return more([this, then](error_code ec) {
        if (ec) return then(ec);
        step(then);
      });
    }
    // What is left over belongs to the next step, or is the first record.
    std::string rest;
    // SChannel gives the count of unused bytes, which are the last ones: with 500 held and 120
    // extra, bytes 380 to 499 are kept.
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
      rest.assign(cipher.data() + cipher.size() - in[1].cbBuffer, in[1].cbBuffer);
    std::string token;
    for (SecBuffer &b : out)
      if (b.pvBuffer) {
        // Collected even when the step failed, since the output may then be an alert; it is sent
        // before the error is reported.
        if (b.cbBuffer) token.append(static_cast<const char *>(b.pvBuffer), b.cbBuffer);
        FreeContextBuffer(b.pvBuffer);
      }
    const bool ok = s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED;
    if (ok) cipher = std::move(rest);
    // Runs once the token has been sent, or at once if there was none, so the peer has its answer
    // before the next step waits for a reply.
    const auto after = [this, s, ok, then](error_code ec) {
      if (ec) return then(ec);
      if (!ok) return then(sspiError(s));
      if (s == SEC_E_OK) {
        // writeSome lays out its records by these sizes, so the handshake only counts as done once
        // they are known.
        if (QueryContextAttributesW(&handle, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK)
          return then(sspiError(SEC_E_INTERNAL_ERROR));
        return then(error_code());
      }
      // Bytes already here may be the whole next message; waiting for more first could wait
      // forever.
      if (!cipher.empty()) return step(then);
      more([this, then](error_code e) {
        if (e) return then(e);
        step(then);
      });
    };
    if (token.empty()) return after(error_code());
    // Shared with the handler, because the bytes must live until the write completes.
    auto sent = std::make_shared<std::string>(std::move(token));
    asio::async_write(next, asio::buffer(*sent), [sent, after](error_code ec, std::size_t) { after(ec); });
  }

  // Decrypts the records `cipher` holds whole onto `plain`; false on a
  // failure (*ec) or the peer's close_notify (eof).
  bool decrypt(error_code *ec) {
    while (!cipher.empty()) {
      // Decryption happens in place, inside `cipher`. The output pointers therefore point into it,
      // and `plain` must be filled before `cipher` is replaced below.
      SecBuffer b[4] = {{static_cast<ULONG>(cipher.size()), SECBUFFER_DATA, cipher.data()},
                        {0, SECBUFFER_EMPTY, nullptr},
                        {0, SECBUFFER_EMPTY, nullptr},
                        {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
      const SECURITY_STATUS s = DecryptMessage(&handle, &desc, 0, nullptr);
      if (s == SEC_E_INCOMPLETE_MESSAGE) return true;
      if (s == SEC_I_CONTEXT_EXPIRED) {
        // Returns true rather than an error: readSome first hands out what is in `plain` and
        // reports eof from this flag afterwards. Bytes after the close_notify are dropped.
        closed = true;
        cipher.clear();
        return true;
      }
      // Renegotiation and TLS 1.3's messages after the handshake are not
      // taken: this server has nothing to renegotiate.
      if (s != SEC_E_OK) {
        *ec = sspiError(s);
        return false;
      }
      std::string extra;
      for (SecBuffer &x : b) {
        if (x.BufferType == SECBUFFER_DATA && x.cbBuffer)
          plain.append(static_cast<const char *>(x.pvBuffer), x.cbBuffer);
        if (x.BufferType == SECBUFFER_EXTRA && x.cbBuffer)
          extra.assign(cipher.data() + cipher.size() - x.cbBuffer, x.cbBuffer);
      }
      cipher = std::move(extra);
      // Keeps `plain` from growing far past one record; records still in `cipher` wait for a later
      // read.
      if (plain.size() >= kChunk) return true;
    }
    return true;
  }

  next_layer_type next;
  const std::shared_ptr<const TlsContext> context;
  CtxtHandle handle;
  // All zero until the handshake succeeds.
  SecPkgContext_StreamSizes sizes{};
  std::string cipher;   // received, not yet decrypted
  std::string plain;    // decrypted, not yet read
  bool closed = false;  // the peer's close_notify came
};

SchannelStream::SchannelStream(next_layer_type next, std::shared_ptr<const TlsContext> context)
    : state_(std::make_unique<State>(std::move(next), std::move(context))) {}

// A stream must not be moved while a read is waiting for bytes: readSome's continuation holds
// `this`, not only the State.
SchannelStream::SchannelStream(SchannelStream &&) noexcept = default;
SchannelStream::~SchannelStream() = default;

SchannelStream::next_layer_type &SchannelStream::next_layer() { return state_->next; }

// The client speaks first, so the handshake starts with a read; SChannel has nothing to answer
// before that.
void SchannelStream::async_handshake(std::function<void(error_code)> then) {
  State *s = state_.get();
  s->more([s, then](error_code ec) {
    if (ec) return then(ec);
    s->step(then);
  });
}

void SchannelStream::readSome(std::vector<asio::mutable_buffer> buffers, Done done) {
  State *s = state_.get();
  // Copies what fits and keeps the rest: with 5000 bytes in `plain` and room for 4096, the next
  // read finds 904. Posting keeps the handler from running inside the call that started the read.
  const auto give = [s, buffers, done]() {
    const std::size_t n = asio::buffer_copy(buffers, asio::buffer(s->plain));
    s->plain.erase(0, n);
    asio::post(s->next.get_executor(), [done, n] { done(error_code(), n); });
  };
  // Decrypted bytes go out before eof, and held ciphertext is tried before the socket, since the
  // peer may send nothing more.
  if (!s->plain.empty()) return give();
  if (s->closed) return asio::post(s->next.get_executor(), [done] { done(asio::error::eof, 0); });
  error_code ec;
  if (!s->decrypt(&ec)) return asio::post(s->next.get_executor(), [done, ec] { done(ec, 0); });
  if (!s->plain.empty()) return give();
  if (s->closed) return asio::post(s->next.get_executor(), [done] { done(asio::error::eof, 0); });
  // Reached only when `cipher` holds no whole record. More bytes may still not complete one, so
  // the read starts over until there is data, eof or an error.
  s->more([this, buffers, done](error_code e) mutable {
    if (e) return done(e, 0);
    readSome(std::move(buffers), std::move(done));
  });
}

void SchannelStream::writeSome(std::string plain, Done done) {
  State *s = state_.get();
  // One call sends at most one record: of 20000 bytes with a maximum of 16384, the caller is told
  // 16384 and must offer the other 3616 again.
  const std::size_t n =
      std::min<std::size_t>(plain.size(), s->sizes.cbMaximumMessage ? s->sizes.cbMaximumMessage : 16384);
  auto record = std::make_shared<std::string>(s->sizes.cbHeader + n + s->sizes.cbTrailer, '\0');
  std::memcpy(&(*record)[s->sizes.cbHeader], plain.data(), n);
  SecBuffer b[4] = {{s->sizes.cbHeader, SECBUFFER_STREAM_HEADER, record->data()},
                    {static_cast<ULONG>(n), SECBUFFER_DATA, record->data() + s->sizes.cbHeader},
                    {s->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record->data() + s->sizes.cbHeader + n},
                    {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
  const SECURITY_STATUS st = EncryptMessage(&s->handle, 0, &desc, 0);
  if (st != SEC_E_OK) return asio::post(s->next.get_executor(), [done, st] { done(sspiError(st), 0); });
  // The trailer can come out shorter than the space reserved for it; the surplus must not be sent.
  record->resize(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
  // Reports plaintext bytes, not the larger count on the wire, because the caller advances its own
  // buffers by this number.
  asio::async_write(s->next, asio::buffer(*record),
                    [record, done, n](error_code ec, std::size_t) { done(ec, ec ? 0 : n); });
}

void SchannelStream::shutdownSend() {
  State *s = state_.get();
  auto &socket = s->next.socket();
  error_code ignored;
  if (SecIsValidHandle(&s->handle)) {
    // Closing takes two calls: the control token marks the context as shutting down, then
    // AcceptSecurityContext, given no input, produces the close_notify to send.
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer in{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    if (ApplyControlToken(&s->handle, &inDesc) == SEC_E_OK) {
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
      ULONG attributes = 0;
      TimeStamp expiry;
      const SECURITY_STATUS st = AcceptSecurityContext(const_cast<CredHandle *>(&s->context->credentials), &s->handle,
                                                       nullptr, kFlags, 0, nullptr, &outDesc, &attributes, &expiry);
      if ((st == SEC_E_OK || st == SEC_I_CONTEXT_EXPIRED) && out.pvBuffer && out.cbBuffer) {
        // Only what the socket takes now: the alert is a courtesy.
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(out.pvBuffer, out.cbBuffer), ignored);
      }
      if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
    }
  }
  // Done whether or not an alert went out, and also when no handshake ever began.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace kovhasp::tool::web
