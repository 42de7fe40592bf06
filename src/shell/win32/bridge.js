// The script the shell injects into the app's page before any of its own scripts:
// window.__talven, over WebView2's message channel (window.chrome.webview).
//
// Page to shell: [id, name, args as JSON text]. Shell to page: ["r", id, ok, value] answers call
// `id` (value: the result, or the refusal's text), ["e", name, payload] is an event.
(() => {
  'use strict';
  if (window.__talven) return;
  const channel = window.chrome && window.chrome.webview;
  const handlers = new Map();
  const pending = new Map();
  let next = 1;
  const asText = (e) => (e instanceof Error ? e.message : String(e));

  if (channel) {
    channel.addEventListener('message', (e) => {
      let message;
      try {
        message = typeof e.data === 'string' ? JSON.parse(e.data) : e.data;
      } catch (err) {
        return;
      }
      if (!Array.isArray(message)) return;
      if (message[0] === 'r') {
        const waiting = pending.get(message[1]);
        if (!waiting) return;
        pending.delete(message[1]);
        if (message[2]) waiting.resolve(message[3]); else waiting.reject(message[3]);
      } else if (message[0] === 'e') {
        const set = handlers.get(message[1]);
        if (!set) return;
        for (const h of Array.from(set)) {
          try { h(message[2]); } catch (err) { console.error(err); }
        }
      }
    });
  }

  function call(name, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    if (text === undefined) text = '{}';
    if (!channel) return Promise.reject('no connection to the shell');
    const id = next++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify([id, String(name), text]));
      } catch (e) {
        pending.delete(id);
        reject(asText(e));
      }
    });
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
