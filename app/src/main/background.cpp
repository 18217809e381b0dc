/*
 * Keeps the program's picture of the system's Bluetooth devices current and waits for the event
 * permission, on blocking threads of the application handle. A status pass asks its gate, reads
 * the devices, lets a linked phone learn its device's name, writes what was seen into the server's
 * phone maps and stores the list; a list that differs refreshes tray and pages. Wakes and
 * refreshes write the same App fields, bt_devices and bt_reconnecting. Phones are copied out
 * before slower work, so the wake and the name claim check the session again before they write.
 */
#include "main/background.h"

#include <algorithm>

#include "bluetooth/bt_claims.h"
#include "input/permission_watch.h"
#include "main/bt_match.h"
#include "main/window_helpers.h"
#include "ports/event_permission.h"
#include "report/breadcrumbs.h"
#include "server/session_registry.h"
#include "telemetry/telemetry.h"

namespace ov::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kStatusPeriod = 5s;
constexpr auto kPollPeriod = 1s;
constexpr int kPollChecks = 120;

Pause handle_pause(AppHandle& handle) {
  return [&handle](std::chrono::milliseconds duration) { return handle.pause(duration); };
}

// The cheap questions come first: asking for a window may have to wait for the main thread. The
// place is copied out, so its lock is free by then.
bool pass_may_run(AppHandle& handle) {
  App& app = *handle.app();
  const std::string place = app.place.get();
  if (place == "menubar" || place == "both")
    return true;
  if (!connected_phone_ids(*app.server).empty())
    return true;
  return window_shown(handle, shell::kMainWindow) || window_shown(handle, shell::kFlyoutWindow);
}

// No reader installed gives the same answer as a failed read, and callers then keep the list they
// have.
std::optional<std::vector<BtDevice>> read_devices(AppHandle& handle,
                                                  std::span<const std::string> names) {
  auto& read = handle.services().read_bt_devices;
  if (!read)
    return std::nullopt;
  return read(names);
}

// The fields are filled by position, so their order here must follow the declaration of
// ov::BtDevice.
ov::BtDevice to_system_device(const BtDevice& d) {
  return ov::BtDevice{d.id, d.name, d.ambiguous, d.can_unpair, d.le, d.classic, d.connected,
                      d.input};
}

std::vector<std::string> linked_phone_ids(Server& server) {
  std::vector<std::string> ids;
  std::lock_guard lock(server.phone_maps().mutex);
  for (const auto& [id, linked] : server.phone_maps().linked) {
    if (linked)
      ids.push_back(id);
  }
  return ids;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool device_named(std::span<const BtDevice> devices, std::string_view name) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const BtDevice& d) { return d.name == name; });
}

// A linked phone that does not know its Bluetooth name gets the one unclaimed connected input
// device, when there is exactly one such phone and exactly one such device.
void claim_bt_name(Server& server, std::span<const BtDevice> devices,
                   const std::vector<Phone>& phones, const std::vector<std::string>& linked) {
  const Phone* candidate = nullptr;
  for (const auto& phone : phones) {
    // A phone that denies a pairing is out; one that has said nothing yet stays in.
    if (!contains(linked, phone.id) || phone.bt_bonded == std::optional<bool>(false))
      continue;
    // A saved name that a present device carries needs no learning. One that no device carries
    // leaves the phone a candidate, so a stale name can be replaced.
    if (!phone.bt_name.empty() && device_named(devices, phone.bt_name))
      continue;
    // With two candidates, nothing tells which of them the device belongs to.
    if (candidate != nullptr)
      return;
    candidate = &phone;
  }
  if (candidate == nullptr)
    return;
  std::vector<ov::BtDevice> system_devices;
  for (const auto& d : devices)
    system_devices.push_back(to_system_device(d));
  BtDeviceCursor cursor{system_devices, 0};
  auto device = find_unclaimed_bt_device(cursor, phones, candidate->id);
  // The second call goes on from where the cursor stopped: a further hit means two unclaimed
  // devices, and then neither name is taken.
  if (!device || find_unclaimed_bt_device(cursor, phones, candidate->id) || device->name.empty())
    return;
  // The phones and links were copied earlier, so session, link and saved values are checked again
  // under the state lock, which stays held until the name is stored. The phone maps' mutex is
  // taken inside it; keep that order.
  auto state = server.lock_state();
  if (!state->sessions.contains(candidate->id))
    return;
  {
    std::lock_guard lock(server.phone_maps().mutex);
    auto it = server.phone_maps().linked.find(candidate->id);
    if (it == server.phone_maps().linked.end() || !it->second)
      return;
  }
  const auto& saved = state->phones.phones();
  auto now = std::find_if(saved.begin(), saved.end(),
                          [&](const Phone& p) { return p.id == candidate->id; });
  // A name or pairing answer that changed since the copy is newer than this guess and wins.
  if (now == saved.end() || now->bt_name != candidate->bt_name ||
      now->bt_bonded == std::optional<bool>(false))
    return;
  auto changed = state->phones.set_phone_bt(candidate->id, device->name, true);
  if (changed && *changed)
    server.publish(events::PhoneUpdated{candidate->id});
}

