// Why an install failed: the cause decides the sentence the person reads, the detail (the
// system's error and the path it met) goes to the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace ov::updates {

// A failed system step: what failed, and errno (0 when no system call failed).
struct SystemFailure {
  std::string text;
  int code = 0;

  SystemFailure() = default;
  SystemFailure(std::string t, int c = 0) : text(std::move(t)), code(c) {}  // NOLINT: from fail()
  explicit SystemFailure(const Error& error) : text(error.text) {}
};

using SystemStatus = Result<void, SystemFailure>;

// A failure with the errno of the call that failed.
[[nodiscard]] inline Failure<SystemFailure> fail_system(std::string text, int code) {
  return {SystemFailure(std::move(text), code)};
}

enum class InstallCause {
  other,           // the package is not usable, or anything not named below
  stopped,         // a quit asked the install to stop
  busy,            // another process installs into or repairs this folder
  no_space,        // the disk (or its inodes, or the user's quota) is full
  no_permission,   // the folder or its parent may not be changed (modes, a read-only disk)
  cannot_swap,     // the file system cannot swap folders (a mount point, another disk)
  not_own_folder,  // the program does not run from a folder of its own
  folder_changed,  // the program folder went missing or was changed by someone else
  folder_lost,     // the program folder is missing; its old copy is at `folder`
};

struct InstallError {
  InstallCause cause = InstallCause::other;
  std::string detail;            // for the log: the step, the path, the system's text
  std::filesystem::path folder;  // the folder the person is told about
  std::uint64_t needed_bytes = 0;  // no_space: how much more the install needs

  InstallError() = default;
  InstallError(InstallCause c, std::string d, std::filesystem::path f = {})
      : cause(c), detail(std::move(d)), folder(std::move(f)) {}
  explicit InstallError(const Error& error) : detail(error.text) {}  // NOLINT: cause other
};

using InstallStatus = Result<void, InstallError>;

[[nodiscard]] inline Failure<InstallError> fail_install(InstallCause cause, std::string detail,
                                                        std::filesystem::path folder = {}) {
  return {InstallError(cause, std::move(detail), std::move(folder))};
}

// The cause an errno stands for; `otherwise` for one that names none of them.
[[nodiscard]] InstallCause cause_of(int error_number, InstallCause otherwise = InstallCause::other);

}  // namespace ov::updates
