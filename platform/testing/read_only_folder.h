// A folder nothing can be written into, for tests of what a failed write leaves behind.
//
// Root is not stopped by permissions, so for root the folder is made immutable (the file
// system's flag, as `chattr +i`); for anyone else its write permission is taken away. Either
// way a test runs the same for a developer and in CI, where it often runs as root.
#pragma once

#include <filesystem>
#include <string>

namespace ov::testing {

// Makes `folder` read-only as above and answers the text the system gives for a file made
// there; empty when this file system cannot make it read-only (the caller skips).
std::string make_read_only(const std::filesystem::path& folder);

// Undoes make_read_only, so the test can look at and remove the folder.
void make_writable(const std::filesystem::path& folder);

}  // namespace ov::testing
