// Outgoing HTTPS downloads: one blocking GET that keeps the response body in memory.
//
// Only https is ever spoken, for the address itself and for every redirect it leads to, and
// the body is cut off at a size limit: a response that announces or sends more fails without
// reading further.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "http/client_constants.h"

namespace ov::http {

struct GetOptions {
  // The whole request: connecting, the TLS handshake, every redirect, the whole body.
  std::chrono::milliseconds limit{20'000};
  // The largest body accepted.
  std::size_t max_bytes = 1024 * 1024;

  // Test-only settings; production leaves them at their defaults.
  std::string test_ca_pem;     // trust exactly this PEM certificate authority
  bool test_no_proxy = false;  // ignore the environment's proxy variables
};

struct GetResponse {
  std::uint16_t status = 0;  // the final response's status, whatever its class
  std::string body;
};

// Runs `get_request` on a new thread and waits for it to end.
[[nodiscard]] Result<GetResponse> get_blocking(std::string url, GetOptions options);

// The request itself, on the calling thread.
[[nodiscard]] Result<GetResponse> get_request(const std::string& url, const GetOptions& options);

}  // namespace ov::http
