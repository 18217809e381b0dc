#include "updates/installer.h"

#include <string>
#include <utility>

#include <sys/stat.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "updates/package_extractor.h"

namespace ov::updates {
namespace {

// ".<name>.<what>-<random>" beside the folder, so that the swap is a rename within one file
// system and a leftover never looks like the program folder.
std::filesystem::path sibling(const std::filesystem::path& folder, const char* what) {
  return folder.parent_path() /
         ("." + folder.filename().string() + "." + what + "-" + to_hex(random_vector(6)));
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat file {};
  return ::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

// The folder as it stands, when it is the program's own.
Result<struct stat> program_folder(const std::filesystem::path& folder) {
  struct stat installed {};
  if (::stat(folder.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return fail("the installed program folder is missing: " + folder.string());
  if (!is_plain_file(folder / kProgramFolderMarker)) {
    return fail(folder.string() + " is not a folder of the program's own (it holds no " +
                std::string(kProgramFolderMarker) + "); an update would delete what else it holds");
  }
  return installed;
}

}  // namespace

TarGzInstaller::TarGzInstaller(std::filesystem::path program_folder,
                               std::filesystem::path program_file, RenameFn rename)
    : folder_(std::move(program_folder)),
      program_file_(std::move(program_file)),
      rename_(std::move(rename)) {}

Result<PackageFile> TarGzInstaller::package_file() {
  if (auto folder = program_folder(folder_); !folder)
    return folder.error();
  return PackageFile::create_in(folder_.parent_path());
}

Status TarGzInstaller::install(const PackageFile& package) {
  const auto installed = program_folder(folder_);
  if (!installed)
    return installed.error();

  // Private while it fills, so that nobody else can change what is being installed.
  const auto staged = sibling(folder_, "new");
  if (::mkdir(staged.c_str(), 0700) != 0)
    return fail("cannot make " + staged.string());
  const auto discard = [&](Status failure) {
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
    return failure;
  };

  if (auto extracted = extract_tar_gz(package, staged); !extracted)
    return discard(extracted);
  struct stat program {};
  const auto program_path = staged / program_file_;
  if (::lstat(program_path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return discard(fail("the package holds no program file " + program_file_.string()));
  }
  if (!is_plain_file(staged / kProgramFolderMarker))
    return discard(fail("the package holds no " + std::string(kProgramFolderMarker)));
  if (::chmod(staged.c_str(), installed->st_mode & 07777) != 0)
    return discard(fail("cannot set the new folder's permissions"));
  if (auto swapped = swap_in_folder(staged, folder_, sibling(folder_, "old"), rename_); !swapped)
    return discard(swapped);
  return {};
}

}  // namespace ov::updates
