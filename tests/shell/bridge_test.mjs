// The bridge script (src/shell/bridge/) in Node's JavaScript engine, built with one web view's
// transport:  node bridge_test.mjs <webkit|webview2> <script>
// Neither web view runs here, so each one's channel and the document are stand-ins that record
// what the script sends; the envelopes are the ones the windows read and write. The tests of the
// bridge itself run once for each transport; the transport's own envelope is tested with it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const [transport, path] = process.argv.slice(2);
const script = readFileSync(path, 'utf8');

class Element {
  constructor(attributes = []) {
    this.attributes = new Set(attributes);
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
}

// The web views' channels as a window sees them. Each gives `calls` (what the page sent, as
// [name, args text]), `reply(index, ok, value)` for the window's answer to that call and
// `event(name, payload)`, besides the raw messages in `sent`.
const channels = {
  // WebView2: [id, name, args] messages; the window posts ["r", id, ok, value] and ["e", name, payload].
  webview2() {
    const sent = [];
    const listeners = [];
    const deliver = (message) => {
      for (const fn of listeners) fn({ data: JSON.stringify(message) });
    };
    return {
      window: {
        chrome: {
          webview: {
            postMessage: (text) => sent.push(JSON.parse(text)),
            addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
          },
        },
      },
      sent,
      deliver,
      calls: () => sent.map((m) => [m[1], m[2]]),
      reply: (index, ok, value) => deliver(['r', sent[index][0], ok, value]),
      event: (name, payload) => deliver(['e', name, payload]),
    };
  },
  // WebKitGTK: [name, origin, args] messages whose reply is [ok, value] as JSON text; events
  // through window.__talven_event.
  webkit() {
    const sent = [];
    const answers = [];
    const window = {
      webkit: {
        messageHandlers: {
          talven: {
            postMessage: (text) => {
              sent.push(JSON.parse(text));
              return new Promise((resolve, reject) => answers.push({ resolve, reject }));
            },
          },
        },
      },
    };
    return {
      window,
      sent,
      answers,
      calls: () => sent.map((m) => [m[0], m[2]]),
      reply: (index, ok, value) => answers[index].resolve(JSON.stringify([ok, value])),
      event: (name, payload) => window.__talven_event(name, payload),
    };
  },
};

// A page with the bridge in it.
function page() {
  const channel = channels[transport]();
  const documentListeners = [];
  const document = {
    addEventListener: (type, fn, capture) => documentListeners.push({ type, fn, capture }),
  };
  const errors = [];
  const context = vm.createContext({
    window: channel.window,
    document,
    location: { protocol: 'talven:', host: 'localhost' },
    Element,
    console: { error: (e) => errors.push(e) },
  });
  vm.runInContext(script, context);
  const press = (target, button, detail) => {
    let prevented = false;
    for (const l of documentListeners.filter((x) => x.type === 'mousedown')) {
      l.fn({ target, button, detail, preventDefault: () => { prevented = true; } });
    }
    return prevented;
  };
  return {
    talven: channel.window.__talven,
    channel,
    press,
    errors,
    run: (code) => vm.runInContext(code, context),
  };
}

test('calls carry the name and the arguments as JSON text, and settle by their own reply', async () => {
  const p = page();
  const first = p.talven.invoke('check_update');
  const second = p.talven.invoke('save_settings', { settings: { ram_gb: 6 } });
  assert.deepEqual(p.channel.calls(), [
    ['check_update', '{}'],
    ['save_settings', '{"settings":{"ram_gb":6}}'],
  ]);
  // Replies in any order, each to its own call.
  p.channel.reply(1, false, 'Einstellungen konnten nicht gespeichert werden.');
  p.channel.reply(0, true, '0.2.0');
  assert.equal(await first, '0.2.0');
  await assert.rejects(second, (e) => e === 'Einstellungen konnten nicht gespeichert werden.');
});

test('arguments that JSON cannot carry reject without a message to the window', async () => {
  const p = page();
  const cyclic = p.run('const o = {}; o.self = o; o');
  await assert.rejects(p.talven.invoke('prepare', cyclic), (e) => typeof e === 'string' && e.length > 0);
  assert.deepEqual(p.channel.sent, []);
});

test('events reach the listeners of their name, in order, after the window admitted the listen', async () => {
  const p = page();
  const got = [];
  const listening = p.talven.listen('progress', (payload) => got.push(payload));
  assert.deepEqual(p.channel.calls(), [['shell:event.listen', '{"event":"progress"}']]);
  p.channel.reply(0, true, null);
  const unlisten = await listening;
  for (let i = 1; i <= 3; i++) p.channel.event('progress', { done: i, total: 3 });
  p.channel.event('status', 'Prüfe Modpack');
  assert.deepEqual(got.map((x) => x.done), [1, 2, 3]);
  unlisten();
  p.channel.event('progress', { done: 4 });
  assert.equal(got.length, 3);

  // A listener that throws does not keep the others from the event.
  const other = [];
  const a = p.talven.listen('status', () => { throw new Error('broken listener'); });
  const b = p.talven.listen('status', (s) => other.push(s));
  p.channel.reply(1, true, null);
  p.channel.reply(2, true, null);
  await Promise.all([a, b]);
  p.channel.event('status', 'Bereit');
  assert.deepEqual(other, ['Bereit']);
  assert.equal(p.errors.length, 1);

  // A refused listen leaves no listener behind.
  const refused = [];
  const c = p.talven.listen('secret', (x) => refused.push(x));
  p.channel.reply(3, false, 'shell:event.listen not allowed');
  await assert.rejects(c, (e) => e === 'shell:event.listen not allowed');
  p.channel.event('secret', 1);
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
    const before = p.channel.calls().length;
    const prevented = p.press(c.target, c.button, c.detail);
    const sent = p.channel.calls().slice(before).map((m) => m[0]);
    assert.deepEqual(sent, c.call ? [c.call] : [], JSON.stringify(c));
    assert.equal(prevented, c.call !== null);
  }
});