// Tells each phone's session what this computer sees of its Bluetooth pairing, and reports a
// disagreement with what the phone says once per run.
void report_phone_bt(AppHandle& handle, StatusLoopState& state, std::span<const BtDevice> devices) {
  App& app = *handle.app();
  const auto phones = saved_phones(*app.server);
  const auto names = app::saved_bt_names(phones);
  for (const auto& phone : phones) {
    // A name that does not occur exactly once among the saved ones cannot be tied to one phone.
    if (names.empty() || phone.bt_name.empty() ||
        std::count(names.begin(), names.end(), phone.bt_name) != 1)
      continue;
    std::vector<const BtDevice*> carrying;
    for (const auto& d : devices) {
      if (d.name == phone.bt_name)
        carrying.push_back(&d);
    }
    // With two devices of that name, or one marked ambiguous, the value written by an earlier pass
    // stays.
    if (carrying.size() > 1 || (carrying.size() == 1 && carrying[0]->ambiguous))
      continue;
    // No device of that name is an answer too: paired and connected both become false.
    const bool paired = carrying.size() == 1;
    const bool connected = paired && carrying[0]->connected;
    {
      std::lock_guard lock(app.server->phone_maps().mutex);
      app.server->phone_maps().values[phone.id] =
          nlohmann::json{{"connected", connected}, {"paired", paired}};
    }
    // The set is keyed by phone and side. A phone that says true while no device is found adds
    // (id, false) and reports "phone_only"; if the disagreement later turns round, (id, true) is
    // new and "computer_only" goes out once as well.
    if (phone.bt_bonded && *phone.bt_bonded != paired &&
        state.reported_mismatches.emplace(phone.id, paired).second) {
      track_event(*app.telemetry, "desktop_bt_mismatch",
                  {{"side", paired ? "computer_only" : "phone_only"}});
    }
  }
}

// Replaces the kept list; true when it differs from the one kept before (or none was).
bool keep_devices(App& app, std::vector<BtDevice> devices) {
  return app.bt_devices.with([&](std::optional<std::vector<BtDevice>>& kept) {
    // Compared before the move, which empties the new list.
    const bool changed = !kept || *kept != devices;
    kept = std::move(devices);
    return changed;
  });
}

}  // namespace

// The lambda writes to a local by reference, so run_on_main must not return while it could still
// run. On the main thread it is called directly, since waiting there for the main loop would be
// waiting for itself.
bool window_shown(AppHandle& handle, std::string_view label) {
  bool shown = false;
  auto ask = [&] {
    if (label == shell::kMainWindow) {
      shown = main_window_visible(handle);
    } else if (handle.shell().window_exists(label)) {
      auto visible = handle.shell().window_visible(label);
      shown = visible && *visible;
    }
  };
  if (handle.shell().on_main_thread())
    ask();
  else
    (void)handle.shell().run_on_main(ask);  // not run: the loop has ended, nothing is shown
  return shown;
}

bool input_allowed_now(AppHandle& handle) {
  auto& allowed = handle.services().input_allowed;
  return allowed ? allowed() : input::is_input_allowed();
}

bool request_system_input_access() {
  return system_event_permission().request_access();
}

std::vector<std::string> bonded_bt_names(std::span<const Phone> phones) {
  std::vector<std::string> names;
  for (const auto& phone : phones) {
    if (!phone.bt_name.empty() && phone.bt_bonded == std::optional<bool>(true))
      names.push_back(phone.bt_name);
  }
  return names;
}

