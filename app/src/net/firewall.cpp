/*
 * Derives one word about the firewall from up to three runs of its command-line tool, going from
 * the global switch to the block on this program and stopping at the first answer that settles it.
 */
#include "net/firewall.h"

#include <algorithm>

namespace ov {
namespace {

constexpr std::chrono::seconds kToolLimit{10};

std::string lower_ascii(std::string text) {
  // Non-ASCII bytes are left alone: every word looked for is ASCII.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  });
  return text;
}

bool contains(const std::optional<std::string>& text, std::string_view word) {
  return text && text->find(word) != std::string::npos;
}

}  // namespace

std::optional<std::string> run_socketfilterfw(ProcessRunner& runner,
                                              const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/libexec/ApplicationFirewall/socketfilterfw"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = runner.run(argv, kToolLimit);
  if (!out || out->exit_code != 0)
    return std::nullopt;
  return lower_ascii(std::move(out->out));
}

std::string firewall_state(ProcessRunner& runner,
                           const std::optional<std::filesystem::path>& executable) {
  const auto global = run_socketfilterfw(runner, {"--getglobalstate"});
  if (!global)
    return "unknown";
  if (contains(global, "disabled"))
    return "off";
  // A failed run gives no text and contains() then answers false, so only a failed global query
  // ends in "unknown".
  if (contains(run_socketfilterfw(runner, {"--getblockall"}), "enabled"))
    return "blocks";
  if (!executable)
    return "allows";
  std::filesystem::path bundle = *executable;
  // Climbs from the binary to its bundle: /Applications/A.app/Contents/MacOS/a becomes
  // /Applications/A.app. A path that runs out sooner, such as /bin/a, has no folder to ask about.
  for (int i = 0; i < 3; ++i) {
    if (!bundle.has_relative_path())
      return "allows";
    bundle = bundle.parent_path();
  }
  if (contains(run_socketfilterfw(runner, {"--getappblocked", bundle.string()}), "blocked"))
    return "blocks";
  return "allows";
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  // With the error_code overload a failed read returns none instead of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::nullopt;
  return path;
}

}  // namespace ov
