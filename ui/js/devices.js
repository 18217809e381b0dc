// Placeholder until the device pictures land.
window.OVDevices = {};
