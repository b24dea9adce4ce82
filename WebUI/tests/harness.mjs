// Serves the page from WebUI/ on 127.0.0.1 and opens it in Debian's chromium through
// playwright-core (which never downloads a browser of its own here).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const WEBUI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

export async function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/blank') {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] });
      res.end('<!DOCTYPE html><html><body></body></html>');
      return;
    }
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.resolve(WEBUI, '.' + rel);
    if (!file.startsWith(WEBUI + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function chromiumPath() {
  if (process.env.VANTOR_CHROMIUM) return process.env.VANTOR_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (_) {
        // not here
      }
    }
  }
  throw new Error('chromium not found on PATH (set VANTOR_CHROMIUM)');
}

export function launch() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true });
}

// Stands in for the framework's native integration object: records what the page emits and
// lets a test emit processor events. One log keeps registrations and emits in their real order.
function installFakeBackend() {
  window.__log = [];
  window.__listeners = {};
  window.__JUCE__ = {
    backend: {
      emitEvent(id, payload) {
        window.__log.push({ emit: id, payload: JSON.parse(JSON.stringify(payload)) });
      },
      addEventListener(id, fn) {
        (window.__listeners[id] = window.__listeners[id] || []).push(fn);
        window.__log.push({ listen: id });
        return [id, window.__listeners[id].length - 1];
      },
      removeEventListener() {},
    },
  };
  window.__emit = (id, payload) => {
    for (const fn of window.__listeners[id] || []) fn(JSON.parse(JSON.stringify(payload)));
  };
}

// Opens the page. backend: install the fake backend first; clock: install the controlled clock,
// paused; setUp: anything else to do to the page before it loads; waitUntil: as for page.goto.
export async function openPage(browser, baseUrl, { backend = false, clock = false, query = '', viewport = { width: 1193, height: 737 }, setUp, waitUntil = 'load' } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (clock) {
    // Paused: the page's time moves only when a test runs the clock.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  if (backend) await page.addInitScript(installFakeBackend);
  if (setUp) await setUp(page);
  await page.goto(`${baseUrl}/index.html${query}`, { waitUntil });
  await page.waitForFunction(() => window.__vantor !== undefined);
  page.errors = errors;
  return page;
}

export const sent = (page) => page.evaluate(() => window.__log.filter((e) => e.emit));
export const clearLog = (page) => page.evaluate(() => { window.__log.length = 0; });
export const emit = (page, id, payload) => page.evaluate(([i, p]) => window.__emit(i, p), [id, payload]);

export const geometry = (page) => page.evaluate(async () => (await import('/geometry.js')).GEOMETRY);

// The centre of an element in window pixels.
export async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// One shared server and browser per test file.
export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