bool status_pass(AppHandle& handle, StatusLoopState& state) {
  App& app = *handle.app();
  if (!pass_may_run(handle))
    return false;
  auto devices = read_devices(handle, app::saved_bt_names(saved_phones(*app.server)));
  // The gate was open, so a failed read still counts as a pass; the kept list stays.
  if (!devices)
    return true;
  // Copied again, because phones may have changed while the devices were read.
  const auto phones = saved_phones(*app.server);
  const auto linked = linked_phone_ids(*app.server);
  if (!phones.empty() && !linked.empty())
    claim_bt_name(*app.server, *devices, phones, linked);
  // Runs after the claim and copies the phones itself, so a name learned just now is already
  // reported in this pass.
  report_phone_bt(handle, state, *devices);
  // Comes last because it moves the list away.
  if (keep_devices(app, std::move(*devices))) {
    schedule_tray_refresh(handle);
    emit_changed(handle);
  }
  return true;
}

void status_loop(AppHandle& handle, const Pause& pause) {
  // Lives as long as the loop, which is what limits each disagreement to one report.
  StatusLoopState state;
  do {
    (void)status_pass(handle, state);
  } while (pause(kStatusPeriod));
}

void start_status_loop(AppHandle& handle) {
  // The reference stays valid because the handle's destructor waits for blocking work, and its
  // pause then answers false, which ends the loop.
  handle.spawn_blocking([&handle] { status_loop(handle, handle_pause(handle)); });
}

void bt_wake(AppHandle& handle, const std::string& bt_name, std::uint64_t session_id) {
  App& app = *handle.app();
  Server& server = *app.server;
  // Asked before the read, so a wake from an ended session costs no device query.
  if (!is_session_current(server, session_id))
    return;
  auto devices = read_devices(handle, bonded_bt_names(saved_phones(server)));
  if (!devices)
    return;
  auto device = match_bt_device(*devices, app::saved_bt_names(saved_phones(server)), bt_name);
  if (!device || !device->le)
    return;
  // Test and set happen under one lock, so of two wakes at once one gets the marker and the other
  // leaves. The session is asked again because it may have ended during the read.
  const bool claimed = app.bt_reconnecting.with([&](std::optional<std::string>& reconnecting) {
    if (reconnecting || !is_session_current(server, session_id))
      return false;
    reconnecting = device->id;
    return true;
  });
  if (!claimed)
    return;
  push_breadcrumb("bt:wake");
  bool linked = false;
  if (auto& read_link = handle.services().read_bt_link_state) {
    auto state = read_link();
    // No reader, no answer and a plain "no" all count as not linked.
    linked = state && *state;
  }
  track_event(*app.telemetry, "desktop_bt_wake", {{"linked", linked}});
  if (auto again = read_devices(handle, bonded_bt_names(saved_phones(server))))
    app.bt_devices.set(std::move(*again));
  // Cleared even when the second read failed; otherwise later wakes would find the marker taken
  // and give up.
  app.bt_reconnecting.set(std::nullopt);
  emit_changed(handle);
}

void start_bt_wake(AppHandle& handle, std::string bt_name, std::uint64_t session_id) {
  handle.spawn_blocking([&handle, name = std::move(bt_name), session_id] {
    bt_wake(handle, name, session_id);
  });
}

void refresh_state(AppHandle& handle) {
  App& app = *handle.app();
  if (auto devices = read_devices(handle, bonded_bt_names(saved_phones(*app.server))))
    app.bt_devices.set(std::move(*devices));
  // Clears the marker whether or not the read worked, so the pages do not stay at "reconnecting".
  app.bt_reconnecting.set(std::nullopt);
  emit_changed(handle);
}

void start_refresh_state(AppHandle& handle) {
  handle.spawn_blocking([&handle] { refresh_state(handle); });
}

void accessibility_poll(AppHandle& handle, const Pause& pause) {
  // The check precedes the pause, so a permission already granted is announced at once. After 120
  // refusals, about two minutes, the poll ends without an event.
  for (int check = 0; check < kPollChecks; ++check) {
    if (input_allowed_now(handle)) {
      emit_changed(handle);
      return;
    }
    if (!pause(kPollPeriod))
      return;
  }
}

}  // namespace ov::app
