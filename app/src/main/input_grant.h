// The person's answer to the desktop's dialog for phone input (the RemoteDesktop portal),
// kept between runs, and when to ask again.
//
// A portal of version 1 asks at every session start and the program never asks at login: it
// remembers in the data folder ("input-allowed") that the person allowed input, and asks
// again when a saved phone's session begins. A refusal forgets it (the Permissions button
// asks again); the desktop withdrawing an allowed session does not.
#pragma once

#include "main/app.h"
#include "main/background.h"
#include "ports/event_permission.h"

namespace ov::app {

inline constexpr const char* kInputAllowedFile = "input-allowed";

// This machine's, or the services' stand-ins.
InputRoute input_route_now(AppHandle& handle);
InputRequest input_request_now(AppHandle& handle);

// After the answer changed: keeps the file in step with it.
void note_input_answer(AppHandle& handle);

// On the portal route, for as long as the handle lives: once a second looks at the answer
// (allowed, and the request's state: the dialog open, refused, the session withdrawn) and,
// when it changed, keeps the file in step and makes the pages read the view again ("changed").
// The person answers when they like and the desktop may withdraw at any time, so this is not
// bounded as the Accessibility poll is.
void input_answer_watch(AppHandle& handle, const Pause& pause);
void start_input_answer_watch(AppHandle& handle);

// A phone's session began: on the portal route, with input allowed in an earlier run and not
// allowed or being asked now, asks again. A phone paired just now found input allowed
// already (pairing needs it).
void ask_input_for_session(AppHandle& handle, bool just_paired);

}  // namespace ov::app
