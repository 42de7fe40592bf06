// The bridge's transport over WebView2's web messages (window.chrome.webview).
// Page to shell: [id, name, args as JSON text]. Shell to page: ["r", id, ok, value] answers call
// `id` (value: the result, or the refusal's text), ["e", name, payload] is an event.
(asText) => {
  const channel = window.chrome && window.chrome.webview;
  const pending = new Map();
  let next = 1;
  let deliver = () => {};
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
        deliver(message[1], message[2]);
      }
    });
  }
  return {
    connected: Boolean(channel),
    send: (name, text) => {
      const id = next++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          channel.postMessage(JSON.stringify([id, name, text]));
        } catch (e) {
          pending.delete(id);
          reject(asText(e));
        }
      });
    },
    events: (fn) => { deliver = fn; },
  };
}
