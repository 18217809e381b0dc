// Published for other scripts of the window's web view.
window.OVApp = {
  go,
  refresh,
  state: () => ({ section, menuFor, sheet, error }),
};

listen("changed", () => refresh());
listen("navigate", (id) => go(String(id)));
listen("update-changed", () => refreshUpdates());
listen("input", onInput);
listen("input-reset", () => clearInputList());
listen("input-hidden", () => {
  monitoringInput = false;
  clearInputList();
});

document.addEventListener("keydown", onKeyDown);
document.addEventListener("click", onPress, true);
document.addEventListener("click", onDocumentClick);
document.addEventListener("contextmenu", (event) => event.preventDefault());
document.addEventListener("visibilitychange", onVisibility);
window.addEventListener("focus", onWindowFocus);
setInterval(quietRefresh, QUIET_EVERY_MS);
setInterval(countdown, 1000);

refresh()
  .catch(() => {})
  .then(() => refreshUpdates());
