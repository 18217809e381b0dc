// A stand-in for xdg-desktop-portal's RemoteDesktop on a test's private bus: it owns
// org.freedesktop.portal.Desktop, answers CreateSession, SelectDevices and Start through
// Request Response signals as the portal does, serves Session.Close, emits Closed when told,
// and records every call it gets.
//
//   ov::testing::PrivateBus bus;
//   ov::portal::testing::FakePortal portal(bus.address(), {.version = 2});
//   portal.set_start_answer(ov::portal::testing::StartAnswer{0, 3, "token"});
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov::portal::testing {

struct FakePortalOptions {
  std::uint32_t version = 1;
  bool remote_desktop = true;  // false: the portal offers no RemoteDesktop
};

// The Response of Start: 0 allowed, 1 cancelled, 2 failed; the devices allowed; a restore
// token given (empty: none).
struct StartAnswer {
  std::uint32_t code = 0;
  std::uint32_t devices = 3;
  std::string restore_token;
};

struct PortalCall {
  std::string method;
  std::string args;  // the parameters as GLib prints them
  std::chrono::steady_clock::time_point at;
};

class FakePortal {
 public:
  FakePortal(const std::string& bus_address, FakePortalOptions options = {});
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool ok() const { return ok_; }

  // How Start answers from now on; none: it waits (the dialog stays open).
  void set_start_answer(std::optional<StartAnswer> answer);
  // Answers a Start that waits; false when none waits.
  bool answer_start(const StartAnswer& answer);
  // The portal closes the open session (the person stopped sharing): Closed.
  bool close_session();

  std::vector<PortalCall> calls() const;
  std::vector<PortalCall> calls_of(const std::string& method) const;
  // Waits until `done` holds for the calls, up to `limit`; true when it did.
  bool wait_for(const std::function<bool(const std::vector<PortalCall>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_call(const std::string& method, std::size_t count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

}  // namespace ov::portal::testing
