// Both pages follow the view's platform (the body's skin class) and the system's accent colour,
// which the skins turn into "--accent". A view without an accent keeps the last colours.
function applySkin(view) {
  const body = document.body;
  body.classList.toggle("mac", view.platform === "macos");
  body.classList.toggle("win", view.platform !== "macos");
  if (view.accent) {
    body.style.setProperty("--sys-accent-light", view.accent.light);
    body.style.setProperty("--sys-accent-dark", view.accent.dark);
  }
}
