#pragma once
// The script injected into the app's page before any of its own scripts: window.__talven.
#include <string_view>

namespace talven::shell::gtk {

// Name of the script message handler that carries page calls.
inline constexpr std::string_view message_handler = "talven";

// Name of the hidden function through which the shell delivers events.
inline constexpr std::string_view event_entry = "__talven_event";

inline constexpr std::string_view bridge_script = R"JS((() => {
  'use strict';
  if (window.__talven) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.talven;
  const handlers = new Map();
  const asText = (e) => (e instanceof Error ? e.message : String(e));
  const origin = () => location.protocol + '//' + location.host;

  // Every call carries its name, the page's origin and the arguments as JSON text; the reply
  // comes back as JSON text: [true, value] or [false, message].
  function call(name, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    if (text === undefined) text = '{}';
    if (!channel) return Promise.reject('no connection to the shell');
    let sent;
    try {
      sent = channel.postMessage(JSON.stringify([String(name), origin(), text]));
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return Promise.resolve(sent).then(
      (reply) => {
        const [ok, value] = JSON.parse(reply);
        if (ok) return value;
        throw value;
      },
      (e) => { throw asText(e); });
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

  Object.defineProperty(window, '__talven_event', {
    value: (name, payload) => {
      const set = handlers.get(name);
      if (!set) return;
      for (const h of Array.from(set)) {
        try { h(payload); } catch (e) { console.error(e); }
      }
    },
  });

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
)JS";

}  // namespace talven::shell::gtk
