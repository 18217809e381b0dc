// Installing a verified package. `install_update` hands the installer exactly the bytes it
// verified; tests record them with their own installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"
#include "updates/folder_swap.h"

namespace ov::updates {

class Installer {
 public:
  virtual ~Installer() = default;
  // Replaces the installed program with the package's; on failure the installed program is as
  // it was.
  [[nodiscard]] virtual Status install(std::span<const std::uint8_t> package) = 0;
};

// The package is a .tar.gz of the program folder (its entries relative to the folder). It is
// unpacked into a new private sibling folder, which must hold the program file, then takes
// the folder's permissions and is swapped in (folder_swap.h).
class TarGzInstaller final : public Installer {
 public:
  // `program_folder`: the installed folder; `program_file`: the program inside it, relative.
  TarGzInstaller(std::filesystem::path program_folder, std::filesystem::path program_file,
                 RenameFn rename = rename_path);

  [[nodiscard]] Status install(std::span<const std::uint8_t> package) override;

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_file_;
  RenameFn rename_;
};

}  // namespace ov::updates
