// Starting the installed program again after an update.
#pragma once

#include <functional>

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

// The program's restart is the windows' (the shell's restart): its loop ends, so that it starts
// no web process while its helpers end, then it starts the installed program in this process's
// place. `request` asks for that; the calling thread waits until the process is replaced.
class RequestedRestarter final : public Restarter {
 public:
  explicit RequestedRestarter(std::function<void()> request) : request_(std::move(request)) {}
  [[noreturn]] void restart() override;

 private:
  std::function<void()> request_;
};

}  // namespace ov::updates
