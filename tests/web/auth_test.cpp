// Logins: for each Authorization a client may send, the verdict and the
// log line; the rate limit; and a file that changes under a running server.
#include "serve/auth.h"
#include "serve/web.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace web = kovhasp::tool::web;

namespace {

// As `htpasswd -nbBC 4` wrote them: alice / kov-word-1, bob / other-word-2.
const char *const kUsers = "basic_auth_users:\n"
                           "  alice: $2y$04$I6Fwg5ARWbgK0aPfgVNUnuYEmkfa2xXrpYu1AHS6nypljhhdOe9rW\n"
                           "  bob: $2y$04$8Ok3ZGU4N41wbcvJyD/C7OOKl.T7.H/4XtNC0y4l.eHuPk/oYaOQ6\n";

// Parses text that the test expects to be valid. EXPECT is used because a fatal ASSERT cannot
// stand in a function that returns a value.
web::Config config(const std::string &text) {
  web::Config c;
  std::string error;
  EXPECT_TRUE(web::parseText(text, "w.yml", &c, &error)) << error;
  return c;
}

// Builds the header value by base-64 encoding the credentials, three bytes to four characters. A
// missing byte counts as zero bits and its character becomes a padding sign: the single byte "a"
// (0x61) gives indexes 24 and 16, so "YQ==". The casts keep a byte above 0x7F from being
// sign-extended into the other bits.
std::string basic(const std::string &credentials) {
  static const char *const k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(credentials[i]) << 16;
    if (i + 1 < credentials.size()) n |= static_cast<unsigned char>(credentials[i + 1]) << 8;
    if (i + 2 < credentials.size()) n |= static_cast<unsigned char>(credentials[i + 2]);
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < credentials.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < credentials.size() ? k[n & 63] : '=';
  }
  return out;
}

struct Login {
  const char *why;
  std::string authorization;  // "-": no header
  web::Gate::Verdict verdict;
  const char *log;  // the log line after "from PEER", or "" for none
};

using V = web::Gate::Verdict;
const Login kLogins[] = {
    {"no header: the first request of a browser", "-", V::unauthorized, ""},
    {"the right login", basic("alice:kov-word-1"), V::pass, ""},
    {"the other user's", basic("bob:other-word-2"), V::pass, ""},
    {"a scheme in lower case", "basic " + basic("alice:kov-word-1").substr(6), V::pass, ""},
    {"a password with a colon in it is the rest", basic("alice:kov-word-1:"), V::unauthorized,
     ": wrong password for user \"alice\""},
    {"one user's password for the other", basic("bob:kov-word-1"), V::unauthorized,
     ": wrong password for user \"bob\""},
    {"a wrong password", basic("alice:kov-word-2"), V::unauthorized, ": wrong password for user \"alice\""},
    {"an empty password", basic("alice:"), V::unauthorized, ": wrong password for user \"alice\""},
    {"a name in another case", basic("Alice:kov-word-1"), V::unauthorized, ": unknown user"},
    {"a password typed as the name is not logged", basic("kov-word-1:alice"), V::unauthorized, ": unknown user"},
    {"a NUL cuts no password short", basic(std::string("alice:kov-word-1\0x", 18)), V::unauthorized,
     ": no Basic user:password in Authorization"},
    {"no colon", basic("alice"), V::unauthorized, ": no Basic user:password in Authorization"},
    {"not base-64", "Basic alice:kov-word-1", V::unauthorized, ": no Basic user:password in Authorization"},
    {"base-64 cut short", basic("alice:kov-word-1").substr(0, 20), V::unauthorized,
     ": no Basic user:password in Authorization"},
    {"another scheme", "Bearer abc", V::unauthorized, ": no Basic user:password in Authorization"},
    {"the scheme alone", "Basic", V::unauthorized, ": no Basic user:password in Authorization"},
};

class GateLogins : public testing::TestWithParam<Login> {};

