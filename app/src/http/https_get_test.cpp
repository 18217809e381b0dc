/*
 * Exercises the HTTPS download functions against a local server: status and body, the size limit,
 * the https-only rule, redirect permission, delivery in pieces and the time limit. Each test sets
 * the server's behaviour, makes a blocking request, and then checks the result. Several also count
 * the requests the server saw, because a correct error alone would not show that a forbidden
 * address was left alone. Those counts keep growing within a test, even when the behaviour is
 * replaced.
 */
#include "http/https_get.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "http/testing/loopback_fixture.h"

namespace ov::http {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;
using testing::LoopbackHttpsServer;
using testing::Mode;
using testing::Reply;
using testing::TestCa;

class HttpsGetTest : public testing::LoopbackHttpsTest {
 protected:
  GetOptions options(std::size_t max_bytes = 1024 * 1024,
                     std::chrono::milliseconds limit = 5s) const {
    auto o = loopback_options<GetOptions>(limit);
    o.max_bytes = max_bytes;
    return o;
  }
};

TEST_F(HttpsGetTest, ReturnsTheStatusAndTheWholeBody) {
  // The zero byte shows that the body is handled by length and not as a C string.
  std::string big(300 * 1024, 'p');
  big[1000] = '\0';
  server_.set_behaviour({.routes = {{"/ok", Reply{200, big, {}}},
                                    {"/missing", Reply{404, "nope", {}}}}});
  const auto ok = get_blocking(server_.url("/ok"), options());
  ASSERT_TRUE(ok.ok()) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, big);
  const auto missing = get_blocking(server_.url("/missing"), options());
  // An HTTP error status is still a successful result; only a failed transfer gives an error.
  ASSERT_TRUE(missing.ok()) << missing.error().text;
  EXPECT_EQ(missing->status, 404);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_line, "GET /ok HTTP/1.1");
  EXPECT_EQ(requests[0].header("user-agent"), "orvanel-desktop/1.1.0");
}

// Nothing past the limit is read, whether the length is announced or only arrives.
TEST_F(HttpsGetTest, BodiesOverTheLimitFailWithoutReadingOn) {
  const std::string body(5000, 'x');
  server_.set_behaviour({.response_body = body});
  // The limit is inclusive: 5000 bytes pass with a limit of 5000 and fail with 4999.
  EXPECT_TRUE(get_blocking(server_.url("/"), options(5000)).ok());
  EXPECT_FALSE(get_blocking(server_.url("/"), options(4999)).ok());

  // Without an announced length, only the count kept while the body arrives can enforce the limit.
  server_.set_behaviour({.response_body = body, .no_length = true});
  EXPECT_TRUE(get_blocking(server_.url("/"), options(5000)).ok());
  const auto unannounced = get_blocking(server_.url("/"), options(1000));
  ASSERT_FALSE(unannounced.ok());
  EXPECT_EQ(unannounced.error().text, "the response is larger than 1000 bytes");

  // The server announces far more and then holds the connection: a reader would wait.
  server_.set_behaviour({.response_body = body, .announced_length = 100'000'000});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(get_blocking(server_.url("/"), options(1000, 3s)).ok());
  // The time limit is 3 s, so ending within 2 s shows that the size stopped the request and not
  // the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(HttpsGetTest, SpeaksOnlyHttpsForTheAddressAndEveryRedirect) {
  const std::string plain = "http://" + server_.host() + "/b";
  EXPECT_FALSE(get_blocking(plain, options()).ok());
  // The plain address fails before a connection is even opened.
  EXPECT_TRUE(server_.connections().empty());

  server_.set_behaviour({.routes = {{"/to-https", Reply{302, "", {{"location", "/b"}}}},
                                    {"/to-http", Reply{302, "", {{"location", plain}}}},
                                    {"/b", Reply{200, "B", {}}}}});
  const auto followed = get_blocking(server_.url("/to-https"), options());
  ASSERT_TRUE(followed.ok()) << followed.error().text;
  EXPECT_EQ(followed->body, "B");
  // One request for the redirect and one for its target.
  EXPECT_EQ(server_.requests().size(), 2u);

  EXPECT_FALSE(get_blocking(server_.url("/to-http"), options()).ok());
  EXPECT_EQ(server_.requests().size(), 3u);  // the plain address was never asked
}

