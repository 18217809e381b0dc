// Test page script: records what the page receives.
window.pageRan = true;
window.received = [];
if (window.__ORVANEL__) {
  window.__ORVANEL__.listen("hostile", (payload) => window.received.push(payload));
  window.__ORVANEL__.listen("early", (payload) => window.received.push(["early", payload]));
}
