// The page's only way to the program: the bridge object that the shell
// injects before any page script runs.

function bridge() {
  const b = globalThis.__talven;
  if (!b) throw 'Keine Verbindung zum Launcher';
  return b;
}

// Rejections carry the program's message text; some engines hand it over
// wrapped in an Error, so unwrap it to the plain text the page shows.
const asMessage = (e) => (e instanceof Error ? e.message : e);

/** Calls a program command; resolves with its reply, rejects with its message. */
export function invoke(command, args = {}) {
  try {
    return Promise.resolve(bridge().invoke(command, args)).catch((e) => {
      throw asMessage(e);
    });
  } catch (e) {
    return Promise.reject(asMessage(e));
  }
}

/** Subscribes a handler to a program event (payload only). */
export function listen(event, handler) {
  try {
    return Promise.resolve(bridge().listen(event, handler));
  } catch (e) {
    return Promise.reject(asMessage(e));
  }
}

/** The application's version text, from the shell. */
export function appVersion() {
  return invoke('shell:app.version');
}