// A redirect the caller does not allow fails before its address is asked; the bodies of the
// redirects never reach the caller.
TEST_F(HttpsGetTest, FollowsOnlyTheRedirectsTheCallerAllows) {
  server_.set_behaviour({.routes = {{"/in/a", Reply{302, "redirect body", {{"location", "/in/b"}}}},
                                    {"/in/b", Reply{301, "", {{"Location", "/out/c"}}}},
                                    {"/out/c", Reply{200, "C", {}}},
                                    {"/in/c", Reply{200, "C", {}}}}});
  auto o = options();
  // The address arrives in absolute form, although the server's location header holds only a path,
  // so it can be compared with a full URL prefix.
  o.follow_redirect = [this](std::string_view url) {
    return url.starts_with(server_.url("/in/"));
  };
  const auto refused = get_blocking(server_.url("/in/a"), o);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "a redirect to " + server_.url("/out/c") + " is not allowed");
  EXPECT_EQ(server_.requests().size(), 2u);  // /in/a and /in/b, never /out/c

  server_.set_behaviour({.routes = {{"/in/a", Reply{302, "redirect body", {{"location", "/in/c"}}}},
                                    {"/in/c", Reply{200, "C", {}}}}});
  const auto followed = get_blocking(server_.url("/in/a"), o);
  ASSERT_TRUE(followed.ok()) << followed.error().text;
  // Only "C" is returned: the text sent along with the redirect is dropped, not put in front of
  // the final body.
  EXPECT_EQ(followed->body, "C");

  // A loop ends after five redirects.
  server_.set_behaviour({.routes = {{"/in/a", Reply{302, "", {{"location", "/in/a"}}}}}});
  EXPECT_FALSE(get_blocking(server_.url("/in/a"), o).ok());
  // The refused and the allowed chain made two requests each. The loop adds six: the first one and
  // five redirects, with the sixth redirect answer ending it.
  EXPECT_EQ(server_.requests().size(), 4u + 6u);
}

// The body reaches a sink in pieces as it arrives, and the sink can end the transfer.
TEST_F(HttpsGetTest, HandsTheBodyOverInPieces) {
  std::string big(3 * 1024 * 1024, '\0');
  // The second term shifts the pattern by one every 4096 bytes, so lost or swapped blocks show up:
  // byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 as a single byte.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7 + i / 4096);
  server_.set_behaviour({.response_body = big});
  std::string received;
  std::size_t largest = 0;
  const auto status = get_blocking(server_.url("/"), options(big.size()),
                                   [&](std::span<const std::uint8_t> piece) {
                                     largest = std::max(largest, piece.size());
                                     received.append(reinterpret_cast<const char*>(piece.data()),
                                                     piece.size());
                                     return true;
                                   });
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(*status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MiB.
  EXPECT_TRUE(received == big);
  EXPECT_LE(largest, 256u * 1024);

  std::size_t pieces = 0;
  // Answers true for two pieces and false for the third. The count staying at 3 shows that the
  // sink is not called again after it refuses.
  const auto stopped = get_blocking(server_.url("/"), options(big.size()),
                                    [&](std::span<const std::uint8_t>) { return ++pieces < 3; });
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(pieces, 3u);
}

TEST_F(HttpsGetTest, AStalledAnswerFailsAtTheLimit) {
  server_.set_behaviour({.mode = Mode::stall_after_request});
  const auto start = std::chrono::steady_clock::now();
  const auto result = get_blocking(server_.url("/"), options(1024, 700ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.ok());
  // The lower bound shows that the request waited for its limit and did not fail early for another
  // reason; 50 ms are left for timer differences.
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace ov::http
