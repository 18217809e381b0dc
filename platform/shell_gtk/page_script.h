// The page-script global, `window.__ORVANEL__`, injected into the top frame of both pages
// before any page script runs. It is all the pages reach of the shell:
//
//   invoke(name, args) -> Promise
//       Calls a command (or one of the shell's page operations) with a JSON-serialisable
//       argument object (default {}). Resolves with the command's JSON answer as a value;
//       rejects with the error text as a plain string (never an Error object).
//   listen(event, handler) -> Promise<unlisten function>
//       handler(payload) runs for each event of that name sent to this page; the payload is the
//       JSON value the program sent (null when it sent none).
//
// Elements carrying the attribute "data-drag-region" drag the window when pressed with the
// main button (not on buttons, links or form fields inside them).
//
// Transport: webkit.messageHandlers.orvanel.postMessage(JSON text {"cmd": name, "args": the
// argument object's own JSON text}, read by shell/page_message.h) answered by the JSON text
// {"ok": <answer>} or {"err": "<text>"}; events arrive through the global's own
// deliver function with the event name and the payload as JSON text, both passed as function
// arguments, never pasted into script source.
//
// Once the page's load event has fired (every script of the page has run and set up its
// listeners) the global posts null to webkit.messageHandlers.orvanel_loaded: the shell holds
// the page's events until then. WebKit's own "load finished" is not that moment: it has been
// seen before the page's first script ran.
#pragma once

#include <string_view>

namespace ov::shell::gtk {

inline constexpr std::string_view kMessageHandler = "orvanel";
inline constexpr std::string_view kLoadedHandler = "orvanel_loaded";

// The script injected at document start.
std::string_view page_script();

// The body of the function that hands an event to a page; its arguments are "event" and
// "payload" (JSON text).
std::string_view deliver_function_body();

}  // namespace ov::shell::gtk
