// The script the shell injects into the app's page before any of its own scripts:
// window.__talven. The web view's own channel, its transport (webkit.js or webview2.js), is put in
// place of the marker below when the shell is built.
//
// A transport is made from `asText` and gives:
//   connected          whether the web view has the channel at all
//   send(name, text)   carries one call (its name, the arguments as JSON text) to the shell; a
//                      promise of the reply's value, rejected with the refusal's text
//   events(deliver)    deliver(name, payload) is called for each event from the shell
(() => {
  'use strict';
  if (window.__talven) return;
  const asText = (e) => (e instanceof Error ? e.message : String(e));
  const transport = (/* TRANSPORT */)(asText);
  const handlers = new Map();

  transport.events((name, payload) => {
    const set = handlers.get(name);
    if (!set) return;
    for (const h of Array.from(set)) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  });

  function call(name, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    if (text === undefined) text = '{}';
    if (!transport.connected) return Promise.reject('no connection to the shell');
    try {
      return transport.send(String(name), text);
    } catch (e) {
      return Promise.reject(asText(e));
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const name = String(event);
    let set = handlers.get(name);
    if (!set) handlers.set(name, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    const unlisten = () => { set.delete(entry); };
    return call('shell:event.listen', { event: name }).then(() => unlisten, (e) => {
      unlisten();
      throw e;
    });
  }

  Object.defineProperty(window, '__talven', {
    value: Object.freeze({ invoke: call, listen }),
    enumerable: true,
  });

  // Drag regions: a primary-button press on the element itself drags the window, a double
  // click toggles maximisation.
  document.addEventListener('mousedown', (e) => {
    const target = e.target;
    if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    call(e.detail === 2 ? 'shell:window.toggle_maximize' : 'shell:window.start_drag').catch(() => {});
  }, true);
})();
