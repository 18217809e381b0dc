// A session of the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop): the
// way a program posts keyboard and pointer input into a Wayland session, once the person said
// yes in the desktop's own dialog.
//
// Asking is CreateSession, SelectDevices (keyboard and pointer) and Start; Start shows the
// dialog and answers when the person does, with no time limit. Every step answers through a
// Request object's Response signal on a path the caller can predict, so the signal is
// subscribed before the call. A portal of version 2 or more takes persist_mode 2 and gives a
// restore token, which is kept (sealed) and handed back next time so that the person is asked
// once; version 1 (xdg-desktop-portal 1.16) knows neither and the dialog comes at every Start.
// Start names the devices the person allowed: input is allowed only with both. The compositor
// makes its virtual devices on the first event and loses the events of the first moments, so
// one harmless event goes first and input counts as allowed about half a second later. The
// portal may close the session at any time (the person stopped sharing): the Closed signal.
// Before our own Close the last events get about a second to arrive.
//
// The portal handles each call on a thread of its own, so calls sent without waiting for the
// answer overtake each other (a Shift release before the key it shifts): each Notify call goes
// out only once the portal answered the one before.
//
// Threads: the asking runs on the session's own thread "ov-portal" (a GLib main loop), as it
// waits without limit; start() and close() hand work to it from any thread. The Notify*
// calls come from the input thread: they join a queue that the portal thread sends in order,
// so the input thread never waits for the portal.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "common/result.h"
#include "portal/input_sink.h"
#include "portal/session_control.h"
#include "ports/event_permission.h"

namespace ov::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// The device types of SelectDevices and of Start's answer.
inline constexpr std::uint32_t kKeyboard = 1, kPointer = 2;

// The RemoteDesktop version offered by the portal on `bus`; none when the bus has no portal
// or the portal offers no RemoteDesktop (no backend of this desktop implements it).
std::optional<std::uint32_t> remote_desktop_version(GDBusConnection* bus);

struct SessionTimings {
  std::chrono::milliseconds warm_up{500};      // after the first harmless event
  std::chrono::milliseconds last_events{1000}; // after the last event, before Close
};

class RemoteDesktopSession final : public InputSink, public SessionControl {
 public:
  // Takes a reference of `bus`. `version`: the portal's RemoteDesktop version. `notices`: one
  // line for a step the portal failed (not for the person's answer).
  RemoteDesktopSession(GDBusConnection* bus, std::uint32_t version, std::ostream& notices,
                       SessionTimings timings = {});
  // Closes an open session and ends the thread.
  ~RemoteDesktopSession() override;
  RemoteDesktopSession(const RemoteDesktopSession&) = delete;
  RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

  // Where the restore token is kept; before the first start(). Null: not kept.
  void set_token_store(TokenStore* store) override;

  // Asks the portal for a session unless one is allowed or being asked for. Any thread.
  void start();
  // Closes the session after its last events had time to arrive; the person's answer stands
  // as idle again. Any thread; returns at once.
  void close();

  // At quit: waits (at most `limit`) until the queued events went out and had their time to
  // arrive, then closes the session and returns once the portal has the Close.
  void close_and_wait(std::chrono::milliseconds limit) override;

  // Start gave keyboard and pointer, the warm-up is over and the portal has not closed it.
  bool active() const { return active_.load(); }
  InputRequest request() const { return request_.load(); }
  std::uint32_t version() const { return version_; }

  // Input, from the input thread; dropped while the session is not active. Key codes are
  // evdev codes, buttons evdev button codes (BTN_LEFT 0x110); axis 0 vertical, 1 horizontal,
  // positive steps down and right.
  void key(std::int32_t evdev_code, bool down) override;
  void button(std::int32_t button_code, bool down) override;
  void motion(double dx, double dy) override;
  void axis_discrete(std::uint32_t axis, std::int32_t steps) override;

  // For tests: the session object path, empty while there is none.
  std::string session_path() const;

 private:
  struct Loop;
  void notify(const char* method, GVariant* args);
  void send_input(const char* method, const std::function<GVariant*(const char* path)>& args);
  void send_next();  // ov-portal thread
  // ov-portal thread only.
  void begin();
  void end_ours();
  void request_step(const char* method, std::function<GVariant*(const std::string& token)> args,
                    std::function<void(std::uint32_t code, GVariant* results)> then);
  void create_session();
  void select_devices();
  void start_session();
  void started(GVariant* results);
  void failed(std::uint32_t code, const char* step);
  void on_closed();
  void drop_session(bool send_close);
  void set_session_path(std::string path);

  GDBusConnection* bus_;
  const std::uint32_t version_;
  std::ostream& notices_;
  const SessionTimings timings_;
  std::string sender_;  // the connection's unique name as used in request paths
  TokenStore* tokens_ = nullptr;

  std::atomic<bool> active_{false};
  std::atomic<InputRequest> request_{InputRequest::idle};
  std::atomic<std::int64_t> last_event_ns_{0};
  mutable std::mutex path_mutex_;
  std::string session_path_;
  // Notify calls waiting for the one before to be answered; `sending_` while one is out.
  std::mutex queue_mutex_;
  std::deque<std::pair<const char*, GVariant*>> queue_;
  bool sending_ = false;

  // ov-portal thread only.
  bool asking_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t token_counter_ = 0;
  guint closed_subscription_ = 0;
  bool used_restore_token_ = false;

  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace ov::portal
