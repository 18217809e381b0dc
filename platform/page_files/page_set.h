// The program's page files, stored Brotli-compressed inside the program and served by path.
//
// The set is generated at build time (embed_pages.cmake, the `orvanel_embed_pages` function)
// from a folder of page files; the same step records the SHA-256 of each page script and
// builds the content-security policy that goes with every HTML file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ov::pages {

struct EmbeddedFile {
  std::string_view path;  // from the folder's root, with a leading "/": "/js/app.js"
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decompressed
};

struct PageSet {
  std::span<const EmbeddedFile> files;
  std::string_view policy;  // the content-security policy sent with HTML files
};

struct ServedFile {
  std::string path;  // the stored file that answered
  std::string mime;
  std::string body;
  bool html = false;  // the policy goes with it
};

// Looks `request_path` up (a query or fragment is ignored): the path itself, the path with
// ".html", the path followed by "/index.html", then "/index.html". Fails only when none is
// stored or a stored file does not decompress.
Result<ServedFile> serve(const PageSet& set, std::string_view request_path);

std::string_view mime_type(std::string_view path);

// The policy of every page: the fixed directives, the command channel's origin, and the page
// scripts allowed by hash ("sha256-<base64>" each).
std::string build_policy(std::string_view channel_origin, std::span<const std::string> script_hashes);

// "sha256-<base64 of the SHA-256 of bytes>".
std::string script_hash_source(std::span<const std::uint8_t> bytes);

}  // namespace ov::pages
