/*
 * Performs HTTPS GET requests with libcurl, following redirects in its own loop so that the caller
 * can refuse an address before it is contacted. The header callback notes whether a response has a
 * location, and the body callback uses that to drop redirect bodies and pass the final body to the
 * sink. Both work on one reader object, which also records why a transfer was ended early. The
 * in-memory form is built on the sink form, and the blocking forms run either one on a separate
 * thread.
 */
#include "http/https_get.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "http/curl_easy.h"

namespace ov::http {
namespace {

// Counts redirects, not requests: five allow up to six requests in one chain.
constexpr int kMaxRedirects = 5;

// One response of the chain: redirects are read for their address only, the final
// response's body goes to the sink.
struct BodyReader {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  std::size_t max_bytes = 0;
  std::size_t received = 0;
  bool has_location = false;
  bool over = false;
  bool stopped = false;

  // Called before each request of the chain. The flags for an oversized or refused body are left
  // alone, since either one ends the whole request.
  void next_response() {
    received = 0;
    has_location = false;
  }
  // A 3xx answer with a location is a redirect, whatever it carries as a body.
  [[nodiscard]] bool redirecting() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return has_location && code >= 300 && code < 400;
  }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // tolower is undefined for negative values other than EOF, so a char that may be signed
           // is converted first.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/"))
    reader->has_location = false;  // the status line of the next response (or of a 1xx)
  else if (starts_with_ignoring_case(line, "location:"))
    reader->has_location = true;
  // libcurl treats a count other than the one it passed in as an error and ends the transfer.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<BodyReader*>(user);
  const std::size_t length = size * count;
  if (reader->redirecting())
    return length;
  // The received count never exceeds the limit, so the subtraction cannot wrap, whereas adding the
  // two sizes could. With a limit of 1000 and 900 received, a piece of 100 passes and one of 101
  // fails.
  if (length > reader->max_bytes - reader->received) {
    reader->over = true;
    return 0;  // ends the transfer: nothing past the limit is read
  }
  reader->received += length;
  if (!(*reader->sink)({reinterpret_cast<const std::uint8_t*>(data), length})) {
    reader->stopped = true;
    return 0;
  }
  return length;
}

}  // namespace

Result<std::uint16_t> get_request(const std::string& url, const GetOptions& options,
                                  const BodySink& sink) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole chain; each redirect gets only the time that is left.
  const auto deadline = Clock::now() + options.limit;
  auto easy = detail::new_easy();
  if (!easy)
    return fail("cannot create the HTTPS client");
  CURL* e = easy.get();

  char error_text[CURL_ERROR_SIZE] = {};
  curl_blob ca_blob{};
  BodyReader reader{.easy = e, .sink = &sink, .max_bytes = options.max_bytes};
  CURLcode setup = detail::apply_common(
      e, {.url = url, .limit = options.limit, .test_ca_pem = options.test_ca_pem,
          .test_no_proxy = options.test_no_proxy, .https_only = true},
      error_text, ca_blob);
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK)
      setup = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_HTTPGET, 1L);
  // An announced length above the limit fails before the body starts.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &reader);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &reader);
  if (setup != CURLE_OK)
    return fail(curl_easy_strerror(setup));

  for (int redirects = 0;; ++redirects) {
    reader.next_response();
    const CURLcode done = curl_easy_perform(e);
    // When the body callback returns 0, libcurl reports just a write error. The reader's flags are
    // therefore checked before the general error, to give the real reason.
    if (reader.over || done == CURLE_FILESIZE_EXCEEDED)
      return fail("the response is larger than " + std::to_string(options.max_bytes) + " bytes");
    if (reader.stopped)
      return fail("the body was not taken");
    if (done != CURLE_OK)
      return fail(detail::transfer_error(done, error_text));
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (code <= 0)
      return fail("no response");
    const char* next = nullptr;
    // libcurl is not told to follow redirects, so it reports here the absolute address it would
    // have gone to. A 3xx answer without one is returned as the final response.
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    if (code < 300 || code > 399 || next == nullptr)
      return static_cast<std::uint16_t>(code);

    if (redirects == kMaxRedirects)
      return fail("too many redirects");
    // Copied because the pointer belongs to the handle, which is changed and used again below.
    const std::string target(next);
    if (options.follow_redirect && !options.follow_redirect(target))
      return fail("a redirect to " + target + " is not allowed");
    // Rounded up because libcurl takes a timeout of 0 as no limit: 0.3 ms left becomes 1, not 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return fail("the request took longer than its limit");
    // Clears any earlier message, so that a later failure is not reported with old text.
    error_text[0] = '\0';
    // The address's scheme is still held to https by the handle's protocol list.
    if (curl_easy_setopt(e, CURLOPT_URL, target.c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) != CURLE_OK) {
      return fail("cannot follow the redirect");
    }
  }
}

Result<GetResponse> get_request(const std::string& url, const GetOptions& options) {
  GetResponse response;
  const auto status = get_request(url, options, [&](std::span<const std::uint8_t> piece) {
    response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  if (!status)
    return status.error();
  response.status = *status;
  return response;
}

Result<GetResponse> get_blocking(std::string url, GetOptions options) {
  return detail::run_on_request_thread<GetResponse>(
      [url = std::move(url), options = std::move(options)] { return get_request(url, options); });
}

// The sink is captured by reference, which holds because the call waits for the request thread to
// end before it returns.
Result<std::uint16_t> get_blocking(std::string url, GetOptions options, const BodySink& sink) {
  return detail::run_on_request_thread<std::uint16_t>(
      [url = std::move(url), options = std::move(options), &sink] {
        return get_request(url, options, sink);
      });
}

}  // namespace ov::http
