// Test support: running part of a test in a child process of its own, set up as the case needs
// (a small disk of its own, or no privileges), and reading back what it reports.
#pragma once

#include <functional>
#include <string>

namespace ov::updates::testing {

inline constexpr const char* kNotPermitted = "not permitted here";

enum class ChildSetup {
  // A user and mount namespace of its own, mapped to the test's user: it may mount a file
  // system there, as root or not.
  own_small_disk,
  // No capabilities: file modes hold for root as for anyone.
  no_privileges,
};

// Runs `body` in a child process set up as asked and answers what it reported (or
// kNotPermitted when the system refuses the set-up). The child must be forked from a point
// where no other thread holds a lock the body needs.
std::string in_child(ChildSetup setup, const std::function<std::string()>& body);

}  // namespace ov::updates::testing
