#include "common/fault.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace ov {
namespace {

std::vector<FaultHook>& hooks() {
  static std::vector<FaultHook> list;
  return list;
}

std::atomic<bool> faulting{false};

}  // namespace

void fault(std::string_view message, std::source_location where) {
  if (faulting.exchange(true))
    std::abort();
  FaultInfo info{std::string(message), where.file_name(), where.line()};
  std::fprintf(stderr, "[fault] %s (%s:%u)\n", info.message.c_str(), info.file.c_str(), info.line);
  auto& list = hooks();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    (*it)(info);
  std::abort();
}

void add_fault_hook(FaultHook hook) {
  hooks().push_back(std::move(hook));
}

void clear_fault_hooks() {
  hooks().clear();
}

}  // namespace ov
