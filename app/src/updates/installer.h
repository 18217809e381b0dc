// Installing a verified package. `install_update` downloads into the installer's package file
// and hands the installer exactly the file it verified; tests record it with their own
// installer.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "updates/folder_swap.h"
#include "updates/package_extractor.h"
#include "updates/package_file.h"

namespace ov::updates {

class Installer {
 public:
  virtual ~Installer() = default;
  // A private file beside the installed program to download the package into. Fails, having
  // changed nothing, when the program cannot be replaced where it is.
  [[nodiscard]] virtual Result<PackageFile> package_file() = 0;
  // Replaces the installed program with the package's; on failure the installed program is as
  // it was. `stopping` is asked while the package is unpacked and once more before the program
  // is replaced: when it answers true the install is abandoned.
  [[nodiscard]] virtual Status install(const PackageFile& package, const StopCheck& stopping) = 0;
  // Puts right what an install cut short (a power loss, a kill) left beside the program. Run
  // once at start, before anything else looks at the program folder.
  virtual void repair_interrupted_install() {}
};

// The file that marks a folder as the program's own. An update replaces the whole folder, so
// the installer replaces only a folder that holds it (one that came from a package): the
// program run from a build folder, or copied among other programs and files into ~/bin or
// /usr/local/bin, is never updated, since that would delete its neighbours. Every package
// carries it, so that the folder it makes can be updated again.
inline constexpr std::string_view kProgramFolderMarker = "orvanel-program-folder";

// The package is a .tar.gz of the program folder (its entries relative to the folder). It is
// unpacked into a new private sibling folder, which must hold the program file and the
// marker, then takes the folder's permissions and is swapped in (folder_swap.h). The new
// folder is ".<folder>.new-<random>" and, where the swap needs one, the old one goes to
// ".<folder>.old-<random>", both beside the folder.
class TarGzInstaller final : public Installer {
 public:
  // `program_folder`: the installed folder; `program_file`: the program inside it, relative.
  TarGzInstaller(std::filesystem::path program_folder, std::filesystem::path program_file,
                 FolderMoves moves = {});

  [[nodiscard]] Result<PackageFile> package_file() override;
  [[nodiscard]] Status install(const PackageFile& package, const StopCheck& stopping) override;
  // With the program folder in place, the new and old folders beside it are removed. With it
  // missing (a swap cut between its two moves, or one whose way back failed), a whole copy is
  // moved back into its place: the one the program runs from, when the person started a copy
  // left beside it, else the old one, else the new one. A copy the person runs while the
  // program folder stands is left alone.
  void repair_interrupted_install() override;

  // The folder the installer replaces (after a repair, where the restored copy now is).
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_file_;
  FolderMoves moves_;
};

}  // namespace ov::updates
