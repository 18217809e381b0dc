// Keyboard focus across redraws. Every drawing replaces the page's elements, which would drop the
// focus to the body; the focused element is found again in the new drawing by its id, else by
// what it is (its kind, text and label, and the phone row it belongs to), else by the element
// its "data-return" names.
function focusKey(el) {
  const row = el.closest("[data-phone]");
  return [el.tagName, el.className, el.getAttribute("aria-label") || "", el.textContent, row ? row.dataset.phone : ""].join("\n");
}

// A note of the focused element inside root (anywhere without root: the element may already have
// been replaced), to find it again after a redraw.
function noteFocus(root, el = document.activeElement) {
  if (!el || el === document.body || (root && !root.contains(el))) return null;
  return { id: el.id, key: focusKey(el), back: el.dataset ? el.dataset.return : null };
}

function findNoted(root, note) {
  if (!note) return null;
  const byOwnId = note.id && byId(note.id);
  if (byOwnId && root.contains(byOwnId)) return byOwnId;
  const same = focusables(root).find((el) => focusKey(el) === note.key);
  if (same) return same;
  const back = note.back && document.querySelector(note.back);
  return back && back.getClientRects().length > 0 ? back : null;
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
