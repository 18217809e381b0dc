// The one place where page code reaches the program. The shell injects, before any page script
// runs, the global window.__ORVANEL__ with exactly two functions:
//   invoke(name, args)      -> Promise: resolves with the command's JSON answer (null or a
//                              record); rejects with the command's error text, a plain string.
//   listen(event, handler)  -> handler(payload) for every emit of that event; payload is the
//                              event's JSON value (undefined when it has none).
// Pages call nothing else of the shell; every other module goes through these two wrappers.
const shell = window.__ORVANEL__;

function invoke(name, args) {
  if (!shell || typeof shell.invoke !== "function") {
    return Promise.reject("The page runs outside Orvanel.");
  }
  return Promise.resolve()
    .then(() => shell.invoke(name, args || {}))
    .catch((failure) => {
      throw typeof failure === "string" ? failure : String((failure && failure.message) || failure);
    });
}

function listen(event, handler) {
  if (shell && typeof shell.listen === "function") shell.listen(event, handler);
}

// `work` (an async re-read and drawing) at most once at a time: a call while it runs is folded
// with every other such call into one more run after it, which the callers all wait for. A burst
// of "changed" events then costs two reads of the view, not one per event, and the last run
// still starts after the last change.
function coalesced(work) {
  let running = null;
  let again = null;
  function start() {
    running = Promise.resolve()
      .then(work)
      .finally(() => {
        running = null;
      });
    return running;
  }
  return function run() {
    if (!running) return start();
    if (!again) {
      const next = () => {
        again = null;
        return running || start();
      };
      again = running.then(next, next);
    }
    return again;
  };
}
