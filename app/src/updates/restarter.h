// Starting the installed program again after an update.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ov::updates {

class Restarter {
 public:
  virtual ~Restarter() = default;
  // Replaces this process with the newly installed program. In the program this never
  // returns: when the new program cannot be started the process ends anyway, so that nothing
  // it holds (the update hold, the pending-update lock) stays held in a live process. Test
  // doubles record the call and return.
  virtual void restart() = 0;
};

// The processes whose parent is this process, as /proc lists them.
[[nodiscard]] std::vector<pid_t> child_processes();

// Asks every child process to end (SIGTERM), kills those still there after `grace` (SIGKILL)
// and reaps them all. The new program would never wait for children of the old one (the
// windows' web helpers), so each would stay behind as a zombie.
void end_child_processes(std::chrono::milliseconds grace);

// Ends this process's children, then executes the program file in this process's place with
// the given arguments (argv[0] included). Descriptors this process opened are closed in the
// new program, so that its listeners can bind their ports again. When the program cannot be
// executed, a line goes to standard error and the process ends with code 70.
class ExecRestarter final : public Restarter {
 public:
  ExecRestarter(std::filesystem::path program, std::vector<std::string> arguments,
                std::chrono::milliseconds children_grace = std::chrono::seconds(2));
  void restart() override;

 private:
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
  std::chrono::milliseconds children_grace_;
};

}  // namespace ov::updates
