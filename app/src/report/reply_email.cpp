/*
 * Accepts or refuses the text of a reply address field. The text is trimmed and split at its first
 * "@"; the local part is checked byte by byte, while the domain is turned into host form and
 * checked label by label. The converted host serves only the check, and the caller gets the
 * trimmed text back.
 */
#include "report/reply_email.h"

#include <algorithm>
#include <cstdlib>

#include <idn2.h>

#include "telemetry/text.h"

namespace ov {
namespace {

bool control(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

bool needs_idna(std::string_view domain) {
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return true;
  // A label already in "xn--" form must decode to a valid label, as a web address's host must.
  const std::string lower = "." + lower_ascii(domain);
  // The leading dot lets the first label match like the others: "XN--zz.com" becomes
  // ".xn--zz.com". A plain "ab--cd.com" does not match, so it skips IDNA and its rule on "--".
  return lower.find(".xn--") != std::string::npos;
}

// The host a web address "https://<domain>.invalid" would have; none when it does not parse.
std::optional<std::string> host_of(std::string_view domain) {
  const std::string host = std::string(domain) + ".invalid";
  if (!needs_idna(domain))
    return lower_ascii(host);
  char* ascii = nullptr;
  // libidn2 allocates the result, so it is copied and then released with idn2_free.
  // Nontransitional processing keeps a letter such as "ß" instead of turning it into "ss".
  const int rc = idn2_to_ascii_8z(host.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK)
    return std::nullopt;
  std::string out(ascii);
  idn2_free(ascii);
  return out;
}

bool valid_label(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) { return ascii_alnum(c) || c == '-'; });
}

}  // namespace

Result<std::optional<std::string>, ReportError> check_reply_email(std::string_view text) {
  const auto bad = [] { return fail_with(ReportError{std::nullopt, std::string(kBadReplyEmail)}); };
  if (!valid_utf8(text))
    return bad();
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty())
    return std::optional<std::string>();
  // A second "@" lands in the domain, where the character test refuses it.
  const auto at = trimmed.find('@');
  if (at == std::string_view::npos)
    return bad();
  const std::string_view local = trimmed.substr(0, at);
  const std::string_view domain = trimmed.substr(at + 1);
  if (domain.empty() || trimmed.size() > 254 || local.empty())
    return bad();
  // Catches characters such as U+00A0 that the byte tests below let through, since those judge
  // ASCII bytes only.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const auto c = decode_utf8_at(trimmed, pos);
    if (!c || is_unicode_white_space(c->code) || control(c->code))
      return bad();
    pos += c->length;
  }
  constexpr std::string_view kLocalSigns = ".!#$%&'*+-/=?^_`{|}~";
  for (const char c : local) {
    if (static_cast<unsigned char>(c) < 0x80 && !ascii_alnum(c) && kLocalSigns.find(c) == std::string_view::npos)
      return bad();
  }
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) < 0x80 && !ascii_alnum(c) && c != '-' && c != '.')
      return bad();
  }
  const auto host = host_of(domain);
  constexpr std::string_view kSuffix = ".invalid";
  if (!host || !host->ends_with(kSuffix))
    return bad();
  std::string_view rest = std::string_view(*host).substr(0, host->size() - kSuffix.size());
  // Walks the labels between the dots. For "b.com." the last round sees an empty label, so a
  // trailing dot is refused.
  while (true) {
    const auto dot = rest.find('.');
    if (!valid_label(rest.substr(0, dot)))
      return bad();
    if (dot == std::string_view::npos)
      break;
    rest.remove_prefix(dot + 1);
  }
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace ov
