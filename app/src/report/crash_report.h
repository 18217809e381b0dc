// Crash reports: an internal fault in any thread, or an exception that escapes a thread, sends
// one "fatal" error-report event with the place, the message and the breadcrumb trail, then
// goes on to the handling installed before (which ends the process). Nothing is sent while
// "telemetry-off" exists.
#pragma once

#include <chrono>
#include <filesystem>

#include "common/fault.h"
#include "report/error_event.h"

namespace ov {

class Telemetry;

// What the hook needs at fault time, copied once at setup.
struct PanicReporter {
  ReportContext context;
  std::filesystem::path off_marker;  // "telemetry-off" in the data folder
  ReportService service = report_service_from_build();
  // A fault raised while the trail's lock is held must still end: the report then goes out
  // with no lines instead of waiting for a lock that is never given back.
  std::chrono::milliseconds trail_wait{500};
};

[[nodiscard]] PanicReporter panic_reporter(const Telemetry& telemetry,
                                           const std::filesystem::path& os_release = kOsRelease);

// "<file>:<line>", or "unknown" when the fault has no source place (an escaped exception).
[[nodiscard]] std::string fault_place(const FaultInfo& fault);

// The crash event for `fault`, not yet sent.
[[nodiscard]] nlohmann::json build_crash_event(const PanicReporter& reporter,
                                               const FaultInfo& fault, const EventOptions& options);

// Sends the report unless statistics are off, waiting for the request to end. Never fails
// towards the caller; a fault inside it is not reported again.
void report_panic(const PanicReporter& reporter, const FaultInfo& fault);

// Installs the crash-report hook for `fault` and for std::terminate. Once per process, at
// setup, before other threads start; later calls do nothing.
void install_crash_reporter(PanicReporter reporter);

}  // namespace ov
