/*
 * Runs `post_blocking` against a real TLS server on loopback and checks both ends: the result the
 * caller gets and what the server recorded. The server's behaviour is set before the request is
 * made, since a connection's worker copies it when it starts. Failure tests also check how far the
 * client got, by whether the server saw a connection or a whole request.
 */
#include "http/https_post.h"

#include <chrono>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/testing/connect_proxy.h"
#include "http/testing/loopback_fixture.h"

namespace ov::http {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;
using testing::LoopbackHttpsServer;
using testing::Mode;
using testing::TestCa;

class HttpsPostTest : public testing::LoopbackHttpsTest {
 protected:
  // The fixture's options trust its own authority and bypass proxies; 5s leaves room for tests
  // that are not about time.
  PostOptions options(std::chrono::milliseconds limit = 5s) const {
    return loopback_options<PostOptions>(limit);
  }
};

TEST_F(HttpsPostTest, SendsExactlyTheRequestLineHeadersAndBody) {
  const std::string body = R"({"event":"desktop_first_run"})";
  const auto result = post_blocking(server_.url("/capture/"), "application/json", body, options());
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(*result, 200);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "POST /capture/ HTTP/1.1");
  using Header = std::pair<std::string, std::string>;
  // ElementsAre compares order and count too, so an added, missing or moved header fails the test.
  // Names are compared with the case in which they were sent.
  EXPECT_THAT(requests[0].headers,
              ::testing::ElementsAre(
                  Header{"Host", server_.host()}, Header{"User-Agent", "orvanel-desktop/1.1.0"},
                  Header{"Accept", "*/*"}, Header{"content-type", "application/json"},
                  Header{"Content-Length", std::to_string(body.size())}));
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(HttpsPostTest, OffersOnlyHttp11) {
  ASSERT_TRUE(post_blocking(server_.url("/"), "text/plain", "x", options()).ok());
  const auto connections = server_.connections();
  ASSERT_EQ(connections.size(), 1u);
  // The list holds what the client offered, not what was agreed, so an additional "h2" would fail
  // here even though the server picks http/1.1.
  EXPECT_EQ(connections[0].alpn_offered, std::vector<std::string>{"http/1.1"});
}

TEST_F(HttpsPostTest, AnyStatusIsAResultNotAnError) {
  // The 301 comes back as 301: a redirect is reported to the caller, not followed.
  for (const std::uint16_t status : {200, 204, 299, 301, 400, 413, 429, 500, 503}) {
    server_.set_behaviour({.mode = Mode::answer, .status = status});
    const auto result = post_blocking(server_.url("/"), "application/json", "{}", options());
    ASSERT_TRUE(result.ok()) << status << ": " << result.error().text;
    EXPECT_EQ(*result, status);
  }
}

TEST_F(HttpsPostTest, StatusComesWithoutReadingAnyBody) {
  // A body announced but never sent would hold the request until the limit if it were read.
  server_.set_behaviour(
      {.mode = Mode::answer, .status = 202, .response_body = "{", .announced_length = 100000});
  const auto start = std::chrono::steady_clock::now();
  // The limit is 3s and the time allowed below is 2s, so a client that waits for the missing
  // 99,999 bytes fails the test instead of passing late.
  const auto result = post_blocking(server_.url("/"), "application/json", "{}", options(3s));
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(*result, 202);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(HttpsPostTest, EmptyBodyIsAnEmptyPost) {
  ASSERT_TRUE(post_blocking(server_.url("/e"), "application/json", "", options()).ok());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The length must be sent as 0, not left out; `header` ignores case, so the lower-case name
  // finds "Content-Length".
  EXPECT_EQ(requests[0].header("content-length"), "0");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(HttpsPostTest, LargeBodyArrivesWhole) {
  std::string body(400 * 1024, 'a');
  // Every 97th byte gets a letter that depends on its position: 'a' at 0, 't' at 97 (97 % 26 =
  // 19), 'm' at 194. Lost or swapped pieces would therefore show in the comparison, which a body
  // of one repeated letter could hide.
  for (std::size_t i = 0; i < body.size(); i += 97)
    body[i] = static_cast<char>('a' + i % 26);
  const auto result = post_blocking(server_.url("/big"), "application/json", body, options());
  ASSERT_TRUE(result.ok()) << result.error().text;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, body);
}

// Every way the server can fail to answer ends with an error text within the limit.
TEST_F(HttpsPostTest, UnansweredRequestsFailWithinTheLimit) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::size_t body_size;
  };
  // The first two cases send little and wait for an answer or a handshake. The third keeps the
  // client busy sending: 600 KiB at 512 bytes per 100ms takes 1200 reads, about 120s, so the limit
  // has to cut off a transfer that is still moving.
  const Case cases[] = {
      {"never answers", {.mode = Mode::stall_after_request}, 10},
      {"never starts TLS", {.mode = Mode::stall_before_tls}, 10},
      {"reads slowly",
       {.mode = Mode::read_slowly, .slow_chunk = 512, .slow_pause = 100ms},
       600 * 1024},
  };
  constexpr auto limit = 1s;
  for (const auto& c : cases) {
    server_.set_behaviour(c.behaviour);
    const auto start = std::chrono::steady_clock::now();
    const auto result = post_blocking(server_.url("/"), "application/json",
                                      std::string(c.body_size, 'x'), options(limit));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.ok()) << c.name;
    // The lower bound shows that the limit ended the request and not some earlier error; 50ms
    // allows for timer rounding. The upper bound leaves 1.5s for a slow machine.
    EXPECT_GE(took, limit - 50ms) << c.name;
    EXPECT_LT(took, limit + 1500ms) << c.name;
  }
}

