// Test-only program: installs the crash reporter, writes a breadcrumb trail and then faults in
// the way its first argument names. The crash-report tests run it and watch what arrives.
//
//   crash_helper <mode> <data folder> <dsn> <ca pem file>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/fault.h"
#include "report/breadcrumbs.h"
#include "report/crash_report.h"

namespace {

void print_place(const std::source_location& where) {
  std::printf("place=%s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5)
    return 2;
  const std::string mode = argv[1];
  std::ifstream ca_file(argv[4], std::ios::binary);
  std::string ca((std::istreambuf_iterator<char>(ca_file)), std::istreambuf_iterator<char>());

  ov::PanicReporter reporter;
  reporter.context = {"1.1.0", "test_lab", "macos 14.2", "0123456789abcdef0123456789abcdef"};
  reporter.off_marker = std::filesystem::path(argv[2]) / "telemetry-off";
  reporter.service.dsn = argv[3];
  reporter.service.http.test_ca_pem = ca;
  reporter.service.http.test_no_proxy = true;
  reporter.service.http.limit = std::chrono::seconds(5);
  ov::install_crash_reporter(reporter);

  for (int i = 1; i <= 62; ++i)
    ov::push_breadcrumb_owned("line-" + std::to_string(i));

  if (mode == "fault") {
    const auto where = std::source_location::current();
    print_place(where);
    ov::fault("broken invariant: test", where);
  }
  if (mode == "throw") {
    std::thread([] { throw std::runtime_error("escaped from a thread"); }).join();
  }
  if (mode == "throw_other") {
    std::thread([] { throw 42; }).join();
  }
  // Two threads end the process together: the second faults while the first one's report is
  // still on its way (the test's server holds every answer until both reports arrived).
  if (mode == "two_faults" || mode == "fault_and_throw") {
    std::thread first([] { ov::fault("first thread"); });
    std::thread second([&mode] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (mode == "two_faults")
        ov::fault("second thread");
      throw std::runtime_error("second thread");
    });
    first.join();
    second.join();
  }
  if (mode == "fault_in_trail") {
    ov::BreadcrumbTrail::Hold hold(ov::breadcrumb_trail());
    ov::fault("fault inside the trail");
  }
  if (mode == "trail_held_elsewhere") {
    std::thread([] {
      ov::BreadcrumbTrail::Hold hold(ov::breadcrumb_trail());
      for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ov::fault("fault while the trail is held");
  }
  return 3;
}
