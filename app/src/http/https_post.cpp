/*
 * Sends one HTTPS POST through libcurl and reports the response's status code or an error text.
 * `post_blocking` moves its arguments into a closure for the request thread, which runs
 * `post_request`; that sets up the handle, performs the transfer and reads the outcome from a
 * `HeadReader` on its own stack. The header callback cuts the transfer short once it has the
 * status, so the reader's result has to be looked at before libcurl's own result code.
 */
#include "http/https_post.h"

#include <memory>
#include <optional>
#include <utility>

#include "http/curl_easy.h"

namespace ov::http {
namespace {

// Reads the status of each response head and stops the transfer at the end of the first
// final (non-1xx) head, so that the body is never read.
struct HeadReader {
  // Status of the head being read; empty when its status line had no three digits.
  std::optional<std::uint16_t> current;
  std::optional<std::uint16_t> final_status;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<HeadReader*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // A new status line starts a new head, so the status of an earlier 1xx head is dropped.
  // "HTTP/1.1 202 Status" has its first space at index 8, and the next three digits give 202.
  if (line.starts_with("HTTP/")) {
    reader->current.reset();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      unsigned value = 0;
      std::size_t digits = 0;
      for (std::size_t i = space + 1; i < line.size() && digits < 3; ++i, ++digits) {
        const char c = line[i];
        if (c < '0' || c > '9')
          break;
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (digits == 3)
        reader->current = static_cast<std::uint16_t>(value);
    }
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    // A 100 fails this test, so the transfer goes on to the next head.
    if (reader->current && *reader->current >= 200) {
      reader->final_status = reader->current;
      return 0;  // ends the transfer here: the body is not ours to read
    }
  }
  return length;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
      return false;
  }
  return true;
}

PostResult post_request(const std::string& url, const std::string& content_type,
                        const std::string& body, const PostOptions& options) {
  if (!valid_header_value(content_type))
    return fail("invalid content type header value");
  auto easy = detail::new_easy();
  if (!easy)
    return fail("cannot create the HTTPS client");
  CURL* e = easy.get();

  const std::string header = "content-type: " + content_type;
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, header.c_str()));
  if (!headers)
    return fail("cannot create the HTTPS client");

  char error_text[CURL_ERROR_SIZE] = {};
  curl_blob ca_blob{};
  HeadReader reader;
  CURLcode setup = detail::apply_common(
      e, {.url = url, .limit = options.limit, .test_ca_pem = options.test_ca_pem,
          .test_no_proxy = options.test_no_proxy},
      error_text, ca_blob);
  // Keeps the first failure: once `setup` holds an error, later options are skipped and that error
  // is reported.
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK)
      setup = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &reader);
  set(CURLOPT_WRITEFUNCTION, &discard_body);
  if (setup != CURLE_OK)
    return fail(curl_easy_strerror(setup));

  const CURLcode done = curl_easy_perform(e);
  // Must come before the check of `done`: returning 0 from `on_header` makes libcurl report a
  // write error even though the status arrived.
  if (reader.final_status)
    return *reader.final_status;
  if (done == CURLE_OK) {
    // Reached when the transfer ended normally without `on_header` storing a status; libcurl's
    // code stays 0 if it saw none.
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0)
      return static_cast<std::uint16_t>(code);
    return fail("no response");
  }
  return fail(detail::transfer_error(done, error_text));
}

PostResult post_blocking(std::string url, std::string content_type, std::string body,
                         PostOptions options) {
  return detail::run_on_request_thread<std::uint16_t>(
      [url = std::move(url), content_type = std::move(content_type), body = std::move(body),
       options = std::move(options)]() -> PostResult {
        if (options.test_on_request_thread)
          options.test_on_request_thread();
        return post_request(url, content_type, body, options);
      });
}

}  // namespace ov::http