TEST_F(HttpsPostTest, ConnectionClosedWithoutAnswerIsAnError) {
  server_.set_behaviour({.mode = Mode::close_after_request});
  const auto result = post_blocking(server_.url("/"), "application/json", "{}", options());
  ASSERT_FALSE(result.ok());
  // The text is not compared, as its wording comes from the client library; it just has to be
  // there.
  EXPECT_FALSE(result.error().text.empty());
}

TEST_F(HttpsPostTest, NoListenerIsAnError) {
  std::string url;
  {
    // The server lives only in this block. Its destructor closes the listening socket, which
    // leaves a URL whose port was valid a moment ago and now has no listener.
    LoopbackHttpsServer gone(ca_.issue({"127.0.0.1"}));
    url = gone.url("/");
  }
  const auto result = post_blocking(url, "application/json", "{}", options());
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().text.empty());
}

TEST_F(HttpsPostTest, UntrustedCertificatesFail) {
  TestCa other_ca("Someone Else");
  // Each server has one thing wrong: this one has the right address but an unknown authority, the
  // next has the trusted authority but a certificate for another name.
  LoopbackHttpsServer unknown_ca(other_ca.issue({"127.0.0.1"}));
  LoopbackHttpsServer other_name(ca_.issue({"other.example"}));
  for (auto* server : {&unknown_ca, &other_name}) {
    const auto result = post_blocking(server->url("/"), "application/json", "{}", options());
    EXPECT_FALSE(result.ok());
    // A connection without a request shows that the client reached the server and gave up during
    // the handshake, before sending the POST.
    EXPECT_FALSE(server->connections().empty());
    EXPECT_TRUE(server->requests().empty());
  }
}

TEST_F(HttpsPostTest, BadInputFailsBeforeAnythingIsSent) {
  struct Case {
    std::string url;
    std::string content_type;
  };
  // The first two fail on the URL, the second because its host is empty. The others have a usable
  // URL and fail on the content type alone. The explicit length of 17 keeps the NUL after the 16
  // visible characters; without it the string would end there and be valid.
  const Case cases[] = {
      {"not a url", "application/json"},
      {"https:///capture/", "application/json"},
      {server_.url("/"), "application/json\r\nx-injected: 1"},
      {server_.url("/"), "application/json\n"},
      {server_.url("/"), std::string("application/json\0", 17)},
      {server_.url("/"), "application/\x7fjson"},
  };
  for (const auto& c : cases) {
    const auto result = post_blocking(c.url, c.content_type, "{}", options());
    EXPECT_FALSE(result.ok()) << c.url;
  }
  // Four of the cases point at this server, so an empty list shows that the check comes before
  // connecting.
  EXPECT_TRUE(server_.connections().empty());
}

TEST_F(HttpsPostTest, TabIsAValidHeaderCharacter) {
  // Tab is below 0x20 like the refused characters, so this guards the exception made for it in
  // `valid_header_value`.
  ASSERT_TRUE(post_blocking(server_.url("/"), "text/plain;\tcharset=utf-8", "x", options()).ok());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-type"), "text/plain;\tcharset=utf-8");
}

TEST_F(HttpsPostTest, AStoppedRequestThreadLeavesTheCallerRunning) {
  auto o = options();
  // The hook runs before `post_request`, so the exception ends the thread's work before a
  // connection is made, which the last check confirms. It must reach the caller as an error result
  // and not end the process.
  o.test_on_request_thread = [] { throw std::runtime_error("boom"); };
  const auto result = post_blocking(server_.url("/"), "application/json", "{}", o);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "the request thread stopped");
  EXPECT_TRUE(server_.connections().empty());
}

// A proxy named by the environment is used as the client's defaults say; its tunnel answer
// must not be taken for the server's.
TEST_F(HttpsPostTest, ProxyFromTheEnvironmentCarriesTheRequest) {
  testing::ConnectProxy proxy;
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto o = options();
  // The fixture turns proxies off, so this test has to turn them on again.
  o.test_no_proxy = false;
  // The proxy answers the tunnel request with 200, so a different status from the server shows
  // which of the two answers was returned.
  server_.set_behaviour({.mode = Mode::answer, .status = 503});
  const auto result = post_blocking(server_.url("/p"), "application/json", "{}", o);
  ::unsetenv("https_proxy");
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(*result, 503);
  EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{"CONNECT " + server_.host() + " HTTP/1.1"});
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace ov::http
