#include "http/https_get.h"

#include <utility>

#include "http/curl_easy.h"

namespace ov::http {
namespace {

constexpr long kMaxRedirects = 5;

struct BodyReader {
  std::string body;
  std::size_t max_bytes = 0;
  bool over = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  const std::size_t length = size * count;
  if (length > reader->max_bytes - reader->body.size()) {
    reader->over = true;
    return 0;  // ends the transfer: nothing past the limit is read
  }
  reader->body.append(data, length);
  return length;
}

}  // namespace

Result<GetResponse> get_request(const std::string& url, const GetOptions& options) {
  auto easy = detail::new_easy();
  if (!easy)
    return fail("cannot create the HTTPS client");
  CURL* e = easy.get();

  char error_text[CURL_ERROR_SIZE] = {};
  curl_blob ca_blob{};
  BodyReader reader;
  reader.max_bytes = options.max_bytes;
  CURLcode setup = detail::apply_common(
      e, {.url = url, .limit = options.limit, .test_ca_pem = options.test_ca_pem,
          .test_no_proxy = options.test_no_proxy, .https_only = true},
      error_text, ca_blob);
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK)
      setup = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // An announced length above the limit fails before the body starts.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &reader);
  if (setup != CURLE_OK)
    return fail(curl_easy_strerror(setup));

  const CURLcode done = curl_easy_perform(e);
  if (reader.over || done == CURLE_FILESIZE_EXCEEDED)
    return fail("the response is larger than " + std::to_string(options.max_bytes) + " bytes");
  if (done != CURLE_OK)
    return fail(detail::transfer_error(done, error_text));
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  if (code <= 0)
    return fail("no response");
  return GetResponse{static_cast<std::uint16_t>(code), std::move(reader.body)};
}

Result<GetResponse> get_blocking(std::string url, GetOptions options) {
  return detail::run_on_request_thread<GetResponse>(
      [url = std::move(url), options = std::move(options)] { return get_request(url, options); });
}

}  // namespace ov::http
