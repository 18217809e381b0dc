// Outgoing HTTPS: one blocking POST on a thread of its own.
//
// Usage events and error reports are rare, so every request makes a fresh connection and TLS
// handshake and shares nothing with the rest of the program. The caller's thread only waits,
// which makes `post_blocking` safe to call from any thread, the faulting one included.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "http/client_constants.h"

namespace ov::http {

inline constexpr std::chrono::milliseconds kRequestLimit{20'000};

struct PostOptions {
  // The whole request: connecting, the TLS handshake, sending the body, the response head.
  std::chrono::milliseconds limit = kRequestLimit;

  // Test-only settings; production leaves them at their defaults.
  // Trust exactly this PEM certificate authority instead of the system's store.
  std::string test_ca_pem;
  // Ignore proxy variables of the environment, so that loopback tests stay on this host.
  bool test_no_proxy = false;
  // Runs first on the request thread; a test throws from it to stop the thread.
  std::function<void()> test_on_request_thread;
};

// The response's status code (whatever its class), or the client's error text. The response
// body is never read.
using PostResult = Result<std::uint16_t>;

// Runs `post_request` on a new thread and waits for it to end.
PostResult post_blocking(std::string url, std::string content_type, std::string body,
                         PostOptions options = {});

// The request itself, on the calling thread. Fails before anything is sent when the URL does
// not parse or the content type is not a valid header value.
PostResult post_request(const std::string& url, const std::string& content_type,
                        const std::string& body, const PostOptions& options);

// A control character other than tab, or DEL, would let a caller's text end the header line.
[[nodiscard]] bool valid_header_value(std::string_view value);

}  // namespace ov::http
