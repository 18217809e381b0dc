#include "updates/fetch.h"

#include <utility>

namespace ov::updates {

Fetch https_fetch(http::GetOptions base) {
  return [base = std::move(base)](const std::string& url, std::chrono::milliseconds limit,
                                  std::size_t max_bytes) -> Result<std::string> {
    http::GetOptions options = base;
    options.limit = limit;
    options.max_bytes = max_bytes;
    auto response = http::get_blocking(url, std::move(options));
    if (!response)
      return response.error();
    if (response->status < 200 || response->status > 299)
      return fail("status " + std::to_string(response->status));
    return std::move(response->body);
  };
}

}  // namespace ov::updates
