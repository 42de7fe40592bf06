// Browser test harness: serves dist/ the way the shell does (fixed keys,
// the page's security policy on HTML), drives Debian's chromium through
// playwright-core, and puts a scripted stand-in for the shell's bridge into
// every page before its own scripts run.
import http from 'node:http';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { join, dirname, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

export const WEB = join(dirname(fileURLToPath(import.meta.url)), '..');
// run-tests.sh points this at its private copy of dist/.
export const DIST = process.env.TALVEN_PAGE_DIST ?? join(WEB, 'dist');
export const ARTIFACTS = join(WEB, '..', 'artifacts', 'page');

// The policy the shell attaches to the page; its IPC host is the plain-HTTP
// origin the Windows web view uses.
export const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src ipc: http://ipc.localhost";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
};

// Looks a path up like the shell's asset table: the name, then name.html,
// then name/index.html, then the page itself.
function lookUp(root, path) {
  let p = decodeURIComponent(path);
  if (p.endsWith('/')) p = p.slice(0, -1);
  const wanted = p === '' ? 'index.html' : p.replace(/^\//, '');
  for (const name of [wanted, `${wanted}.html`, `${wanted}/index.html`, 'index.html']) {
    const file = normalize(join(root, name));
    if (file.startsWith(root) && existsSync(file) && !file.endsWith('/')) {
      try {
        return { file, body: readFileSync(file) };
      } catch {
        // a folder: try the next form
      }
    }
  }
  return null;
}

export function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    // The page's source modules, for checks of their pure functions.
    const fromSrc = url.pathname.startsWith('/__src/');
    const hit = fromSrc
      ? lookUp(join(WEB, 'src'), url.pathname.slice('/__src'.length))
      : lookUp(DIST, url.pathname);
    if (!hit) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(hit.file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = POLICY;
    res.writeHead(200, headers).end(hit.body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ server, origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // The headless browser keeps a hidden address bar whose prerendered popup
  // page repaints all the time, a third of a core per browser.
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,OmniboxDuiPrerendering',
];

export async function startBrowser() {
  // chromium.sh merges that list with playwright-core's own.
  const browser = await chromium.launch({
    executablePath: join(WEB, 'tests', 'chromium.sh'),
    env: { ...process.env, TALVEN_CHROMIUM: process.env.CHROMIUM ?? '/usr/bin/chromium' },
    headless: true,
    args: FLAGS,
    timeout: 300_000,
  });
  return { browser, close: () => browser.close() };
}

// Every page gets a context of its own: the fake clock belongs to the
// context, so a page's clock moves only that page's timers, and closing the
// context after the test ends its renderer.
export async function closePages(env) {
  const open = [...(env.contexts ?? [])];
  env.contexts?.clear();
  await Promise.all(open.map((c) => c.close()));
}

/**
 * Declares a file's browser: one chromium and one asset server for the file,
 * the pages of each test closed after it. Returns the env that openPage takes.
 */
export function browserSuite() {
  const env = { contexts: new Set() };
  before(async () => {
    env.server = await startServer();
    env.browser = await startBrowser();
  });
  afterEach(() => closePages(env));
  after(async () => {
    await closePages(env);
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// The stand-in bridge. Each command answers from `replies` at once
// ({ ok: value }, { err: message }, or { error: message } for a rejection
// wrapped in an Error as some web views deliver it); a command without an entry is held
// until the test settles it with __stub.resolve / __stub.reject.
function standIn(config) {
  const calls = [];
  const held = new Map();
  const listeners = new Map();
  const replies = { ...config.replies };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  if (config.hidden) {
    window.__hidden = false;
    Object.defineProperty(Document.prototype, 'hidden', { get: () => window.__hidden, configurable: true });
  }
  window.__stub = {
    calls,
    names: () => calls.map((c) => c.name),
    count: (name) => calls.filter((c) => c.name === name).length,
    last: (name) => calls.filter((c) => c.name === name).at(-1),
    held: (name) => (held.get(name) ?? []).length,
    set: (name, reply) => {
      if (reply === undefined) delete replies[name];
      else replies[name] = reply;
    },
    resolve: (name, value) => held.get(name).shift().resolve(clone(value)),
    reject: (name, message) => held.get(name).shift().reject(message),
    emit: (event, payload) => {
      for (const h of listeners.get(event) ?? []) h(clone(payload));
    },
    listening: (event) => (listeners.get(event) ?? []).length,
  };
  window.__talven = {
    invoke(name, args) {
      calls.push({ name, args: clone(args) });
      const r = replies[name];
      if (r && 'ok' in r) return Promise.resolve(clone(r.ok));
      if (r && 'err' in r) return Promise.reject(r.err);
      if (r && 'error' in r) return Promise.reject(new Error(r.error));
      return new Promise((resolve, reject) => {
        if (!held.has(name)) held.set(name, []);
        held.get(name).push({ resolve, reject });
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

// Notes every script animation the page starts, with its keyframes and timing, in
// window.__animations: what was asked for, whether or not it still runs on the real clock.
function recordAnimations() {
  const animate = Element.prototype.animate;
  window.__animations = [];
  Element.prototype.animate = function (keyframes, options) {
    window.__animations.push({ target: this.id || this.className, keyframes, options });
    return animate.call(this, keyframes, options);
  };
}

export const animations = (page, target) =>
  page.evaluate((t) => window.__animations.filter((a) => t === undefined || a.target === t), target);

export const DEFAULT_REPLIES = {
  get_settings: { ok: { ram_gb: 4, optional: {} } },
  'shell:app.version': { ok: '0.1.0' },
  server_status: { ok: { online: true, players: 3, max: 20 } },
  check_update: { ok: null },
  save_settings: { ok: null },
  play: { ok: null },
  open_game_dir: { ok: null },
};

/**
 * Opens the page with the stand-in. `replies` overrides the defaults (a
 * value of null removes the default, so that command is held). The page's
 * timers run on a fake clock that only the test moves. `onPage` sees the
 * page before it loads (to listen to its requests).
 */
export async function openPage(env, options = {}) {
  const {
    width = 980,
    height = 640,
    replies = {},
    reducedMotion = false,
    hidden = false,
    clock = true,
    onPage = () => {},
  } = options;
  const context = await env.browser.browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
  env.contexts.add(context);
  // Waits on the page end when what they wait for arrives; the bound (Playwright's default is
  // 30 s) only catches a hang, and a loaded machine with four browsers needs more.
  context.setDefaultTimeout(180_000);
  const page = await context.newPage();
  await page.emulateMedia({ reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
  const merged = { ...DEFAULT_REPLIES };
  for (const [k, v] of Object.entries(replies)) {
    if (v === null) delete merged[k];
    else merged[k] = v;
  }
  if (clock) {
    // Installed and paused: no timer fires unless the test runs the clock.
    // Fake time runs on from the install until the pause, so the pause lies
    // well ahead (a busy machine may take seconds between the two).
    await page.clock.install({ time: new Date('2026-06-01T12:00:00Z') });
    await page.clock.pauseAt(new Date('2026-06-01T12:10:00Z'));
  }
  await page.addInitScript(standIn, { replies: merged, hidden });
  await page.addInitScript(recordAnimations);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.errors = errors;
  await onPage(page);
  await page.goto(`${env.server.origin}/`);
  return page;
}

export function stub(page, fn, ...args) {
  return page.evaluate(([f, a]) => window.__stub[f](...a), [fn, args]);
}

export async function waitCalls(page, name, count) {
  await page.waitForFunction(([n, c]) => window.__stub.count(n) >= c, [name, count], { polling: 20 });
}

export async function waitHeld(page, name, count = 1) {
  await page.waitForFunction(([n, c]) => window.__stub.held(n) >= c, [name, count], { polling: 20 });
}

// A settled microtask queue: lets the page's promise chains run after the
// stand-in answered.
// (A message round trip is a real task; the page's setTimeout is fake.)
export const settle = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 5; i++) {
      await new Promise((r) => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => r();
        ch.port2.postMessage(0);
      });
    }
  });

export async function snapshot(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      label: $('play-label').textContent,
      fill: $('play').style.getPropertyValue('--p'),
      disabled: $('play').disabled,
      mode: $('play').getAttribute('data-mode'),
      main: $('status-main').textContent,
      detail: $('status-detail').textContent,
      tone: $('status-detail').getAttribute('data-tone'),
      packMeta: $('pack-meta').textContent,
      open: document.querySelector('.stage').style.getPropertyValue('--open'),
    };
  });
}

export async function shoot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const { width, height } = page.viewportSize();
  // Fonts use font-display block; wait for them so the picture shows text.
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, `${name}-${width}x${height}.png`) });
}

// --- page states shared by the page tests ---------------------------------

export const PACK = { name: 'Talven III', version: '3.2.0', minecraft: '1.21.1', neoforge: '21.1.77' };
export const OPTIONS = [
  { id: 'shaders', name: 'Schattenpaket', description: 'Weiche Schatten und Wasser, braucht eine starke Grafikkarte.', enabled: true },
  { id: 'minimap', name: 'Karte', description: '', enabled: false },
];
export const READY = { pack: PACK, options: OPTIONS, offline: false };

// --open settles on the rift's target. The fake clock draws the frames a
// second at a time (a frame takes 96 ms of fake time: 83 ms, then the next
// 16 ms display frame) until --open stays the same for a whole second: it
// moves on every frame until it has snapped onto its target. Closing a gap of
// 1 to within 0.004 at 12 % a frame takes 44 frames, so 8 s are plenty.
export async function riftSettles(page, target) {
  let open = null;
  for (let second = 0; second < 8; second++) {
    await page.clock.runFor(1000);
    const now = (await snapshot(page)).open;
    if (now === open) break;
    open = now;
  }
  assert.ok(Math.abs(Number(open) - Math.min(1, target)) < 1e-9, `--open ${open}, want ${target}`);
}

export async function pageUntilReady(env, options = {}, reply = READY) {
  const page = await openPage(env, options);
  await waitHeld(page, 'prepare');
  await stub(page, 'resolve', 'prepare', reply);
  await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Spielen');
  return page;
}

export const pressed = (page) =>
  page.$$eval('#options .segmented', (groups) =>
    groups.map((g) => [...g.querySelectorAll('button')].map((b) => b.getAttribute('aria-pressed'))),
  );

// Waits until the drawer's slide (a CSS transition, on real time) is over.
export const drawerSettled = (page) =>
  page.$eval('#drawer', (d) => Promise.all(d.getAnimations().map((a) => a.finished)).then(() => true));
