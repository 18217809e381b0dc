#include "main/bridge.h"

#include <type_traits>

#include "main/window_helpers.h"
#include "report/breadcrumbs.h"
#include "telemetry/telemetry.h"

namespace ov::app {

void handle_server_event(AppHandle& handle, const ServerEvent& event) {
  App& app = *handle.app();
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, events::SessionStarted>) {
          track_session_start(*app.telemetry, e.phone_id, e.just_paired,
                              PhoneTelemetry{e.os, e.app, e.aid});
          push_breadcrumb(e.just_paired ? "paired" : "session_start");
          handle.shell().emit_to(shell::kMainWindow, "input-reset", "null");
          schedule_tray_refresh(handle);
        } else if constexpr (std::is_same_v<E, events::SessionEnded>) {
          track_session_end(*app.telemetry, e.phone_id, e.reason);
          push_breadcrumb_owned("session_end:" + e.reason);
          handle.shell().emit_to(shell::kMainWindow, "input-reset", "null");
          schedule_tray_refresh(handle);
        } else if constexpr (std::is_same_v<E, events::SasRequested>) {
          app.sas.set(SasPrompt{e.name, e.model, e.code, e.request_id});
        } else if constexpr (std::is_same_v<E, events::SasWithdrawn>) {
          app.sas.with([&](std::optional<SasPrompt>& prompt) {
            if (prompt && prompt->request == e.request_id)
              prompt.reset();
          });
        }
      },
      event);
  emit_changed(handle);
}

asio::awaitable<void> forward_server_events(AppHandle& handle,
                                            BroadcastReceiver<ServerEvent> events) {
  for (;;) {
    auto event = co_await events.receive();
    if (!event) {
      if (event.error().code != RecvCode::lagged)
        co_return;
      schedule_tray_refresh(handle);
      emit_changed(handle);
      continue;
    }
    handle_server_event(handle, *event);
  }
}

}  // namespace ov::app
