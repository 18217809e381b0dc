#include "report/crash_report.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#include "common/hex.h"
#include "crypto/random.h"
#include "telemetry/telemetry.h"

namespace ov {
namespace {

const PanicReporter* installed = nullptr;
std::terminate_handler previous_terminate = nullptr;

// A fault raised while this thread is already reporting goes straight on to the next
// handling instead of reporting again.
thread_local bool reporting = false;

void on_terminate() {
  FaultInfo fault{"panic", "", 0};
  if (const auto escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      fault.message = e.what();
    } catch (...) {
    }
  }
  // Through the fault hooks, so that a fault or an escape on another thread at the same time
  // still gets its report out before the process ends.
  run_fault_hooks(fault);
  if (previous_terminate)
    previous_terminate();
  std::abort();
}

}  // namespace

PanicReporter panic_reporter(const Telemetry& telemetry, const std::filesystem::path& os_release) {
  return {report_context(telemetry, os_release), telemetry.off_marker()};
}

std::string fault_place(const FaultInfo& fault) {
  if (fault.file.empty())
    return "unknown";
  return fault.file + ":" + std::to_string(fault.line);
}

nlohmann::json build_crash_event(const PanicReporter& reporter, const FaultInfo& fault,
                                 const EventOptions& options) {
  const std::string event_id = to_hex(random_vector(16));
  nlohmann::json event = build_error_event(reporter.context, event_id, {{"area", "panic"}},
                                           {{"place", fault_place(fault)}}, options);
  event["level"] = "fatal";
  event["message"] = {{"formatted", "panic: " + fault.message}};
  return event;
}

void report_panic(const PanicReporter& reporter, const FaultInfo& fault) {
  if (reporting)
    return;
  reporting = true;
  try {
    if (!marker_present(reporter.off_marker)) {
      EventOptions options;
      options.trail_wait = reporter.trail_wait;
      (void)send_error_event(build_crash_event(reporter, fault, options), reporter.service);
    }
  } catch (...) {
    // The fault takes its course all the same.
  }
  reporting = false;
}

void install_crash_reporter(PanicReporter reporter) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // Kept for the life of the process: a fault may come during static destruction.
    installed = new PanicReporter(std::move(reporter));
    add_fault_hook([](const FaultInfo& fault) { report_panic(*installed, fault); });
    previous_terminate = std::set_terminate(&on_terminate);
  });
}

}  // namespace ov
