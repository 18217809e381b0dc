// Placeholder until the view derivations land.
window.OVModel = {};
