// Placeholder until the page text lookup lands.
window.OVStrings = { t: (key) => key };
