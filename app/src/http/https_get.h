// Outgoing HTTPS downloads: one blocking GET whose body goes to the caller piece by piece, or
// is kept in memory.
//
// Only https is ever spoken, for the address itself and for every redirect it leads to, and
// the body is cut off at a size limit: a response that announces or sends more fails without
// reading further. Redirects are followed by this module, one request at a time, so that a
// redirect the caller does not allow is refused before anything is sent to its address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "http/client_constants.h"

namespace ov::http {

struct GetOptions {
  // The whole request: connecting, the TLS handshake, every redirect, the whole body.
  std::chrono::milliseconds limit{20'000};
  // The largest body accepted.
  std::size_t max_bytes = 1024 * 1024;
  // Whether a redirect to this absolute address is followed; unset: every https address is.
  std::function<bool(std::string_view url)> follow_redirect;

  // Test-only settings; production leaves them at their defaults.
  std::string test_ca_pem;     // trust exactly this PEM certificate authority
  bool test_no_proxy = false;  // ignore the environment's proxy variables
};

struct GetResponse {
  std::uint16_t status = 0;  // the final response's status, whatever its class
  std::string body;
};

// Receives the final response's body as it arrives, in pieces of at most a few tens of
// kilobytes; answering false ends the transfer, which then fails.
using BodySink = std::function<bool(std::span<const std::uint8_t> piece)>;

// Runs `get_request` on a new thread and waits for it to end.
[[nodiscard]] Result<GetResponse> get_blocking(std::string url, GetOptions options);

// The same with the body handed to `sink` (on the request thread) instead of kept; the result
// is the final response's status.
[[nodiscard]] Result<std::uint16_t> get_blocking(std::string url, GetOptions options,
                                                 const BodySink& sink);

// The request itself, on the calling thread.
[[nodiscard]] Result<GetResponse> get_request(const std::string& url, const GetOptions& options);
[[nodiscard]] Result<std::uint16_t> get_request(const std::string& url, const GetOptions& options,
                                                const BodySink& sink);

}  // namespace ov::http
