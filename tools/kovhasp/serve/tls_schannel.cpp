#include "serve/tls_schannel.h"

#include <string>
#include <vector>

namespace kovhasp::tool::web {

namespace {

std::wstring wide(const std::string &s) {
  std::wstring w(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
  if (!w.empty()) w.pop_back();  // the NUL
  return w;
}

// Windows' words for an error code.
std::string systemWords(DWORD code) {
  char *text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string out = text ? text : "";
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
  return out.empty() ? std::string("error ") + hex : out + " (" + hex + ")";
}

// The first certificate in `store` that has its private key.
PCCERT_CONTEXT withKey(HCERTSTORE store) {
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c))) {
    DWORD size = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return c;
  }
  return nullptr;
}

bool hexBytes(const std::string &s, std::vector<BYTE> *out) {
  std::string digits;
  for (char c : s)
    if (c != ' ' && c != ':') digits += c;
  if (digits.size() != 40) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = digits[j];
      v = v * 16 + static_cast<unsigned>(c >= '0' && c <= '9' ? c - '0'
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : 99);
    }
    if (v > 255) return false;
    out->push_back(static_cast<BYTE>(v));
  }
  return true;
}

DWORD protocolsBetween(int min, int max) {
  DWORD p = 0;
  if (min <= tls10 && max >= tls10) p |= SP_PROT_TLS1_0_SERVER;
  if (min <= tls11 && max >= tls11) p |= SP_PROT_TLS1_1_SERVER;
  if (min <= tls12 && max >= tls12) p |= SP_PROT_TLS1_2_SERVER;
  if (min <= tls13 && max >= tls13) p |= SP_PROT_TLS1_3_SERVER;
  return p;
}

}  // namespace

TlsContext::~TlsContext() {
  if (SecIsValidHandle(&credentials)) FreeCredentialsHandle(&credentials);
  if (certificate) CertFreeCertificateContext(certificate);
  if (store) CertCloseStore(store, 0);
}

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
    const bool absolute = !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && p[1] == ':'));
    std::string bytes, why;
    if (!readFile(absolute ? p : c.folder + p, &bytes, &why)) return refuse(line, why);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE *>(bytes.data())};
    if (!PFXIsPFXBlob(&blob)) return refuse(line, p + ": no PKCS #12 (PFX) file");
    const std::wstring password = wide(t.pfxPassword.text);
    ctx->store = PFXImportCertStore(&blob, password.c_str(), 0);
    SecureZeroMemory(bytes.data(), bytes.size());
    if (!ctx->store) return refuse(line, p + ": cannot open it (a wrong pfx_password?): " + systemWords(GetLastError()));
    PCCERT_CONTEXT found = withKey(ctx->store);
    if (!found) return refuse(line, p + ": holds no certificate with its private key");
    ctx->certificate = CertDuplicateCertificateContext(found);
    CertFreeCertificateContext(found);
  } else {
    line = t.certThumbprint.line;
    std::vector<BYTE> hash;
    if (!hexBytes(t.certThumbprint.text, &hash))
      return refuse(line, "cert_thumbprint must be the certificate's SHA-1 thumbprint, 40 hexadecimal digits");
    const std::wstring name = wide(t.certStore.given() ? t.certStore.text : "My");
    ctx->store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                               CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                               name.c_str());
    if (!ctx->store)
      return refuse(t.certStore.given() ? t.certStore.line : line,
                    "cannot open the local machine's certificate store '" +
                        (t.certStore.given() ? t.certStore.text : std::string("My")) + "': " + systemWords(GetLastError()));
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
  if (s != SEC_E_OK) {
    SCHANNEL_CRED old{};
    old.dwVersion = SCHANNEL_CRED_VERSION;
    old.cCreds = 1;
    old.paCred = &ctx->certificate;
    old.grbitEnabledProtocols = wanted & ~static_cast<DWORD>(SP_PROT_TLS1_3_SERVER);
    old.dwFlags = SCH_USE_STRONG_CRYPTO;
    if (!old.grbitEnabledProtocols) old.grbitEnabledProtocols = wanted;
    s = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t *>(UNISP_NAME_W), SECPKG_CRED_INBOUND, nullptr, &old,
                                  nullptr, nullptr, &ctx->credentials, &expiry);
  }
  if (s != SEC_E_OK) {
    SecInvalidateHandle(&ctx->credentials);
    return refuse(line, "SChannel refuses this certificate: " + systemWords(static_cast<DWORD>(s)));
  }
  return ctx;
}

}  // namespace kovhasp::tool::web
