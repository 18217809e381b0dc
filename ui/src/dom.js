// Element building. Text from phones (names, models) only ever goes in through "text" or a
// text child; "html" is kept for the program's own markup: icons, device pictures, the QR code.
function appendAll(parent, children) {
  for (const child of children) {
    if (child == null || child === false) continue;
    if (Array.isArray(child)) appendAll(parent, child);
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }
}

function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (value == null || value === false) continue;
    if (name === "class") el.className = value;
    else if (name === "text") el.textContent = value;
    else if (name === "html") el.innerHTML = value;
    else if (name.startsWith("on") && typeof value === "function") {
      el.addEventListener(name.slice(2), value);
    } else el.setAttribute(name, value === true ? "" : String(value));
  }
  appendAll(el, children);
  return el;
}

function fill(el, ...children) {
  el.replaceChildren();
  appendAll(el, children);
  return el;
}

// A name from a phone or this computer inside a sentence of a right-to-left page: isolated, so that
// a Latin name keeps its own order and does not pull the sentence's punctuation into it.
function isolated(name) {
  return document.documentElement.dir === "rtl" ? "\u2068" + name + "\u2069" : name;
}

function byId(id) {
  return document.getElementById(id);
}
