/*
 * Supplies two pieces of JavaScript as views of string literals, which stay valid for the whole
 * run. The first builds a frozen global that turns calls into JSON messages with promised answers
 * and keeps a map from event name to a set of handlers. The second is the entry through which
 * events reach that map, so it depends on the global's name and its deliver method.
 */
#include "shell_gtk/page_script.h"

namespace ov::shell::gtk {

std::string_view page_script() {
  // A second run in the same window returns early, keeping the registered handlers. invoke("x",
  // {a: 1}) posts {"cmd":"x","args":"{\"a\":1}"}, so args is encoded twice; arguments that
  // stringify to undefined, such as a function, leave args out. listen wraps each handler in a new
  // closure, so a function registered twice runs twice and each unlisten removes one entry.
  // deliver walks a copy of the set, so handlers added meanwhile wait for the next event, and
  // rethrows errors from a timer so the remaining handlers still run.
  return R"JS((() => {
  "use strict";
  if (window.__ORVANEL__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.orvanel || !window.webkit.messageHandlers.orvanel_loaded) {
    return;
  }
  const channel = window.webkit.messageHandlers.orvanel;
  const post = channel.postMessage.bind(channel);
  const loadedChannel = window.webkit.messageHandlers.orvanel_loaded;
  const postLoaded = loadedChannel.postMessage.bind(loadedChannel);
  const listeners = new Map();
  const text = (e) => (e && typeof e === "object" && "message" in e ? String(e.message) : String(e));

  function invoke(name, args) {
    let message;
    try {
      // The arguments travel as their own JSON text, which the program reads as written.
      const argsText = JSON.stringify(args === undefined ? {} : args);
      message = JSON.stringify(argsText === undefined ? { cmd: String(name) } : { cmd: String(name), args: argsText });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then(
      (answerText) => {
        const answer = JSON.parse(answerText);
        if (Object.prototype.hasOwnProperty.call(answer, "err")) throw String(answer.err);
        return answer.ok;
      },
      (e) => { throw text(e); });
  }

  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== "function") return Promise.reject("listen needs a function");
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      // A fresh value for each handler, so one cannot change what the next sees.
      const payload = JSON.parse(payloadText);
      try {
        entry(payload);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-drag-region]");
    if (!region) return;
    const control = e.target.closest("button, a, input, select, textarea, label, [contenteditable]");
    if (control && region.contains(control)) return;
    e.preventDefault();
    invoke("shell:window|start_dragging", {}).catch(() => {});
  }, true);

  // The shell sends this page's events once its scripts have all run.
  window.addEventListener("load", () => { postLoaded(null); }, { once: true });

  Object.defineProperty(window, "__ORVANEL__", {
    value: Object.freeze({ invoke, listen, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

std::string_view deliver_function_body() {
  // The names event and payload must match the caller's argument names. Without the global the
  // event is dropped, and payload must be valid JSON because deliver parses it for each handler.
  return "const shell = window.__ORVANEL__; if (shell) shell.deliver(event, payload); return null;";
}

}  // namespace ov::shell::gtk
