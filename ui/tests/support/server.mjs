// Serves the files of ui/ from the work tree on a loopback port, HTML with the same policy the
// program sends (the five scripts' hashes computed from the bytes on disk).
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const UI = fileURLToPath(new URL("../..", import.meta.url));
export const SCRIPTS = ["js/strings.js", "js/model.js", "js/devices.js", "js/app.js", "js/flyout.js"];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".json": "application/json",
};

export function policy() {
  const hashes = SCRIPTS.map(
    (path) => `'sha256-${createHash("sha256").update(readFileSync(join(UI, path))).digest("base64")}'`,
  );
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self'",
    "connect-src ipc: http://ipc.localhost",
    `script-src 'self' ${hashes.join(" ")}`,
  ].join("; ");
}

export function startServer() {
  const csp = policy();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    // As the program serves them: the path, the path with ".html", the path's "index.html", and
    // last the settings page itself.
    let file;
    let body;
    for (const candidate of [path, `${path}.html`, `${path}/index.html`, "/index.html"]) {
      file = normalize(join(UI, candidate));
      if (!file.startsWith(UI) || file.includes(`${sep}node_modules${sep}`)) continue;
      try {
        body = readFileSync(file);
        break;
      } catch {
        body = undefined;
      }
    }
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "content-type": TYPES[extname(file)] || "application/octet-stream", "cache-control": "no-store" };
    if (extname(file) === ".html") headers["content-security-policy"] = csp;
    res.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}
