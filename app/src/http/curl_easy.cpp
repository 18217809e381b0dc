#include "http/curl_easy.h"

#include <csignal>
#include <mutex>

#include <pthread.h>

#include "common/descriptors.h"

namespace ov::http::detail {

EasyPtr new_easy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return EasyPtr(curl_easy_init());
}

CURLcode apply_common(CURL* e, const CommonSettings& settings, char* error_text,
                      curl_blob& ca_blob) {
  static const std::string agent(kUserAgent);
  CURLcode setup = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK)
      setup = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_URL, settings.url.c_str());
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.limit.count()));
  // ALPN then offers "http/1.1" alone.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Several requests may run at once: no process-wide signal handling from the client.
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the server's response: keep it out of the head reader.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (settings.https_only) {
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (!settings.test_ca_pem.empty()) {
    ca_blob = curl_blob{const_cast<char*>(settings.test_ca_pem.data()), settings.test_ca_pem.size(),
                        CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &ca_blob);
  }
  if (settings.test_no_proxy)
    set(CURLOPT_PROXY, "");
  // The client opens its sockets without close-on-exec.
  set(CURLOPT_SOCKOPTFUNCTION, +[](void*, curl_socket_t fd, curlsocktype) {
    (void)set_close_on_exec(fd);
    return static_cast<int>(CURL_SOCKOPT_OK);
  });
  return setup;
}

std::string transfer_error(CURLcode code, const char* error_text) {
  return error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
}

void block_sigpipe_here() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

}  // namespace ov::http::detail
