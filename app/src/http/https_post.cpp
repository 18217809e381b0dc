#include "http/https_post.h"

#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <pthread.h>

namespace ov::http {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reads the status of each response head and stops the transfer at the end of the first
// final (non-1xx) head, so that the body is never read.
struct HeadReader {
  std::optional<std::uint16_t> current;
  std::optional<std::uint16_t> final_status;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<HeadReader*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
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

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

PostResult http_request_thread(const std::string& url, const std::string& content_type,
                               const std::string& body, const PostOptions& options) {
  // A peer that closes mid-write raises SIGPIPE on the writing thread; blocked here it turns
  // into a plain write error for this request instead of ending the process.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  if (options.test_on_request_thread)
    options.test_on_request_thread();
  return post_request(url, content_type, body, options);
}

}  // namespace

bool valid_header_value(std::string_view value) {
  for (const char c : value) {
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
  init_curl_once();

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return fail("cannot create the HTTPS client");
  CURL* e = easy.get();

  const std::string header = "content-type: " + content_type;
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, header.c_str()));
  if (!headers)
    return fail("cannot create the HTTPS client");

  char error_text[CURL_ERROR_SIZE] = {};
  HeadReader reader;
  const std::string agent(kUserAgent);
  const std::string ca = options.test_ca_pem;
  curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};

  CURLcode setup = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK)
      setup = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_POSTFIELDS, body.data());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count()));
  // ALPN then offers "http/1.1" alone.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Several requests may run at once: no process-wide signal handling from the client.
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the server's response: keep it out of the head reader.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &reader);
  set(CURLOPT_WRITEFUNCTION, &discard_body);
  if (!ca.empty()) {
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &ca_blob);
  }
  if (options.test_no_proxy)
    set(CURLOPT_PROXY, "");
  if (setup != CURLE_OK)
    return fail(curl_easy_strerror(setup));

  const CURLcode done = curl_easy_perform(e);
  if (reader.final_status)
    return *reader.final_status;
  if (done == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0)
      return static_cast<std::uint16_t>(code);
    return fail("no response");
  }
  return fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(done));
}

PostResult post_blocking(std::string url, std::string content_type, std::string body,
                         PostOptions options) {
  std::optional<PostResult> result;
  try {
    std::thread request([&result, url = std::move(url), content_type = std::move(content_type),
                         body = std::move(body), options = std::move(options)] {
      try {
        result.emplace(http_request_thread(url, content_type, body, options));
      } catch (...) {
        result.reset();
      }
    });
    request.join();
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the request thread: ") + e.what());
  }
  if (!result)
    return fail(std::string(kThreadStopped));
  return std::move(*result);
}

}  // namespace ov::http
