// The bridge's transport over WebKitGTK's script messages (the message handler "talven").
// Page to shell: [name, the page's origin, args as JSON text]; the handler's reply is JSON text,
// [true, value] or [false, message]. Shell to page: window.__talven_event(name, payload).
(asText) => {
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.talven;
  const origin = () => location.protocol + '//' + location.host;
  let deliver = () => {};
  Object.defineProperty(window, '__talven_event', {
    value: (name, payload) => deliver(name, payload),
  });
  return {
    connected: Boolean(channel),
    send: (name, text) => Promise.resolve(channel.postMessage(JSON.stringify([name, origin(), text]))).then(
      (reply) => {
        const [ok, value] = JSON.parse(reply);
        if (ok) return value;
        throw value;
      },
      (e) => { throw asText(e); }),
    events: (fn) => { deliver = fn; },
  };
}
