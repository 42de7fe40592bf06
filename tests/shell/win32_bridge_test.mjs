// The Windows bridge script (src/shell/win32/bridge.js) in Node's JavaScript engine. WebView2 cannot
// run here, so its message channel (window.chrome.webview) and the document are stand-ins that
// record what the script posts; the envelopes are the ones the Win32 window reads and writes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const script = readFileSync(process.argv[2] ?? new URL('../../src/shell/win32/bridge.js', import.meta.url), 'utf8');

class Element {
  constructor(attributes = []) {
    this.attributes = new Set(attributes);
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
}

// A page with the bridge in it: `posted` holds what the page sent, `deliver` plays the window.
function page() {
  const posted = [];
  const messageListeners = [];
  const documentListeners = [];
  const window = {
    chrome: {
      webview: {
        postMessage: (text) => posted.push(JSON.parse(text)),
        addEventListener: (type, fn) => type === 'message' && messageListeners.push(fn),
      },
    },
  };
  const document = {
    addEventListener: (type, fn, capture) => documentListeners.push({ type, fn, capture }),
  };
  const errors = [];
  const context = vm.createContext({
    window,
    document,
    Element,
    console: { error: (e) => errors.push(e) },
  });
  vm.runInContext(script, context);
  const deliver = (message) => {
    for (const fn of messageListeners) fn({ data: JSON.stringify(message) });
  };
  const press = (target, button, detail) => {
    let prevented = false;
    for (const l of documentListeners.filter((x) => x.type === 'mousedown')) {
      l.fn({ target, button, detail, preventDefault: () => { prevented = true; } });
    }
    return prevented;
  };
  return { talven: window.__talven, posted, deliver, press, errors, run: (code) => vm.runInContext(code, context) };
}

test('calls carry an id, the name and the arguments as JSON text, and settle by their own reply', async () => {
  const p = page();
  const first = p.talven.invoke('check_update');
  const second = p.talven.invoke('save_settings', { settings: { ram_gb: 6 } });
  assert.deepEqual(p.posted, [
    [1, 'check_update', '{}'],
    [2, 'save_settings', '{"settings":{"ram_gb":6}}'],
  ]);
  // Replies in any order, each to its own call; a reply to no call is dropped.
  p.deliver(['r', 2, false, 'Einstellungen konnten nicht gespeichert werden.']);
  p.deliver(['r', 99, true, 'nobody']);
  p.deliver(['r', 1, true, '0.2.0']);
  assert.equal(await first, '0.2.0');
  await assert.rejects(second, (e) => e === 'Einstellungen konnten nicht gespeichert werden.');
  // A second reply to a settled call changes nothing.
  p.deliver(['r', 1, false, 'late']);
  assert.equal(await first, '0.2.0');
});

test('arguments that JSON cannot carry reject without a message to the window', async () => {
  const p = page();
  const cyclic = p.run('const o = {}; o.self = o; o');
  await assert.rejects(p.talven.invoke('prepare', cyclic), (e) => typeof e === 'string' && e.length > 0);
  assert.deepEqual(p.posted, []);
});

test('events reach the listeners of their name, in order, after the window admitted the listen', async () => {
  const p = page();
  const got = [];
  const listening = p.talven.listen('progress', (payload) => got.push(payload));
  assert.deepEqual(p.posted, [[1, 'shell:event.listen', '{"event":"progress"}']]);
  p.deliver(['r', 1, true, null]);
  const unlisten = await listening;
  for (let i = 1; i <= 3; i++) p.deliver(['e', 'progress', { done: i, total: 3 }]);
  p.deliver(['e', 'status', 'Prüfe Modpack']);
  assert.deepEqual(got.map((x) => x.done), [1, 2, 3]);
  unlisten();
  p.deliver(['e', 'progress', { done: 4 }]);
  assert.equal(got.length, 3);

  // A listener that throws does not keep the others from the event.
  const other = [];
  const a = p.talven.listen('status', () => { throw new Error('broken listener'); });
  const b = p.talven.listen('status', (s) => other.push(s));
  p.deliver(['r', 2, true, null]);
  p.deliver(['r', 3, true, null]);
  await Promise.all([a, b]);
  p.deliver(['e', 'status', 'Bereit']);
  assert.deepEqual(other, ['Bereit']);
  assert.equal(p.errors.length, 1);

  // A refused listen leaves no listener behind.
  const refused = [];
  const c = p.talven.listen('secret', (x) => refused.push(x));
  p.deliver(['r', 4, false, 'shell:event.listen not allowed']);
  await assert.rejects(c, (e) => e === 'shell:event.listen not allowed');
  p.deliver(['e', 'secret', 1]);
  assert.deepEqual(refused, []);
});

test('a press on a drag region drags the window, a double click toggles maximisation', () => {
  const p = page();
  const region = new Element(['data-drag-region']);
  const cases = [
    { target: region, button: 0, detail: 1, call: 'shell:window.start_drag' },
    { target: region, button: 0, detail: 2, call: 'shell:window.toggle_maximize' },
    { target: region, button: 2, detail: 1, call: null },        // not the primary button
    { target: new Element(), button: 0, detail: 1, call: null }, // not a drag region
  ];
  for (const c of cases) {
    const before = p.posted.length;
    const prevented = p.press(c.target, c.button, c.detail);
    const sent = p.posted.slice(before).map((m) => m[1]);
    assert.deepEqual(sent, c.call ? [c.call] : [], JSON.stringify(c));
    assert.equal(prevented, c.call !== null);
  }
});

test('the bridge is installed once, frozen, and other messages are ignored', async () => {
  const p = page();
  const bridge = p.talven;
  p.run(script);  // a second injection keeps the first bridge
  assert.equal(p.talven, bridge);
  assert.ok(Object.isFrozen(bridge));
  p.run('window.__talven = null');
  assert.equal(p.talven, bridge);
  const call = bridge.invoke('shell:app.version');
  for (const junk of ['text', { r: 1 }, ['x', 1], ['r']]) p.deliver(junk);
  p.deliver(['r', 1, true, '0.1.0']);
  assert.equal(await call, '0.1.0');
});
