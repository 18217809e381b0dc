/*
 * Takes events from the server's broadcast one by one and sends each, by its type, to a handler
 * that updates the App state and tells the usage events, the notifier and the tray. Unless the
 * event has its own page event or its work is handed over, the pages get "changed" once the
 * handler is done. Work that depends on the Add dialog goes to the main thread. The loop reports
 * its position after each event, which lets a quit wait for published events to be handled.
 * Callbacks and posted work hold the handle by reference, so it must outlive them.
 */
#include "main/bridge.h"

#include <type_traits>

#include "main/background.h"
#include "main/input_grant.h"
#include "main/pairing_rules.h"
#include "main/window_helpers.h"
#include "report/breadcrumbs.h"
#include "server/pairing_ops.h"
#include "server/session_registry.h"
#include "telemetry/telemetry.h"

namespace ov::app {
namespace {

// Codes the user is told about, by notice and notification. Others, such as "bad_proof", leave
// only a usage event and the pages' refresh.
bool is_notice_code(std::string_view code) {
  return code == "pairing_closed" || code == "not_paired" || code == "version_phone_older" ||
         code == "version_phone_newer";
}

// Clears the refusal notice, since a phone has now got through. The exchange reads and clears the
// Add-dialog flag in one step, so the pairing window is closed only if the dialog was open; an
// idle reconnection does not touch the flag.
void session_started(AppHandle& handle, const events::SessionStarted& e) {
  App& app = *handle.app();
  track_session_start(*app.telemetry, e.phone_id, e.just_paired,
                      PhoneTelemetry{e.os, e.app, e.aid});
  push_breadcrumb(e.just_paired ? "paired" : "session_start");
  if (app.notifier)
    app.notifier->notify_phone_connected(e.phone_id, e.name);
  app.notice.set(std::nullopt);
  // A saved phone's session is when the desktop's dialog may come again, never at login.
  ask_input_for_session(handle, e.just_paired);
  // An automatic idle reconnection of a known phone leaves an open Add dialog alone.
  if (!e.auto_idle && app.add_open.exchange(false))
    close_pairing_window(*app.server);
  schedule_tray_refresh(handle);
}

void session_ended(AppHandle& handle, const events::SessionEnded& e) {
  App& app = *handle.app();
  track_session_end(*app.telemetry, e.phone_id, e.reason);
  push_breadcrumb_owned("session_end:" + e.reason);
  if (app.notifier)
    app.notifier->notify_phone_disconnected(e.phone_id, e.reason);
  schedule_tray_refresh(handle);
}

// Whether the Add dialog shows is the main thread's to say, and the bridge runs on the link's
// thread, which never waits on the main thread: such work is handed over.
void on_main_thread(AppHandle& handle, std::function<void()> work) {
  if (handle.shell().on_main_thread())
    work();
  else
    handle.shell().post(std::move(work));
}

// Runs on the main thread and checks again there, as the dialog may have closed since the phone
// asked. A request that cannot be shown is answered with a refusal, so the phone is not left
// waiting.
void sas_requested(AppHandle& handle, const events::SasRequested& e) {
  App& app = *handle.app();
  if (pairing_block_reason(handle) || !is_pairing_open(*app.server)) {
    answer_pending_sas(*app.server, e.request_id, false);
    return;  // refused at once: the pages are not told
  }
  app.sas.set(SasPrompt{e.name, e.model, e.code, e.request_id});
  // Sent from here because the dispatcher's own "changed" would go out before this handed-over
  // work has set the prompt.
  emit_changed(handle);
}

void refused(AppHandle& handle, const events::Refused& e) {
  App& app = *handle.app();
  track_event(*app.telemetry, "desktop_refused", {{"reason", e.code}, {"stage", "handshake"}});
  if (!is_notice_code(e.code))
    return;
  // A repeated refusal replaces the notice and so renews its time.
  app.notice.set(Notice{e.code, handle.options().clock()});
  if (app.notifier)
    app.notifier->notify_phone_refused(e.code);
  push_breadcrumb_owned("refused:" + e.code);
}

// The name stays empty when no saved phone has this id, and the wake is started all the same.
void bt_wake_event(AppHandle& handle, const events::BtWake& e) {
  std::string bt_name;
  for (const auto& phone : saved_phones(*handle.app()->server)) {
    if (phone.id == e.phone_id) {
      bt_name = phone.bt_name;
      break;
    }
  }
  start_bt_wake(handle, std::move(bt_name), e.session_id);
}

}  // namespace

void handle_server_event(AppHandle& handle, const ServerEvent& event) {
  App& app = *handle.app();
  auto& shell = handle.shell();
  // Stays true for types without a branch below, such as PhoneUpdated, so the pages still refresh
  // for them.
  bool changed = true;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, events::SessionStarted> ||
                      std::is_same_v<E, events::SessionEnded>) {
          // Sent before the session's handler runs, so the page drops its input state ahead of the
          // "changed" that follows.
          shell.emit_to(shell::kMainWindow, "input-reset", "null");
          app.pad_dropped = false;
        }
        if constexpr (std::is_same_v<E, events::PresetsChanged>) {
          shell.emit_to(shell::kMainWindow, "presets-changed", "null");
          changed = false;
        } else if constexpr (std::is_same_v<E, events::PresetInteraction>) {
          shell.emit_to(shell::kMainWindow, "preset-interaction", "null");
          changed = false;
        } else if constexpr (std::is_same_v<E, events::SessionStarted>) {
          session_started(handle, e);
        } else if constexpr (std::is_same_v<E, events::SessionEnded>) {
          session_ended(handle, e);
        } else if constexpr (std::is_same_v<E, events::SasRequested>) {
          // The event is copied, as the reference may be gone by the time the main thread runs
          // this.
          on_main_thread(handle, [&handle, e] { sas_requested(handle, e); });
          changed = false;
        } else if constexpr (std::is_same_v<E, events::SasWithdrawn>) {
          app.sas.with([&](std::optional<SasPrompt>& prompt) {
            if (prompt && prompt->request == e.request_id)
              prompt.reset();
          });
        } else if constexpr (std::is_same_v<E, events::PairingOpened>) {
          track_event(*app.telemetry, "desktop_pairing_opened", nlohmann::json::object());
        } else if constexpr (std::is_same_v<E, events::PairingResult>) {
          // A missing method is left out, not sent as null: a refusal gives only result "refused",
          // a QR pairing gives method "qr" and result "paired".
          nlohmann::json properties{{"result", e.result}};
          if (e.method)
            properties["method"] = *e.method;
          track_event(*app.telemetry, "desktop_pairing_result", std::move(properties));
        } else if constexpr (std::is_same_v<E, events::ListenerChanged>) {
          // With the Add dialog open in a visible window, pairing opens again once the
          // listener is back.
          on_main_thread(handle, [&handle] {
            // Read when the main thread gets here, so a listener that has gone again by then opens
            // nothing.
            if (handle.app()->server->listening.load() && !pairing_block_reason(handle))
              open_pairing_window(*handle.app()->server, true);
          });
        } else if constexpr (std::is_same_v<E, events::Refused>) {
          refused(handle, e);
        } else if constexpr (std::is_same_v<E, events::BtWake>) {
          bt_wake_event(handle, e);
        }
      },
      event);
  if (changed)
    emit_changed(handle);
}

