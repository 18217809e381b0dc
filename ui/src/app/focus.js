// Keyboard focus across redraws. Every drawing replaces the page's elements, which would drop the
// focus to the body; the focused element is found again in the new drawing by its id, else by
// what it is (its kind, text and label, and the phone row it belongs to), else by the element
// its "data-return" names, else in its place: an action that replaced its own button ("Turn On"
// becoming "Network Settings…" or "Allowed") leaves the focus on the row's new control, or on
// the first control after that row.
function focusKey(el) {
  const row = el.closest("[data-phone]");
  return [el.tagName, el.className, el.getAttribute("aria-label") || "", el.textContent, row ? row.dataset.phone : ""].join("\n");
}

// A note of the focused element inside root (anywhere without root: the element may already have
// been replaced), to find it again after a redraw.
function noteFocus(root, el = document.activeElement) {
  if (!el || el === document.body || (root && !root.contains(el))) return null;
  return { id: el.id, key: focusKey(el), back: el.dataset ? el.dataset.return : null, place: rowPlace(el) };
}

// The row an element stands in, by the row's title (and the phone it belongs to).
function rowPlace(el) {
  const row = el.closest && el.closest(".row");
  const title = row && row.querySelector(".title");
  return title ? [title.textContent, row.closest("[data-phone]")?.dataset.phone || ""].join("\n") : null;
}

function findInPlace(root, place) {
  if (!place) return null;
  const row = Array.from(root.querySelectorAll(".row")).find((r) => rowPlace(r) === place);
  if (!row) return null;
  const all = focusables(root);
  const inside = all.find((el) => row.contains(el));
  if (inside) return inside;
  const after = all.find((el) => row.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (after) return after;
  // Nothing left to reach on the page: the page itself, where the next Tab starts from.
  return root.matches("[tabindex]") ? root : null;
}

function findNoted(root, note) {
  if (!note) return null;
  const byOwnId = note.id && byId(note.id);
  if (byOwnId && root.contains(byOwnId)) return byOwnId;
  const same = focusables(root).find((el) => focusKey(el) === note.key);
  if (same) return same;
  const back = note.back && document.querySelector(note.back);
  if (back && back.getClientRects().length > 0) return back;
  return findInPlace(root, note.place);
}

function restoreFocus(root, note) {
  const again = findNoted(root, note);
  if (again && again !== document.activeElement) again.focus();
  return again;
}

// While a dialog is open, Tab and Shift+Tab go round its own controls only; otherwise round the
// window's. False when the key is left to others.
function trapTab(event) {
  const box = byId("layer").querySelector('[role="dialog"][aria-modal="true"]');
  if (box && focusables(box).length === 0) return false;
  return tabRound(event, box || document.body);
}
