// How the updater reaches the download site: one HTTPS GET that answers the body of a
// successful (2xx) response, or an error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"
#include "http/https_get.h"

namespace ov::updates {

// `limit` is for the whole request, `max_bytes` the largest body accepted.
using Fetch = std::function<Result<std::string>(
    const std::string& url, std::chrono::milliseconds limit, std::size_t max_bytes)>;

// The real one: https only (redirects too), on a request thread of its own. `base` carries
// only the test-only settings; limit and size come with each call.
[[nodiscard]] Fetch https_fetch(http::GetOptions base = {});

}  // namespace ov::updates
