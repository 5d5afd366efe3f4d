// kovhasp serve over TLS against plain HTTP, as Prometheus scrapes it: one
// kept connection, the same 100-feature page, the same emulator; and TLS
// with a login (its bcrypt remembered after the first).  Then the login
// check itself: a name that is no user's against a user's wrong password,
// which must not answer faster.  The tool comes from KOVHASP_TOOL; runs in
// the private network namespace of tests/isolate (scripts/bench sees to it).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "page.h"
#include "serve/auth.h"
#include "service.h"
#include "timed.h"

extern char **environ;

namespace {

using bench::Page;
using bench::Service;

std::string run(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A test authority and a server certificate made once, at run time, with
// the openssl program; and a web configuration for each case.
struct Files {
  Files() {
    char tmpl[] = "/tmp/kovhasp-tls-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string d = dir + "/";
    run("cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.crt -days 30 -subj /CN=Kovhasp-Bench-Authority 2>/dev/null && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
        "-subj /CN=localhost 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 30 "
        "-extfile ext 2>/dev/null");
    hash = run("htpasswd -nbBC 10 '' kov-bench-word | tr -d ':\\n'");
    const std::string tls = "tls_server_config:\n  cert_file: " + d + "server.crt\n  key_file: " + d + "server.key\n";
    std::ofstream(d + "tls.yml") << tls;
    std::ofstream(d + "login.yml") << tls << "basic_auth_users:\n  alice: " << hash << "\n";
    ca = d + "ca.crt";
  }
  ~Files() { run("rm -rf " + dir); }
  std::string dir, ca, hash;
};

const Files &files() {
  static Files f;
  return f;
}

// `kovhasp serve` in a process of its own, with these options.
class Serve {
 public:
  explicit Serve(std::vector<std::string> options) {
    const char *tool = std::getenv("KOVHASP_TOOL");
    if (!tool) {
      std::fprintf(stderr, "tls_bench: set KOVHASP_TOOL to the kovhasp program\n");
      std::exit(2);
    }
    options.insert(options.begin(), {tool, "serve"});
    std::vector<char *> argv;
    for (std::string &o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, tool, nullptr, nullptr, argv.data(), environ) != 0) {
      std::perror("tls_bench: kovhasp serve");
      std::exit(2);
    }
  }
  ~Serve() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = 0;
};

// One kept connection, as Prometheus keeps one per target.
class Client {
 public:
  Client(const std::string &url, bool login) : curl_(curl_easy_init(), curl_easy_cleanup) {
    curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_.get(), CURLOPT_CAINFO, files().ca.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &body_);
    if (login) curl_easy_setopt(curl_.get(), CURLOPT_USERPWD, "alice:kov-bench-word");
    for (int i = 0; i < 500 && !get(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whether one scrape answered 200 with the service up.
  bool get() {
    body_.clear();
    long status = 0;
    if (curl_easy_perform(curl_.get()) != CURLE_OK) return false;
    curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status == 200 && body_.find("\nkovhasp_up 1\n") != std::string::npos;
  }

 private:
  static std::size_t append(char *data, std::size_t size, std::size_t n, void *to) {
    static_cast<std::string *>(to)->append(data, size * n);
    return size * n;
  }
  std::unique_ptr<CURL, void (*)(CURL *)> curl_;
  std::string body_;
};

void scrapes(benchmark::State &state, const char *config, bool login) {
  const Page &page = bench::cachedPage(static_cast<int>(state.range(0)));
  Service service(page);
  std::vector<std::string> options{"--listen", "127.0.0.1:9947"};
  if (config) options.insert(options.end(), {"--web.config.file", files().dir + "/" + config});
  Serve serve(options);
  Client client(config ? "https://127.0.0.1:9947/metrics" : "http://127.0.0.1:9947/metrics", login);
  bench::timed(state, page.bytes(), [&] { return client.get(); });
}

void BM_ServePlain(benchmark::State &state) { scrapes(state, nullptr, false); }
void BM_ServeTls(benchmark::State &state) { scrapes(state, "tls.yml", false); }
void BM_ServeTlsLogin(benchmark::State &state) { scrapes(state, "login.yml", true); }

#define SIZE Arg(100)->ArgName("features")->Unit(benchmark::kMicrosecond)->UseRealTime()
BENCHMARK(BM_ServePlain)->SIZE;
BENCHMARK(BM_ServeTls)->SIZE;
BENCHMARK(BM_ServeTlsLogin)->SIZE;

// One refused login in a guard thread's bcrypt: alice as htpasswd -nBC 10
// hashes, carol at cost 4 beside her (whose check is made up to cost 10).
void refusals(benchmark::State &state, const char *user) {
  kovhasp::tool::web::Config c;
  std::string error;
  if (!kovhasp::tool::web::parseText("basic_auth_users:\n  alice: " + files().hash +
                                         "\n  carol: $2y$04$I6Fwg5ARWbgK0aPfgVNUnuYEmkfa2xXrpYu1AHS6nypljhhdOe9rW\n",
                                     "b.yml", &c, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  kovhasp::tool::web::Gate gate(c);
  const std::string authorization = std::string("Basic ") + user;
  for (auto _ : state) {
    if (gate.verify(authorization).verdict != kovhasp::tool::web::Gate::Verdict::unauthorized) {
      state.SkipWithError("a wrong login passed");
      return;
    }
  }
}
// alice:wrong-word, mallory:wrong-word and carol:wrong-word, in base-64.
void BM_LoginWrongPassword(benchmark::State &state) { refusals(state, "YWxpY2U6d3Jvbmctd29yZA=="); }
void BM_LoginUnknownUser(benchmark::State &state) { refusals(state, "bWFsbG9yeTp3cm9uZy13b3Jk"); }
void BM_LoginWrongPasswordCheapUser(benchmark::State &state) { refusals(state, "Y2Fyb2w6d3Jvbmctd29yZA=="); }
BENCHMARK(BM_LoginWrongPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_LoginUnknownUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_LoginWrongPasswordCheapUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
