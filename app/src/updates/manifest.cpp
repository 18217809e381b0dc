/*
 * Turns the text of an update manifest into a Manifest for one platform, and separately checks
 * that a package address stays below a base address. Reading stops at the first failure that
 * leaves nothing usable, while wrongly typed members are gathered in one flag and refused
 * together. The address check is not part of reading, so a caller has to run it on the resulting
 * url itself.
 */
#include "updates/manifest.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "common/hex.h"

namespace ov::updates {
namespace {

using nlohmann::json;

// A member that must be a text when present (null counts as absent).
std::optional<std::string> optional_text(const json& object, const char* name, bool& bad) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

Result<Manifest> read_manifest(std::string_view text, std::string_view platform_key,
                               std::uint64_t protocol) {
  // With exceptions switched off, malformed text yields a discarded value, which the next test
  // turns into a failure.
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return fail("the manifest is not a JSON object");
  bool bad = false;
  const auto version_text = optional_text(manifest, "version", bad);
  const auto version = version_text ? parse_version(*version_text) : std::nullopt;
  if (!version)
    return fail("the manifest has no valid version");

  Manifest out;
  out.offered.version = *version;
  out.offered.notes = optional_text(manifest, "notes", bad).value_or("");
  out.offered.pub_date = optional_text(manifest, "pub_date", bad).value_or("");

  // Points into `manifest`, so no copy is made. A "platforms" member that is null still counts as
  // present and fails, with no fallback to the top level.
  const json* package = &manifest;
  if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object())
      return fail("the manifest's platforms are not an object");
    const auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object())
      return fail("the manifest has no package for " + std::string(platform_key));
    package = &*entry;
  }
  const auto url = optional_text(*package, "url", bad);
  const auto signature = optional_text(*package, "signature", bad);
  // `bad` also carries a wrong type seen earlier, so a numeric "notes" fails here even when url
  // and signature are fine.
  if (bad || !url || !signature)
    return fail("the manifest has no usable package");
  out.offered.url = *url;
  out.offered.signature = *signature;

  const auto member = manifest.find("protocol");
  // A mismatch only leaves the flag false; the read still succeeds.
  out.protocol_matches = member != manifest.end() && member->is_number_unsigned() &&
                         member->get<std::uint64_t>() == protocol;
  return out;
}

bool in_update_folder(std::string_view url, std::string_view base_address) {
  if (url.size() < base_address.size() || !url.starts_with(base_address))
    return false;
  std::string_view rest = url.substr(base_address.size());
  // Cutting before decoding keeps an encoded "%3F" in the path instead of ending it there.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::string path = percent_decoded(rest);
  std::size_t start = 0;
  // After decoding, "a%2F%2e%2e/b" is "a/../b", and its second segment is refused. The last
  // segment sets start to size + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos)
      end = path.size();
    const std::string_view segment(path.data() + start, end - start);
    if (segment == "." || segment == "..")
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace ov::updates
