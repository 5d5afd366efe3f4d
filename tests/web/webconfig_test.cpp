// The web configuration file: what an exporter's file gives, and for each
// mistake in one, the message with the file and line that stops serve.
#include "serve/webconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace web = kovhasp::tool::web;

namespace {

// Hashes as `htpasswd -nbBC 4` wrote them, of invented passwords.
const char *const kAliceHash = "$2y$04$I6Fwg5ARWbgK0aPfgVNUnuYEmkfa2xXrpYu1AHS6nypljhhdOe9rW";

TEST(WebConfig, AnExportersFileReadsWhole) {
  // The empty std::string comes first so that each + joins onto a string. The literals between two
  // + signs merge into one array, and adding kAliceHash, a pointer, to such an array would not
  // compile.
  const std::string text = std::string() +
                           "# TLS with logins, as the exporters write it\n"
                           "tls_server_config:\n"
                           "  cert_file: certs/server.crt\n"
                           "  key_file: certs/server.key\n"
                           "  client_auth_type: RequireAndVerifyClientCert\n"
                           "  client_ca_file: /etc/ca.pem\n"
                           "  min_version: TLS13\n"
                           "  max_version: TLS13\n"
                           "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]\n"
                           "  curve_preferences:\n"
                           "    - X25519\n"
                           "  prefer_server_cipher_suites: false\n"
                           "http_server_config:\n"
                           "  http2: false\n"
                           "  headers:\n"
                           "    Strict-Transport-Security: max-age=31536000\n"
                           "    x-frame-options: deny\n"
                           "    X-XSS-Protection: \"\"\n"
                           "basic_auth_users:\n"
                           "  alice: " +
                           kAliceHash +
                           "\n"
                           "  'bob smith': '" +
                           kAliceHash +
                           "'\n"
                           "rate_limit:\n"
                           "  interval: 1m30s\n"
                           "  burst: 20\n";
  web::Config c;
  std::string error;
  // ASSERT, because the checks below index into lists that a failed parse may leave empty. The
  // second argument is only a name for the text: no file of that name has to exist for this test.
  ASSERT_TRUE(web::parseText(text, "/etc/kovhasp/web.yml", &c, &error)) << error;
  EXPECT_TRUE(c.tlsOn);
  // The folder is cut from the name given to parseText and keeps its final slash, so a relative
  // path can be put straight after it. The certificate path itself stays as written, not yet
  // joined to the folder.
  EXPECT_EQ(c.folder, "/etc/kovhasp/");
  EXPECT_EQ(c.tls.certFile.text, "certs/server.crt");
  EXPECT_EQ(c.tls.certFile.line, 3);
  EXPECT_EQ(c.tls.keyFile.text, "certs/server.key");
  EXPECT_EQ(c.tls.clientAuth, web::ClientAuth::requireAndVerify);
  EXPECT_EQ(c.tls.minVersion, web::tls13);
  EXPECT_EQ(c.tls.maxVersion, web::tls13);
  ASSERT_EQ(c.tls.cipherSuites.size(), 1u);
  EXPECT_EQ(c.tls.cipherSuites[0].line, 9);
  // The curves come as a block list, one dash per line, while the cipher suites above come as a
  // bracketed list; both forms have to give one entry here.
  ASSERT_EQ(c.tls.curves.size(), 1u);
  EXPECT_FALSE(c.tls.preferServerCipherSuites);
  // Names as the toolkit spells them; a blank value is not sent.
  ASSERT_EQ(c.headers.size(), 2u);
  // The text has this name in lower case. It is the second of three headers, and index 1 shows
  // that the order of the file is kept; the third, X-XSS-Protection, is the blank one that brings
  // the count down to 2.
  EXPECT_EQ(c.headers[1].first, "X-Frame-Options");
  EXPECT_EQ(c.headers[1].second, "deny");
  ASSERT_EQ(c.users.size(), 2u);
  // A quoted key may hold a space, and its quotes are not part of the name. Users keep the order
  // of the file as well, so alice is at 0.
  EXPECT_EQ(c.users[1].name, "bob smith");
  EXPECT_EQ(c.users[0].hash, kAliceHash);
  // The parts of a duration add up: 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(c.rateInterval, std::chrono::seconds(90));
  EXPECT_EQ(c.rateBurst, 20);
}

// Four ways to say nothing: no bytes, only a comment, an empty document, and sections without
// content. In the last, tls_server_config has a null value and basic_auth_users an empty mapping;
// neither is a mistake, and neither turns TLS or logins on.
TEST(WebConfig, NothingInItMeansPlainHttpForAll) {
  for (const char *text : {"", "# nothing\n", "---\n", "tls_server_config:\nbasic_auth_users: {}\n"}) {
    // A new Config for each text, so that a value set by one cannot hide in the checks of the
    // next.
    web::Config c;
    std::string error;
    ASSERT_TRUE(web::parseText(text, "w.yml", &c, &error)) << text << ": " << error;
    EXPECT_FALSE(c.tlsOn) << text;
    EXPECT_TRUE(c.users.empty()) << text;
  }
}

// One faulty file and the message it must give. The text is a std::string, not a pointer like the
// others, because the case of the shortened hash is put together at run time from kAliceHash.
struct Bad {
  const char *why;
  std::string text;
  const char *error;  // the whole message starts with this
};

const Bad kBad[] = {
    {"an unknown key at the top", "tls_server_config: {}\nbasic_auth_user:\n  a: b\n",
     "w.yml:2: unknown key 'basic_auth_user'"},
    {"an unknown key in TLS", "tls_server_config:\n  cert_file: a\n  key_file: b\n  certfile: c\n",
     "w.yml:4: unknown key 'certfile' in tls_server_config"},
    {"not YAML", "tls_server_config:\n  cert_file: a\n key_file: [b\n", "w.yml:3: not YAML"},
    {"a key twice", "http_server_config: {}\nrate_limit: {}\nhttp_server_config: {}\n",
     "w.yml:3: 'http_server_config' is given twice in the file (first on line 1)"},
    {"a list for the file", "- a\n- b\n", "w.yml:1: the file must be a mapping"},
    {"a list for a path", "tls_server_config:\n  cert_file: [a]\n  key_file: b\n",
     "w.yml:2: 'cert_file' must be a string"},
    {"a certificate without its key", "tls_server_config:\n  cert_file: a\n",
     "w.yml:2: tls_server_config has a certificate but no key_file"},
    {"a key without its certificate", "tls_server_config:\n  key_file: a\n",
     "w.yml:2: tls_server_config has key_file but no cert_file"},
    {"both forms of one", "tls_server_config:\n  cert_file: a\n  cert: b\n  key_file: c\n",
     "w.yml:3: give cert or cert_file, not both"},
    {"an unknown client check", "tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: Required\n",
     "w.yml:4: client_auth_type must be NoClientCert, RequestClientCert"},
    {"a check with no authority",
     "tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: RequireAndVerifyClientCert\n",
     "w.yml:4: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
    {"an authority no one uses", "tls_server_config:\n  cert_file: a\n  key_file: b\n  client_ca_file: c\n",
     "w.yml:4: client_ca_file is given but client_auth_type NoClientCert does not check"},
    {"client checks without TLS", "tls_server_config:\n  client_auth_type: RequireAndVerifyClientCert\n",
     "w.yml:2: tls_server_config asks for client certificates"},
    {"a version in another spelling", "tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLSv1.2\n",
     "w.yml:4: 'min_version' must be TLS10, TLS11, TLS12 or TLS13, not 'TLSv1.2'"},
    {"versions the wrong way round",
     "tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n  max_version: TLS12\n",
     "w.yml:2: min_version is above max_version"},
    {"a plain password", "basic_auth_users:\n  alice: secret\n", "w.yml:2: the password of 'alice' is no bcrypt hash"},
    {"a hash of another kind", "basic_auth_users:\n  alice: $6$saltsalt$abcdefghijklmnopqrstuvwxyz\n",
     "w.yml:2: the password of 'alice' is no bcrypt hash"},
    {"a bcrypt hash cut short",
     std::string("basic_auth_users:\n  alice: ") + std::string(kAliceHash).substr(0, 59) + "\n",
     "w.yml:2: the password of 'alice' is no bcrypt hash"},
    {"a bcrypt cost out of range",
     "basic_auth_users:\n  alice: $2y$03$I6Fwg5ARWbgK0aPfgVNUnuYEmkfa2xXrpYu1AHS6nypljhhdOe9rW\n",
     "w.yml:2: the password of 'alice' is no bcrypt hash"},
    {"no hash at all", "basic_auth_users:\n  alice:\n", "w.yml:2: the password of 'alice' is no bcrypt hash"},
    {"a header the server owns", "http_server_config:\n  headers:\n    Content-Type: text/html\n",
     "w.yml:3: header 'Content-Type' cannot be set here"},
    {"a frame option browsers ignore", "http_server_config:\n  headers:\n    X-Frame-Options: allow-from x\n",
     "w.yml:3: X-Frame-Options must be deny or sameorigin"},
    {"a header split in two", "http_server_config:\n  headers:\n    X-XSS-Protection: \"0\\r\\nSet-Cookie: a=b\"\n",
     "w.yml:3: header 'X-XSS-Protection' has a control character"},
    {"an unknown HTTP key", "http_server_config:\n  http3: true\n",
     "w.yml:2: unknown key 'http3' in http_server_config"},
    {"a yes that is not", "http_server_config:\n  http2: maybe\n", "w.yml:2: 'http2' must be true or false"},
    {"a duration without unit", "rate_limit:\n  interval: 5\n  burst: 1\n", "w.yml:2: interval must be a duration"},
    {"a limit with no burst", "rate_limit:\n  interval: 1s\n", "w.yml:2: rate_limit needs a burst of at least 1"},
    {"a PKCS #12 file", "tls_server_config:\n  pfx_file: a.pfx\n",
     "w.yml:2: 'pfx_file' is not read: give the certificate and key as PEM, cert_file and key_file"},
    {"a second document", "basic_auth_users: {}\n---\nrate_limit: {}\n", "w.yml:3: a second YAML document"},
};

// Empty, but needed: it ties the parameter type Bad to the TEST_P below, and the instantiation
// finds the tests by this name.
class WebConfigBad : public testing::TestWithParam<Bad> {};

TEST_P(WebConfigBad, StopsWithTheFileAndLine) {
  web::Config c;
  std::string error;
  // Stops here if the text is accepted, since there is then no message to compare.
  ASSERT_FALSE(web::parseText(GetParam().text, "w.yml", &c, &error)) << GetParam().why;
  // rfind with position 0 tries only the start of the string, so it gives 0 for a matching prefix
  // and npos otherwise. The table can thus leave out the tail of a message, such as the parser's
  // own words after "not YAML".
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << GetParam().why << "\n  got: " << error;
  // No secret comes back in a message.
  EXPECT_EQ(error.find("$2y$04$I6Fw"), std::string::npos) << error;
}

// Makes one test for each row of kBad, numbered from 0 by its place. A row put in the middle
// shifts the numbers of those after it, so a failure is better known by its why text.
INSTANTIATE_TEST_SUITE_P(Cases, WebConfigBad, testing::ValuesIn(kBad));

TEST(WebConfig, AMissingFileIsNamed) {
  web::Config c;
  std::string error;
  ASSERT_FALSE(web::parseFile("/nonexistent/kovhasp-web.yml", &c, &error));
  // The comparison ends before the reason, whose wording comes from the system and differs between
  // platforms.
  EXPECT_EQ(error.rfind("/nonexistent/kovhasp-web.yml: cannot read: ", 0), 0u) << error;
}

// Only a regular file is read: a folder (and on Windows a device) in its
// place is refused by its kind, without reading.  FIFOs: auth_test's Live.
TEST(WebConfig, ReadsOnlyRegularFiles) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kovhasp-webconfig-folder";
  // No error if the folder is already there, for example after a run that was broken off.
  std::filesystem::create_directories(folder);
  // UTF-8 on every system, where string() would give the local code page on Windows. The result is
  // a std::string in C++17; C++20 makes it a std::u8string, which would not convert here.
  const std::string path = folder.u8string();
  std::string text, error;
  // EXPECT and not ASSERT from here on: a failed check still lets the test reach remove_all at its
  // end.
  EXPECT_FALSE(web::readFile(path, &text, &error));
#ifdef _WIN32
  EXPECT_EQ(error, path + ": is a folder, not a regular file; refused");
  // NUL is the null device of Windows, found under that name without any folder, so nothing has to
  // be made for it.
  EXPECT_FALSE(web::readFile("NUL", &text, &error));
  EXPECT_EQ(error, "NUL: is a device, not a regular file; refused");
#else
  EXPECT_EQ(error, path + ": is a directory, not a regular file; refused");
#endif
  // Binary, or Windows would write a carriage return before the line feed and the comparison of
  // the text would fail. The stream is a temporary that closes at the end of this statement, so
  // the content is on file before readFile opens it.
  std::ofstream(folder / "web.yml", std::ios::binary) << "basic_auth_users: {}\n";
  EXPECT_TRUE(web::readFile((folder / "web.yml").u8string(), &text, &error)) << error;
  // The same string went into the refused reads above; it must now hold the file's bytes and
  // nothing else.
  EXPECT_EQ(text, "basic_auth_users: {}\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
