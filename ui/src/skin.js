// Both pages follow the view's platform (the body's skin class) and the system's accent colour,
// which the skins turn into "--accent". A view without an accent keeps the last colours. Linux
// wears the Mac's skin; only its words differ.
function applySkin(view) {
  const body = document.body;
  const mac = view.platform === "macos" || view.platform === "linux";
  body.classList.toggle("mac", mac);
  body.classList.toggle("win", !mac);
  if (view.accent) {
    body.style.setProperty("--sys-accent-light", view.accent.light);
    body.style.setProperty("--sys-accent-dark", view.accent.dark);
  }
}
