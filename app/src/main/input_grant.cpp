/*
 * Keeps a marker file in step with the portal's answer about input access, and asks for access
 * again in a later session when that file exists. The watch polls once a second on the blocking
 * pool and passes a change to note_input_answer before announcing it. Outside the portal route no
 * watch is started, nothing is noted and nothing is asked.
 */
#include "main/input_grant.h"

#include <filesystem>

#include "main/background.h"
#include "main/settings_files.h"
#include "main/window_helpers.h"

namespace ov::app {

namespace fs = std::filesystem;

InputRoute input_route_now(AppHandle& handle) {
  auto& route = handle.services().input_route;
  return route ? route() : system_input_route();
}

InputRequest input_request_now(AppHandle& handle) {
  auto& request = handle.services().input_request;
  return request ? request() : system_event_permission().request_state();
}

void note_input_answer(AppHandle& handle) {
  App* app = handle.app();
  if (app == nullptr || input_route_now(handle) != InputRoute::portal)
    return;
  const fs::path file = app->data_folder / kInputAllowedFile;
  std::error_code error;
  // The marker changes on a definite answer: created when access is allowed, removed when it is
  // refused. While the answer is open it stays as it was.
  if (input_allowed_now(handle)) {
    if (!fs::exists(file, error))
      (void)write_whole_file(file, "");
  } else if (input_request_now(handle) == InputRequest::refused) {
    fs::remove(file, error);
  }
}

void input_answer_watch(AppHandle& handle, const Pause& pause) {
  bool allowed = input_allowed_now(handle);
  InputRequest request = input_request_now(handle);
  // The loop ends when pause returns false. The state read above is the baseline, so an answer
  // already present at the start is not announced.
  while (pause(std::chrono::seconds(1))) {
    const bool allowed_now = input_allowed_now(handle);
    const InputRequest request_now = input_request_now(handle);
    if (allowed_now == allowed && request_now == request)
      continue;
    allowed = allowed_now;
    request = request_now;
    note_input_answer(handle);
    emit_changed(handle);
  }
}

void start_input_answer_watch(AppHandle& handle) {
  if (input_route_now(handle) != InputRoute::portal)
    return;
  handle.spawn_blocking([&handle] {
    input_answer_watch(handle, [&handle](std::chrono::milliseconds d) { return handle.pause(d); });
  });
}

void ask_input_for_session(AppHandle& handle, bool just_paired) {
  App* app = handle.app();
  if (app == nullptr || just_paired || input_route_now(handle) != InputRoute::portal)
    return;
  std::error_code error;
  // No marker means no grant on record, so the user is not asked unprompted.
  if (!fs::exists(app->data_folder / kInputAllowedFile, error))
    return;
  if (input_allowed_now(handle) || input_request_now(handle) == InputRequest::asking)
    return;
  auto& request = handle.services().request_input_access;
  (void)(request ? request() : request_system_input_access());
}

}  // namespace ov::app
