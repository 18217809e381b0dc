// Tab and Shift+Tab go round a page's own controls. Past the last one the focus would leave the
// web view, and it comes back to the document itself: a stop that shows no focus at all.
// An element taken out of the Tab order (tabindex -1, as the sidebar's other sections) is left out.
const FOCUSABLE = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "a[href]",
  "[tabindex]",
]
  .map((kind) => kind + ':not([tabindex="-1"])')
  .join(", ");

// What the keyboard can reach in an element, in order.
function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

// Moves the focus on from the ends of root's controls (and into them from nowhere); true when
// it did, and the key is then taken.
function tabRound(event, root) {
  const list = focusables(root);
  if (list.length === 0) return false;
  const active = document.activeElement;
  const at = list.indexOf(active);
  let next = null;
  if (at < 0 && (!active || active === document.body || !root.contains(active))) next = event.shiftKey ? list[list.length - 1] : list[0];
  else if (event.shiftKey && at === 0) next = list[list.length - 1];
  else if (!event.shiftKey && at === list.length - 1) next = list[0];
  if (!next) return false;
  event.preventDefault();
  next.focus();
  return true;
}
