// The system facts of a Linux machine (ports/system_facts.h): read from os-release, the
// kernel and the firmware's product name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ports/system_facts.h"

namespace ov {

// The facts of a Linux machine: the version from os-release (else the kernel release), the
// model from the firmware's product name, and the usual blue accent (Linux keeps none).
class LinuxSystemFacts final : public SystemFacts {
 public:
  LinuxSystemFacts(std::filesystem::path os_release = "/etc/os-release",
                   std::filesystem::path product_name = "/sys/class/dmi/id/product_name");
  OsVersionNumbers os_version() override;
  std::optional<std::vector<std::uint8_t>> model_value(std::size_t capacity) override;
  std::optional<RgbColor> accent_color() override;

 private:
  std::filesystem::path os_release_;
  std::filesystem::path product_name_;
};

// The facts of this machine.
SystemFacts& system_facts();

}  // namespace ov
