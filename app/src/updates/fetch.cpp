/*
 * Wraps the blocking HTTPS GET in a callable that maps the limits of each request to options and
 * turns a status outside 200 to 299 into a failure. Collecting a body as text works through any
 * such callable.
 */
#include "updates/fetch.h"

#include <utility>

#include "updates/manifest.h"

namespace ov::updates {

Fetch https_fetch(http::GetOptions base) {
  return [base = std::move(base)](const FetchRequest& request,
                                  const http::BodySink& sink) -> Status {
    // A fresh copy for each call, so the limits and redirect rule of one request never reach the
    // next.
    http::GetOptions options = base;
    options.limit = request.limit;
    options.max_bytes = request.max_bytes;
    if (!request.redirects_below.empty()) {
      options.follow_redirect = [folder = request.redirects_below](std::string_view url) {
        return in_update_folder(url, folder);
      };
    }
    const auto status = http::get_blocking(request.url, std::move(options), sink);
    if (!status)
      return status.error();
    if (*status < 200 || *status > 299)
      return fail("status " + std::to_string(*status));
    return {};
  };
}

Result<std::string> fetch_text(const Fetch& fetch, const FetchRequest& request) {
  std::string text;
  const auto fetched = fetch(request, [&text](std::span<const std::uint8_t> piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  // A failed fetch may have left part of a body in text, which is dropped here.
  if (!fetched)
    return fetched.error();
  return text;
}

}  // namespace ov::updates