TEST_P(GateLogins, VerdictAndLog) {
  static web::Gate gate(config(kUsers));  // one gate: a pass is remembered, a wrong one never
  const Login &l = GetParam();
  for (int round = 0; round < 2; ++round) {
    const web::Gate::Result r = gate.check(l.authorization == "-" ? nullptr : &l.authorization);
    EXPECT_EQ(r.verdict, l.verdict) << l.why << " (round " << round << ")";
    if (*l.log) {
      EXPECT_EQ(": " + r.why, l.log) << l.why;
    } else {
      EXPECT_EQ(r.why, "") << l.why;
    }
    EXPECT_EQ(r.why.find("kov-word"), std::string::npos) << l.why << ": a password in the log";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GateLogins, testing::ValuesIn(kLogins));

TEST(Gate, NoUsersMeansNoLogin) {
  web::Gate gate(config("http_server_config: {}\n"));
  const std::string wrong = basic("alice:nothing");
  EXPECT_EQ(gate.check(nullptr).verdict, V::pass);
  EXPECT_EQ(gate.check(&wrong).verdict, V::pass);
}

TEST(Gate, TheRateLimitCountsEveryRequest) {
  web::Gate gate(config(std::string(kUsers) + "rate_limit:\n  interval: 1h\n  burst: 2\n"));
  const std::string right = basic("alice:kov-word-1"), wrong = basic("alice:nope");
  EXPECT_EQ(gate.check(&wrong).verdict, V::unauthorized);
  EXPECT_EQ(gate.check(&right).verdict, V::pass);
  const web::Gate::Result r = gate.check(&right);
  EXPECT_EQ(r.verdict, V::limited);
  EXPECT_EQ(r.why, "");
}

// kovhasp hash's hashes pass the gate's own check, at the cost asked, and
// only for their password; costs outside bcrypt's give none.
TEST(HashPassword, PassesTheGateAtTheCostAsked) {
  for (int cost : {4, 5}) {
    const std::string hash = web::hashPassword("kov-word-9", cost);
    ASSERT_TRUE(web::isBcrypt(hash)) << hash;
    EXPECT_EQ(hash.substr(0, 7), std::string("$2y$0") + static_cast<char>('0' + cost) + "$");
    web::Gate gate(config("basic_auth_users:\n  dora: " + hash + "\n"));
    const std::string right = basic("dora:kov-word-9"), wrong = basic("dora:kov-word-8");
    EXPECT_EQ(gate.check(&wrong).verdict, V::unauthorized);
    EXPECT_EQ(gate.check(&right).verdict, V::pass);
  }
  EXPECT_NE(web::hashPassword("kov-word-9", 4), web::hashPassword("kov-word-9", 4)) << "the same salt twice";
  for (int cost : {3, 32}) EXPECT_EQ(web::hashPassword("kov-word-9", cost), "") << cost;
  EXPECT_EQ(web::hashPassword(std::string("kov\0word", 8), 4), "");
}

// A login that passed is remembered across a new reading of the file for
// as long as that user's hash stays; a changed hash asks for a bcrypt.
TEST(Gate, RemembersLoginsAcrossAReadingThatKeepsTheHash) {
  const std::string right = basic("alice:kov-word-1");
  web::Gate first(config(kUsers));
  EXPECT_EQ(first.admit(&right).verdict, V::slow);
  EXPECT_EQ(first.check(&right).verdict, V::pass);
  EXPECT_EQ(first.admit(&right).verdict, V::pass);

  web::Gate same(config(std::string(kUsers) + "http_server_config: {}\n"), &first);
  EXPECT_EQ(same.admit(&right).verdict, V::pass) << "the reading forgot alice";
  // alice with bob's hash: her old password must be checked again (and fail).
  std::string other = kUsers;
  other.replace(other.find("$2y$04$I6"), 60, other.substr(other.find("$2y$04$8O"), 60));
  web::Gate changed(config(other), &same);
  EXPECT_EQ(changed.admit(&right).verdict, V::slow);
  EXPECT_EQ(changed.verify(right).verdict, V::unauthorized);
  web::Gate fresh(config(kUsers));
  EXPECT_EQ(fresh.admit(&right).verdict, V::slow) << "a gate of its own shares nothing";
}

// Refusals folded: the first of each address and reason said at once, the
// rest of its minute as one line with their number, a quiet minute forgets.
TEST(RefusalFolder, OneLineAMinuteForEachAddressAndReason) {
  using namespace std::chrono_literals;
  web::RefusalFolder f;
  const auto t = web::RefusalFolder::Clock::now();
  const std::string wrong = "wrong password for user \"alice\"";
  EXPECT_EQ(f.note("192.0.2.7", wrong, t), "refused a login from 192.0.2.7: wrong password for user \"alice\"");
  EXPECT_EQ(f.note("192.0.2.7", wrong, t + 1s), "");
  EXPECT_EQ(f.note("192.0.2.7", wrong, t + 2s), "");
  EXPECT_EQ(f.note("192.0.2.7", "unknown user", t + 2s), "refused a login from 192.0.2.7: unknown user");
  EXPECT_EQ(f.note("192.0.2.8", wrong, t + 3s), "refused a login from 192.0.2.8: wrong password for user \"alice\"");
  EXPECT_TRUE(f.due(t + 59s).empty());
  EXPECT_EQ(f.due(t + 60s), std::vector<std::string>{"refused 2 more logins from 192.0.2.7 in the last 60 s: wrong "
                                                     "password for user \"alice\" (folded into this line)"});
  // Still folding: the next minute's refusals are counted, not said.
  EXPECT_EQ(f.note("192.0.2.7", wrong, t + 61s), "");
  EXPECT_EQ(f.due(t + 120s), std::vector<std::string>{"refused 1 more login from 192.0.2.7 in the last 60 s: wrong "
                                                      "password for user \"alice\" (folded into this line)"});
  // A quiet minute forgets the pair: the next refusal is said at once.
  EXPECT_TRUE(f.due(t + 180s).empty());
  EXPECT_EQ(f.note("192.0.2.7", wrong, t + 181s), "refused a login from 192.0.2.7: wrong password for user \"alice\"");
  EXPECT_EQ(f.note("192.0.2.7", wrong, t + 182s), "");
  EXPECT_EQ(f.due(t + 190s, true), std::vector<std::string>{"refused 1 more login from 192.0.2.7 in the last 9 s: "
                                                            "wrong password for user \"alice\" (folded into this "
                                                            "line)"});
}

#ifndef _WIN32
// A file edited under a running server, as each poll finds it: a good
// change is taken, a bad one logged once and the last good configuration
// kept, its mending seen.
TEST(Live, ReadsAgainWhenTheFileChanges) {
  char dir[] = "/tmp/kovhasp-web-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/web.yml";
  const auto write = [&](const std::string &text) {
    const std::string tmp = path + ".new";
    std::ofstream(tmp) << text;
    ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);  // as editors and config managers do
  };
  std::vector<std::string> logs;
  std::string error;

  write("basic_auth_users:\n  alice: x\n");
  EXPECT_FALSE(web::Live::open(
      path, [&](const std::string &s) { logs.push_back(s); }, &error));
  EXPECT_EQ(error, path + ":2: the password of 'alice' is no bcrypt hash; make one with: kovhasp hash");

  write(kUsers);
  auto live = web::Live::open(
      path, [&](const std::string &s) { logs.push_back(s); }, &error);
  ASSERT_TRUE(live) << error;
  const auto first = live->current();
  live->poll();
  EXPECT_EQ(live->current(), first);
  EXPECT_EQ(first->config.users.size(), 2u);
  EXPECT_TRUE(logs.empty());

  write("basic_auth_users:\n  carol: $2y$04$8Ok3ZGU4N41wbcvJyD/C7OOKl.T7.H/4XtNC0y4l.eHuPk/oYaOQ6\n");
  EXPECT_EQ(live->current(), first) << "only a poll reads the file";
  live->poll();
  const auto second = live->current();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->config.users.at(0).name, "carol");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "read " + path + " again");

  write("basic_auth_users:\n  carol: $2y$04$8Ok3\n");
  live->poll();
  live->poll();
  EXPECT_EQ(live->current(), second);
  ASSERT_EQ(logs.size(), 2u) << "a bad change is said once";
  EXPECT_EQ(logs[1], path + ":2: the password of 'carol' is no bcrypt hash; make one with: kovhasp hash; keeping the "
                            "configuration read before");

  std::remove(path.c_str());
  live->poll();
  EXPECT_EQ(live->current(), second);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2].rfind(path + ": cannot read: ", 0), 0u) << logs[2];

  write(kUsers);
  live->poll();
  const auto mended = live->current();
  EXPECT_NE(mended, second);
  EXPECT_EQ(mended->config.users.size(), 2u);

  // HTTPS cannot start or stop under a listening socket.
  write("tls_server_config:\n  cert_file: /nonexistent/c.pem\n  key_file: k.pem\n");
  live->poll();
  EXPECT_EQ(live->current(), mended);
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[4].rfind(path + ":2: /nonexistent/c.pem: cannot read", 0), 0u) << logs[4];

  std::remove(path.c_str());
  rmdir(dir);
}

