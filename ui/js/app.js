// Placeholder settings page: shows the computer's name from the view.
(function () {
  const status = document.getElementById("status");
  const shell = window.__ORVANEL__;
  if (!shell) return;
  const draw = () =>
    shell.invoke("get_view", {}).then(
      (view) => { status.textContent = "Settings for " + (view && view.name ? view.name : "this computer"); },
      (error) => { status.textContent = "Settings (" + error + ")"; });
  shell.listen("changed", draw);
  draw();
})();
