#include "common/fault.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace ov {
namespace {

std::vector<FaultHook>& hooks() {
  static std::vector<FaultHook> list;
  return list;
}

// Threads whose hooks are still running. The process ends only when it drops to zero, so that
// a fault on one thread does not cut short the report another thread is sending. The hooks
// bound their own work (a report waits at most for its request's time limit); this bound only
// keeps a hook that hangs from keeping the process alive for ever.
constexpr auto others_limit = std::chrono::seconds(30);

struct FaultGate {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t handling = 0;
};

// Never destroyed: a fault may come during static destruction.
FaultGate& gate() {
  static auto* g = new FaultGate;
  return *g;
}

thread_local bool in_fault = false;
thread_local bool counted = false;

void finish_and_wait_for_others() {
  FaultGate& g = gate();
  std::unique_lock lock(g.mutex);
  if (counted) {
    counted = false;
    --g.handling;
    g.done.notify_all();
  }
  (void)g.done.wait_for(lock, others_limit, [&] { return g.handling == 0; });
}

}  // namespace

void run_fault_hooks(const FaultInfo& info) {
  // A fault raised by a hook ends this thread's handling; its own fault is not reported again.
  if (in_fault) {
    finish_and_wait_for_others();
    return;
  }
  in_fault = true;
  {
    FaultGate& g = gate();
    std::lock_guard lock(g.mutex);
    ++g.handling;
    counted = true;
  }
  auto& list = hooks();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    (*it)(info);
  finish_and_wait_for_others();
}

void fault(std::string_view message, std::source_location where) {
  FaultInfo info{std::string(message), where.file_name(), where.line()};
  std::fprintf(stderr, "[fault] %s (%s:%u)\n", info.message.c_str(), info.file.c_str(), info.line);
  run_fault_hooks(info);
  std::abort();
}

void add_fault_hook(FaultHook hook) {
  hooks().push_back(std::move(hook));
}

void clear_fault_hooks() {
  hooks().clear();
}

}  // namespace ov