asio::awaitable<void> forward_server_events(AppHandle& handle,
                                            BroadcastReceiver<ServerEvent> events) {
  BridgeProgress& progress = handle.app()->bridge;
  progress.passed(events.position());
  for (;;) {
    auto event = co_await events.receive();
    if (!event) {
      // Any error but a lag ends the task; finished() comes first, so that nobody goes on waiting
      // for its progress.
      if (event.error().code != RecvCode::lagged) {
        progress.finished();
        co_return;
      }
      // The lost events are unknown, so whatever they might have changed is refreshed, and the
      // loop goes on with those still held.
      schedule_tray_refresh(handle);
      emit_changed(handle);
      progress.passed(events.position());
      continue;
    }
    handle_server_event(handle, *event);
    // Only after the handling: a quit that waits for this position must find the event's usage
    // event already queued ahead of its flush.
    progress.passed(events.position());
  }
}

std::shared_ptr<Notifier> make_notifier(AppHandle& handle, const App& app) {
  NotifierConfig config;
  config.off_marker = app.notifications_off_file;
  config.started = app.started;
  if (auto& center = handle.services().notification_center)
    config.center = center();
  config.saved_phones = [&handle] { return saved_phones(*handle.app()->server); };
  // Showing a window is the main thread's work, so a click is posted to it.
  config.show_main_window = [&handle] {
    handle.shell().post([&handle] { show_main_window(handle); });
  };
  config.now = handle.options().clock;
  // The delay is spent on a blocking thread, not on the link's. When pause returns false the work
  // is dropped.
  config.run_later = [&handle](std::chrono::seconds delay, std::function<void()> work) {
    handle.spawn_blocking([&handle, delay, work = std::move(work)] {
      if (handle.pause(delay))
        work();
    });
  };
  return Notifier::create(std::move(config));
}

}  // namespace ov::app
