/*
 * Reads go through a stream and turn a failure into an empty optional, while writes and removals
 * use system calls and return the errno text.
 */
#include "main/settings_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "common/posix_file.h"
#include "telemetry/text.h"

namespace ov::app {

std::optional<std::filesystem::path> data_folder_for_home(const std::optional<std::string>& home) {
  if (!home || home->empty())
    return std::nullopt;
  return std::filesystem::path(*home) / ".local/share" / std::string(kBundleId);
}

std::optional<std::string> read_value_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty or blank file passes both checks and gives an empty string, not nullopt, so callers
  // must handle both.
  if (in.bad() || !valid_utf8(text))
    return std::nullopt;
  return std::string(trim_unicode_space(text));
}

std::string normalize_place(std::string_view trimmed) {
  // The match is exact, so "Dock" or an untrimmed " dock" becomes "both".
  if (trimmed == "menubar" || trimmed == "hidden" || trimmed == "dock")
    return std::string(trimmed);
  return "both";
}

std::string read_place(const std::filesystem::path& place_file) {
  auto text = read_value_file(place_file);
  return text ? normalize_place(*text) : "both";
}

std::string system_error_text(int error_number) {
  return std::strerror(error_number);
}

Status write_whole_file(const std::filesystem::path& path, std::string_view content) {
  // O_TRUNC drops the old bytes, so shorter content leaves no old tail; 0644 matters only when the
  // file is created.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0)
    return fail(system_error_text(errno));
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                      content.size());
  if (!write_all(fd.get(), bytes))
    return fail(system_error_text(errno));
  // Closed by hand so that an error reported only at close still reaches the caller.
  if (!fd.close())
    return fail(system_error_text(errno));
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  // errno has meaning only after a failed call, so the result is tested first.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(system_error_text(errno));
  return {};
}

}  // namespace ov::app
