// Installing a verified package. `install_update` downloads into the installer's package file
// and hands the installer exactly the file it verified; tests record it with their own
// installer.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "updates/folder_swap.h"
#include "updates/install_error.h"
#include "updates/package_extractor.h"
#include "updates/package_file.h"

namespace ov::updates {

class Installer {
 public:
  virtual ~Installer() = default;
  // A private file beside the installed program to download the package into. Fails, having
  // changed nothing, when the program cannot be replaced where it is.
  [[nodiscard]] virtual Result<PackageFile, InstallError> package_file() = 0;
  // Replaces the installed program with the package's; on failure the installed program is as
  // it was (but for `folder_lost`). `stopping` is asked while the package is unpacked and once
  // more before the program is replaced: when it answers true the install is abandoned and
  // what it unpacked is removed.
  [[nodiscard]] virtual InstallStatus install(const PackageFile& package,
                                              const StopCheck& stopping) = 0;
  // Puts right what an install cut short (a power loss, a kill) left beside the program. Run
  // once at start, before anything else looks at the program folder. Answers the program file
  // that the restart and the start-at-login entry start from now on, when the installer knows
  // it (a repair may have moved the copy the program runs from).
  virtual std::optional<std::filesystem::path> repair_interrupted_install() { return std::nullopt; }
};

// The file that marks a folder as the program's own. An update replaces the whole folder, so
// the installer replaces only a folder that holds it (one that came from a package): the
// program run from a build folder, or copied among other programs and files into ~/bin or
// /usr/local/bin, is never updated, since that would delete its neighbours. Every package
// carries it, so that the folder it makes can be updated again.
inline constexpr std::string_view kProgramFolderMarker = "orvanel-program-folder";

// The package is a .tar.gz of the program folder (its entries relative to the folder). It is
// unpacked into a new private sibling folder, which must hold the program file and the
// marker, then takes the folder's owner and permissions and is swapped in (folder_swap.h).
//
// The names beside the folder tell the repair what each copy is, without looking at times:
//   ".<folder>.part-<random>"  being unpacked: never put in place
//   ".<folder>.new-<random>"   unpacked whole and about to be swapped in
//   ".<folder>.old-<random>"   the old folder, moved aside where the swap needs two moves
//   ".<folder>.gone-<random>"  being removed: never put in place
// A copy is renamed to ".gone-" before its removal starts, so that a copy cut short half-way
// through its removal never carries a name the repair would put back.
//
// Installs and repairs, in this process or any other copy of the program (another user's, one
// under sudo, one with its own runtime folder), exclude each other with an flock on the folder
// that holds the program folder (its name stays while the program folder is swapped, and no
// lock file is left behind), held from before the first change to after the last.
class TarGzInstaller final : public Installer {
 public:
  // `program_folder`: the installed folder; `program_file`: the program inside it, relative.
  TarGzInstaller(std::filesystem::path program_folder, std::filesystem::path program_file,
                 FolderMoves moves = {});

  [[nodiscard]] Result<PackageFile, InstallError> package_file() override;
  // Waits a few seconds at most for another process's lock (then `busy`).
  [[nodiscard]] InstallStatus install(const PackageFile& package,
                                      const StopCheck& stopping) override;
  // Touches nothing while another process holds the lock. With the program folder in place,
  // the copies beside it are removed. With it missing (a swap cut between its two moves, or
  // one whose way back failed), a whole copy is moved back into its place: the one the program
  // runs from, when the person started a copy left beside it, else an old one, else a new one.
  // A copy the person runs while the program folder stands is left alone, and updates from it
  // go to the program folder.
  std::optional<std::filesystem::path> repair_interrupted_install() override;

  // The folder the installer replaces (after a repair, where the restored copy now is).
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  InstallStatus install_locked(const PackageFile& package, const StopCheck& stopping);
  // Renames `copy` to ".gone-" and removes it; removes it where it is when it cannot be renamed.
  void discard(const std::filesystem::path& copy) const;

  std::filesystem::path folder_;
  std::filesystem::path program_file_;
  FolderMoves moves_;
};

}  // namespace ov::updates
