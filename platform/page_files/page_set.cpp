/*
 * Answers page requests from the embedded set and builds the text of the content-security policy.
 * A request path is normalised, tried against the stored paths in a fixed order, and the file
 * found is decompressed whole into the answer. The script hashes come from a separate function
 * whose result has the form the policy builder expects.
 */
#include "page_files/page_set.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace ov::pages {
namespace {

// Exact, case-sensitive match by linear scan; the pointer refers into the set's own storage.
const EmbeddedFile* find(const PageSet& set, std::string_view path) {
  auto it = std::ranges::find_if(set.files, [&](const EmbeddedFile& f) { return f.path == path; });
  return it == set.files.end() ? nullptr : &*it;
}

// Folds only ASCII letters of `text`, so `suffix` must be given in lower case.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
  });
}

}  // namespace

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (ends_with_ignoring_case(path, suffix)) return type;
  }
  return "application/octet-stream";
}

Result<ServedFile> serve(const PageSet& set, std::string_view request_path) {
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // Without its trailing slash "/docs/" becomes "/docs", giving "/docs.html" and then
  // "/docs/index.html"; "/" becomes empty, giving ".html" and then "/index.html".
  std::string base = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  const EmbeddedFile* file = find(set, path);
  if (!file) file = find(set, base + ".html");
  if (!file) file = find(set, base + "/index.html");
  if (!file) file = find(set, "/index.html");
  if (!file) return fail("no page file for " + path);

  ServedFile served;
  served.path = std::string(file->path);
  // The type follows the stored file, not the request: "/missing.png" answered by "/index.html" is
  // sent as text/html.
  served.mime = std::string(mime_type(file->path));
  served.html = served.mime == "text/html";
  served.body.resize(file->size);
  // Holds the buffer's capacity going in and the bytes written coming out. Too much data makes the
  // decoder fail; too little is caught by comparing with the recorded size.
  std::size_t size = served.body.size();
  if (BrotliDecoderDecompress(file->brotli.size(), file->brotli.data(), &size,
                              reinterpret_cast<std::uint8_t*>(served.body.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != file->size) {
    return fail("page file " + served.path + " does not decompress");
  }
  return served;
}

std::string build_policy(std::string_view channel_origin, std::span<const std::string> script_hashes) {
  std::string policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src ipc: ";
  policy += channel_origin;
  policy += "; script-src 'self'";
  // The quotes are added here, so hashes are passed without them.
  for (const auto& hash : script_hashes) policy += " '" + hash + "'";
  return policy;
}

std::string script_hash_source(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  // 32 digest bytes make 4 * 11 = 44 base64 characters, plus one for the terminating NUL, which
  // the returned length leaves out.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text{};
  int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "sha256-" + std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(n));
}

}  // namespace ov::pages