// What is read decides, not the file's size, time or inode: an edit in
// place that keeps all three is taken.
TEST(Live, SeesAnEditThatKeepsSizeAndTime) {
  char dir[] = "/tmp/kovhasp-web-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/web.yml";
  std::ofstream(path) << kUsers;
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::vector<std::string> logs;
  std::string error;
  auto live = web::Live::open(
      path, [&](const std::string &s) { logs.push_back(s); }, &error);
  ASSERT_TRUE(live) << error;
  const std::string right = basic("alice:kov-word-1");
  EXPECT_EQ(live->current()->gate->check(&right).verdict, V::pass);

  // bob's hash for alice: the same length, written over the old bytes.
  std::string text = kUsers;
  const std::size_t alice = text.find("$2y$04$I6"), bob = text.find("$2y$04$8O");
  text.replace(alice, 60, text.substr(bob, 60));
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_ino, before.st_ino);

  live->poll();
  ASSERT_EQ(logs, std::vector<std::string>{"read " + path + " again"});
  EXPECT_EQ(live->current()->gate->check(&right).verdict, V::unauthorized) << "the old password still passes";
  const std::string now = basic("alice:other-word-2");
  EXPECT_EQ(live->current()->gate->check(&now).verdict, V::pass);
  std::remove(path.c_str());
  rmdir(dir);
}