test('the bridge is installed once and frozen', async () => {
  const p = page();
  const bridge = p.talven;
  p.run(script);  // a second injection keeps the first bridge
  assert.equal(p.talven, bridge);
  assert.ok(Object.isFrozen(bridge));
  p.run('window.__talven = null');
  assert.equal(p.talven, bridge);
  const call = bridge.invoke('shell:app.version');
  assert.equal(p.channel.calls().length, 1, 'one transport carries the call');
  p.channel.reply(0, true, '0.1.0');
  assert.equal(await call, '0.1.0');
});

test('without the web view\'s channel every call rejects', async () => {
  const p = page();
  delete p.channel.window.chrome;
  delete p.channel.window.webkit;
  const bare = vm.createContext({ window: {}, document: { addEventListener() {} }, Element, console });
  vm.runInContext(script, bare);
  await assert.rejects(bare.window.__talven.invoke('play'), (e) => e === 'no connection to the shell');
});

if (transport === 'webview2') {
  test('webview2: calls carry ids; a reply to no call, a second reply and other messages are dropped', async () => {
    const p = page();
    const call = p.talven.invoke('check_update');
    const other = p.talven.invoke('get_settings');
    assert.deepEqual(p.channel.sent, [[1, 'check_update', '{}'], [2, 'get_settings', '{}']]);
    for (const junk of ['text', { r: 1 }, ['x', 1], ['r'], ['r', 99, true, 'nobody']]) p.channel.deliver(junk);
    p.channel.deliver(['r', 1, true, '0.2.0']);
    p.channel.deliver(['r', 1, false, 'late']);
    assert.equal(await call, '0.2.0');
    p.channel.deliver(['r', 2, true, { ram_gb: 4 }]);
    assert.equal(JSON.stringify(await other), '{"ram_gb":4}');
  });
}

if (transport === 'webkit') {
  test('webkit: calls carry the page\'s own origin; a failed message rejects with its text', async () => {
    const p = page();
    const call = p.talven.invoke('check_update', { a: 1 });
    assert.deepEqual(p.channel.sent, [['check_update', 'talven://localhost', '{"a":1}']]);
    p.channel.answers[0].reject(p.run("new Error('malformed call')"));
    await assert.rejects(call, (e) => e === 'malformed call');
    // The event entry is the shell's, not the page's to replace.
    p.run('window.__talven_event = null');
    assert.equal(typeof p.channel.window.__talven_event, 'function');
  });
}
