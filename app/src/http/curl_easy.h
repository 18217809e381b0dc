// What the module's requests share: one libcurl handle set up the same way for every request,
// and the short-lived thread each blocking request runs on.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <curl/curl.h>

#include "common/result.h"
#include "http/client_constants.h"

namespace ov::http::detail {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

// Settings every request applies before its own.
struct CommonSettings {
  const std::string& url;
  std::chrono::milliseconds limit;  // the whole transfer
  const std::string& test_ca_pem;
  bool test_no_proxy = false;
  // Refuse every scheme but https, for the first address and for every redirect.
  bool https_only = false;
};

// A fresh handle (the library initialised once per process), or none.
[[nodiscard]] EasyPtr new_easy();

// Applies `settings` and the common options (user agent, HTTP/1.1, no signals, proxy CONNECT
// heads kept out of the header callback). `error_text` (CURL_ERROR_SIZE bytes) and `ca_blob`
// must live until the transfer ends.
[[nodiscard]] CURLcode apply_common(CURL* easy, const CommonSettings& settings, char* error_text,
                                    curl_blob& ca_blob);

// The client's text for a failed transfer: its error buffer when it wrote one.
[[nodiscard]] std::string transfer_error(CURLcode code, const char* error_text);

// Blocks SIGPIPE on the calling thread: a peer that closes mid-write then gives a plain write
// error instead of ending the process.
void block_sigpipe_here();

// Runs `request` on a new thread with SIGPIPE blocked and waits for it.
template <class T>
Result<T> run_on_request_thread(std::function<Result<T>()> request) {
  std::optional<Result<T>> result;
  try {
    std::thread worker([&result, &request] {
      try {
        block_sigpipe_here();
        result.emplace(request());
      } catch (...) {
        result.reset();
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the request thread: ") + e.what());
  }
  if (!result)
    return fail(std::string(kThreadStopped));
  return std::move(*result);
}

}  // namespace ov::http::detail