// A file put in the place of the configuration, or of a file it names,
// that is no regular file: refused at once, whatever it would do to a
// reader (a FIFO waits for a writer for ever), the last good configuration
// kept, the log saying why.
TEST(Live, RefusesWhatIsNoRegularFile) {
  char dir[] = "/tmp/kovhasp-web-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string d = dir, path = d + "/web.yml", fifo = d + "/fifo", folder = d + "/folder";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::ofstream(path) << kUsers;
  std::vector<std::string> logs;
  std::string error;
  auto live = web::Live::open(
      path, [&](const std::string &s) { logs.push_back(s); }, &error);
  ASSERT_TRUE(live) << error;
  const auto good = live->current();

  struct Case {
    const char *why;
    std::string in, said;  // what takes the file's place; the log line wanted
  } cases[] = {
      {"a FIFO as the file", fifo, path + ": is a FIFO, not a regular file; refused"},
      {"a folder as the file", folder, path + ": is a directory, not a regular file; refused"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(std::rename(c.in.c_str(), path.c_str()), 0) << c.why;
    live->poll();
    EXPECT_EQ(live->current(), good) << c.why;
    ASSERT_FALSE(logs.empty()) << c.why;
    EXPECT_EQ(logs.back(), c.said + "; keeping the configuration read before") << c.why;
    ASSERT_EQ(std::rename(path.c_str(), c.in.c_str()), 0) << c.why;
  }
  // A certificate named by the file.
  std::ofstream(path + ".new") << "tls_server_config:\n  cert_file: fifo\n  key_file: k.pem\n";
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  live->poll();
  EXPECT_EQ(live->current(), good);
  EXPECT_EQ(logs.back(), path + ":2: " + fifo +
                             ": is a FIFO, not a regular file; refused; keeping the "
                             "configuration read before");
  EXPECT_EQ(logs.size(), 3u);
  std::remove(path.c_str());
  std::remove(fifo.c_str());
  rmdir(folder.c_str());
  rmdir(dir);
}
#endif

}  // namespace
