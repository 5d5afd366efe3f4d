// Request validation, one row per head: what is routed, what is refused,
// and with which answer.
#include "serve/request.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace kovhasp::tool::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Case {
  const char *why;
  std::string target;
  Fields fields;
  unsigned version = 11;
  bool body = false;
  // Routed: the host, target, path and query it names; refused: status 0
  // here and the answer's status and its words below.
  int status = 0;
  const char *said = "";
  std::string host = "", routed = "", path = "", query = "";
};

const Case kCases[] = {
    {"origin form",
     "/metrics?a=1",
     {{"Host", "localhost:9947"}},
     11,
     false,
     0,
     "",
     "localhost",
     "/metrics?a=1",
     "/metrics",
     "a=1"},
    {"host lower-cased, IPv6 unbracketed", "/", {{"Host", "[::1]:80"}}, 11, false, 0, "", "::1", "/", "/", ""},
    {"HTTP/1.0 needs no Host", "/", {}, 10, false, 0, "", "", "/", "/", ""},
    {"an empty Host names no host", "/", {{"Host", ""}}, 11, false, 0, "", "", "/", "/", ""},
    {"absolute form: its authority, not Host",
     "http://LocalHost:1/x?q",
     {{"Host", "elsewhere"}},
     11,
     false,
     0,
     "",
     "localhost",
     "/x?q",
     "/x",
     "q"},
    {"absolute form without a path",
     "https://localhost",
     {{"Host", "localhost"}},
     11,
     false,
     0,
     "",
     "localhost",
     "/",
     "/",
     ""},
    {"absolute form with a query and no path",
     "http://localhost?v=2",
     {{"Host", "localhost"}},
     11,
     false,
     0,
     "",
     "localhost",
     "/?v=2",
     "/",
     "v=2"},

    {"chunked body",
     "/",
     {{"Host", "localhost"}, {"Transfer-Encoding", "chunked"}},
     11,
     false,
     400,
     "Transfer-Encoding is not implemented"},
    {"Transfer-Encoding in any case, beside a length",
     "/",
     {{"Host", "localhost"}, {"content-length", "0"}, {"tRANSFER-eNCODING", "identity"}},
     11,
     false,
     400,
     "Transfer-Encoding is not implemented"},
    {"a body", "/", {{"Host", "localhost"}, {"Content-Length", "5"}}, 11, true, 400, "a request body is not taken"},
    {"HTTP/1.1 without Host", "/", {}, 11, false, 400, "no Host"},
    {"two Hosts", "/", {{"Host", "localhost"}, {"host", "elsewhere"}}, 11, false, 400, "more than one Host"},
    {"two Hosts in HTTP/1.0",
     "/",
     {{"Host", "localhost"}, {"Host", "localhost"}},
     10,
     false,
     400,
     "more than one Host"},
    {"two Hosts beside an absolute form",
     "http://localhost/",
     {{"Host", "a"}, {"Host", "b"}},
     11,
     false,
     400,
     "more than one Host"},
    {"asterisk form", "*", {{"Host", "localhost"}}, 11, false, 400, "the request target is malformed"},
    {"another scheme", "ftp://localhost/", {{"Host", "localhost"}}, 11, false, 400, "the request target is malformed"},
    {"no authority", "http:///metrics", {{"Host", "localhost"}}, 11, false, 400, "the request target is malformed"},
    {"empty target", "", {{"Host", "localhost"}}, 11, false, 400, "the request target is malformed"},
    {"user in the authority", "http://a@localhost/", {{"Host", "localhost"}}, 11, false, 400, "malformed Host"},
    {"IPv6 without brackets", "/", {{"Host", "::1"}}, 11, false, 400, "malformed Host"},
    {"bracket not closed", "/", {{"Host", "[::1"}}, 11, false, 400, "malformed Host"},
    {"junk after the bracket", "/", {{"Host", "[::1]x"}}, 11, false, 400, "malformed Host"},
    {"port alone", "/", {{"Host", ":80"}}, 11, false, 400, "malformed Host"},
    {"space in Host", "/", {{"Host", "local host"}}, 11, false, 400, "malformed Host"},
    {"path in Host", "/", {{"Host", "localhost/x"}}, 11, false, 400, "malformed Host"},
    {"a host the policy refuses", "/", {{"Host", "rebound.example"}}, 11, false, 421, "does not answer for that host"},
    {"absolute form naming a refused host",
     "http://rebound.example/",
     {{"Host", "localhost"}},
     11,
     false,
     421,
     "does not answer for that host"},
};

class Validate : public testing::TestWithParam<Case> {};

TEST_P(Validate, Head) {
  const Case &c = GetParam();
  RequestHead head;
  head.method = "GET";
  head.target = c.target;
  head.version = c.version;
  head.fields = c.fields;
  head.body = c.body;
  const HostPolicy policy = [](const std::string &h) { return h.empty() || h == "localhost" || h == "::1"; };
  auto out = validate(head, policy);
  if (c.status == 0) {
    ASSERT_TRUE(std::holds_alternative<Request>(out)) << *std::get<Response>(out).body;
    const Request &r = std::get<Request>(out);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.target, c.routed);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.headers, c.fields);
  } else {
    ASSERT_TRUE(std::holds_alternative<Response>(out));
    const Response &r = std::get<Response>(out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.close) << "a refused request closes its connection: what follows it cannot be trusted";
    ASSERT_TRUE(r.body);
    EXPECT_EQ(r.body->rfind(std::string(reasonPhrase(c.status)) + ": ", 0), 0u) << *r.body;
    EXPECT_NE(r.body->find(c.said), std::string::npos) << *r.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, Validate, testing::ValuesIn(kCases), [](const auto &param) {
  std::string name;
  for (const char *p = param.param.why; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(Validate, NoPolicyTakesAnyHost) {
  RequestHead head;
  head.method = "HEAD";
  head.target = "/";
  head.fields = {{"Host", "anything.example"}};
  auto out = validate(head, nullptr);
  ASSERT_TRUE(std::holds_alternative<Request>(out));
  EXPECT_EQ(std::get<Request>(out).host, "anything.example");
}

// What a handler throws, as its answer.
TEST(Failure, BadAllocIsBusyTheRestFail) {
  const Response busy = failure(std::make_exception_ptr(std::bad_alloc()));
  EXPECT_EQ(busy.status, 503);
  ASSERT_EQ(busy.headers.size(), 1u);
  EXPECT_EQ(busy.headers[0], (std::pair<std::string, std::string>("Retry-After", "1")));
  for (auto e : {std::make_exception_ptr(std::runtime_error("x")), std::make_exception_ptr(42)}) {
    const Response r = failure(e);
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.close);
    EXPECT_EQ(*r.body, "Internal Server Error: the request failed\n");
  }
}

}  // namespace
}  // namespace kovhasp::tool::http
