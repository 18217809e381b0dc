// How the updater reaches the download site: one HTTPS GET whose body of a successful (2xx)
// response goes to the caller as it arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"
#include "http/https_get.h"

namespace ov::updates {

struct FetchRequest {
  std::string url;
  std::chrono::milliseconds limit{0};  // for the whole request
  std::size_t max_bytes = 0;           // the largest body accepted
  // When set, a redirect is followed only to an address below this folder address (as
  // `in_update_folder` judges it); otherwise to any https address.
  std::string redirects_below;
};

// Fails on a status outside 2xx; what reached the sink before is then not the body.
using Fetch = std::function<Status(const FetchRequest& request, const http::BodySink& sink)>;

// The real one: https only (redirects too), on a request thread of its own. `base` carries
// only the test-only settings; limit and size come with each request.
[[nodiscard]] Fetch https_fetch(http::GetOptions base = {});

// The whole body in memory, for small answers such as the manifest.
[[nodiscard]] Result<std::string> fetch_text(const Fetch& fetch, const FetchRequest& request);

}  // namespace ov::updates
