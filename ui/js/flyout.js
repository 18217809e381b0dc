// Placeholder flyout page: shows the first connected phone from the view.
(function () {
  const status = document.getElementById("status");
  const shell = window.__ORVANEL__;
  if (!shell) return;
  const draw = () =>
    shell.invoke("get_view", {}).then(
      (view) => { status.textContent = view && view.connected ? view.connected : "No phone connected"; },
      (error) => { status.textContent = "Flyout (" + error + ")"; });
  shell.listen("changed", draw);
  shell.listen("flyout-shown", draw);
  document.addEventListener("keydown", (e) => { if (e.key === "Escape") shell.invoke("hide_flyout", {}); });
  draw();
})();
