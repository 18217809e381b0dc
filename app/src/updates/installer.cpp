#include "updates/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/hex.h"
#include "crypto/random.h"
#include "updates/package_extractor.h"

namespace ov::updates {
namespace {

constexpr std::size_t kTagBytes = 6;

// ".<name>.<what>-<random>" beside the folder, so that the swap is a rename within one file
// system and a leftover never looks like the program folder.
std::filesystem::path sibling(const std::filesystem::path& folder, const char* what) {
  return folder.parent_path() /
         ("." + folder.filename().string() + "." + what + "-" + to_hex(random_vector(kTagBytes)));
}

// A name `sibling` makes: the folder's name and whether it held the old copy.
struct SiblingName {
  std::string folder;
  bool old = false;
};

std::optional<SiblingName> parse_sibling(std::string_view name) {
  constexpr std::size_t kTag = 2 * kTagBytes;
  constexpr std::size_t kWhat = 4;  // ".new" or ".old"
  if (name.size() < 1 + 1 + kWhat + 1 + kTag || name.front() != '.' ||
      name[name.size() - kTag - 1] != '-')
    return std::nullopt;
  const auto tag = name.substr(name.size() - kTag);
  if (!std::all_of(tag.begin(), tag.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const auto what = name.substr(name.size() - kTag - 1 - kWhat, kWhat);
  if (what != ".new" && what != ".old")
    return std::nullopt;
  return SiblingName{std::string(name.substr(1, name.size() - 1 - kWhat - 1 - kTag)),
                     what == ".old"};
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

// Holds the marker and the program file, executable: a folder the program can run from.
bool whole_copy(const std::filesystem::path& folder, const std::filesystem::path& program_file) {
  struct stat program {};
  const auto path = folder / program_file;
  return is_plain_file(folder / kProgramFolderMarker) && ::lstat(path.c_str(), &program) == 0 &&
         S_ISREG(program.st_mode) && (program.st_mode & S_IXUSR) != 0;
}

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

struct Leftover {
  std::filesystem::path path;
  bool old = false;
  std::filesystem::file_time_type changed;
};

// The folders `sibling` made for `folder`, newest first.
std::vector<Leftover> leftovers_of(const std::filesystem::path& folder) {
  std::vector<Leftover> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto name = parse_sibling(it->path().filename().string());
    std::error_code type_error;
    if (!name || name->folder != folder.filename().string() || !it->is_directory(type_error) ||
        it->is_symlink(type_error))
      continue;
    std::error_code time_error;
    found.push_back({it->path(), name->old, it->last_write_time(time_error)});
  }
  std::sort(found.begin(), found.end(),
            [](const Leftover& a, const Leftover& b) { return a.changed > b.changed; });
  return found;
}

}  // namespace

TarGzInstaller::TarGzInstaller(std::filesystem::path program_folder,
                               std::filesystem::path program_file, FolderMoves moves)
    : folder_(std::move(program_folder)),
      program_file_(std::move(program_file)),
      moves_(std::move(moves)) {}

Result<PackageFile> TarGzInstaller::package_file() {
  if (auto folder = program_folder(folder_); !folder)
    return folder.error();
  return PackageFile::create_in(folder_.parent_path());
}

Status TarGzInstaller::install(const PackageFile& package, const StopCheck& stopping) {
  const auto installed = program_folder(folder_);
  if (!installed)
    return installed.error();

  // Private while it fills, so that nobody else can change what is being installed.
  const auto staged = sibling(folder_, "new");
  if (::mkdir(staged.c_str(), 0700) != 0)
    return fail("cannot make " + staged.string());
  const auto discard = [&](Status failure) {
    // Only while the program folder stands: otherwise the new folder may be the one whole
    // copy left, and the repair at the next start puts it in place.
    if (program_folder(folder_))
      remove_folder(staged);
    return failure;
  };

  if (auto extracted = extract_tar_gz(package, staged, stopping); !extracted)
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
  if (stopping && stopping())
    return discard(fail("the install was stopped"));
  if (auto swapped = swap_in_folder(staged, folder_, sibling(folder_, "old"), moves_); !swapped)
    return discard(swapped);
  return {};
}

void TarGzInstaller::repair_interrupted_install() {
  // The program may run from a copy left beside the program folder; its folder is then the
  // one it was made for.
  auto folder = folder_;
  const auto running_name = parse_sibling(folder_.filename().string());
  if (running_name)
    folder = folder_.parent_path() / running_name->folder;
  const auto leftovers = leftovers_of(folder);

  struct stat stood {};
  if (::lstat(folder.c_str(), &stood) == 0) {
    // Never a folder that is not the program's own, nor anything while a copy runs.
    if (running_name || !program_folder(folder))
      return;
    for (const auto& leftover : leftovers)
      remove_folder(leftover.path);
    return;
  }

  // The program folder is missing. The copy the person started is whole (it runs); an old
  // copy ran before; a new one was only unpacked.
  std::optional<std::filesystem::path> restore;
  if (running_name && whole_copy(folder_, program_file_))
    restore = folder_;
  for (const bool old : {true, false}) {
    for (const auto& leftover : leftovers) {
      if (!restore && leftover.old == old && whole_copy(leftover.path, program_file_))
        restore = leftover.path;
    }
  }
  if (!restore)
    return;
  if (::renameat2(AT_FDCWD, restore->c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0 &&
      (errno != EINVAL || moves_.rename(*restore, folder)))
    return;
  flush_names_in(folder.parent_path());
  for (const auto& leftover : leftovers) {
    if (leftover.path != *restore)
      remove_folder(leftover.path);
  }
  folder_ = folder;
}

}  // namespace ov::updates
