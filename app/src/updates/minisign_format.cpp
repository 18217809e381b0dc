/*
 * Turns the Base64 text of a key file or a signature file into fixed-size binary fields. Both
 * readers peel two layers: decode_lines undoes the outer Base64 and insists on an exact number of
 * lines, then the Base64 lines inside are decoded again, checked for length and cut at fixed
 * offsets. Only the layout is checked here; whether a signature matches anything is not decided.
 */
#include "updates/minisign_format.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "updates/base64.h"

namespace ov::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines; a final line break is optional, "\r\n" counts as one.
std::optional<std::vector<std::string>> decode_lines(std::string_view base64_file,
                                                     std::size_t expected) {
  const auto bytes = base64_decode(base64_file);
  if (!bytes)
    return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Just one final break is dropped: "a\nb\n" gives two lines, while "a\nb\n\n" gives three and
  // fails where two are expected.
  if (text.ends_with('\n'))
    text.pop_back();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (line.ends_with('\r'))
      line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (lines.size() != expected)
    return std::nullopt;
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in,
                std::size_t offset) {
  // There is no bounds check here, so callers must have checked the size of `in` first.
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_file) {
  const auto lines = decode_lines(base64_file, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrusted))
    return fail("not a public key file");
  const auto raw = base64_decode((*lines)[1]);
  // 42 is 2 + 8 + 32, which makes the copies at offsets 2 and 10 end exactly at the last byte.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("not an Ed25519 public key");
  PublicKey key;
  copy_bytes(key.key_id, *raw, 2);
  copy_bytes(key.key, *raw, 10);
  return key;
}

Result<Signature> read_signature(std::string_view base64_file) {
  const auto lines = decode_lines(base64_file, 4);
  if (!lines || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted))
    return fail("not a signature file");
  const auto raw = base64_decode((*lines)[1]);
  // 74 is 2 + 8 + 64. The second letter is left for the branch below, since it selects the form.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E')
    return fail("not an Ed25519 signature");
  Signature signature;
  if ((*raw)[1] == 'd')
    signature.form = SignedAs::whole_file;
  else if ((*raw)[1] == 'D')
    signature.form = SignedAs::blake2b_hash;
  else
    return fail("not an Ed25519 signature");
  copy_bytes(signature.key_id, *raw, 2);
  copy_bytes(signature.signature, *raw, 10);
  // The prefix is cut off because the global signature is checked over the comment's text alone.
  signature.trusted_comment = (*lines)[2].substr(kTrusted.size());
  const auto global = base64_decode((*lines)[3]);
  if (!global || global->size() != 64)
    return fail("not an Ed25519 signature");
  copy_bytes(signature.global_signature, *global, 0);
  return signature;
}

}  // namespace ov::updates
