// How the page fetches its files. Text waits for its fonts (font-display
// block), and so does the page's first paint: the fonts must be on their way
// with the page itself, not only once the stylesheet names them, and each
// fetched only once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, openPage } from './harness.mjs';

const env = {};
before(async () => {
  env.server = await startServer();
  env.browser = await startBrowser();
});
after(async () => {
  await env.browser?.close();
  await env.server?.close();
});

test('the five font faces are fetched once each, before the stylesheet has arrived', async () => {
  const events = [];
  const requested = (request) => events.push(['request', new URL(request.url()).pathname]);
  const finished = (request) => events.push(['finished', new URL(request.url()).pathname]);
  env.browser.context.on('request', requested);
  env.browser.context.on('requestfinished', finished);
  try {
    const page = await openPage(env);
    await page.evaluate(() => document.fonts.ready);
  } finally {
    env.browser.context.off('request', requested);
    env.browser.context.off('requestfinished', finished);
  }
  const fonts = events.filter(([kind, path]) => kind === 'request' && path.endsWith('.woff2')).map(([, path]) => path);
  assert.deepEqual([...fonts].sort(), [
    '/assets/alegreya-400-700-BCUEsrKK.woff2',
    '/assets/alegreya-400-700-italic-BNGsTFBD.woff2',
    '/assets/alegreya-sc-500-CAUKc9Vr.woff2',
    '/assets/alegreya-sc-700-DeHHvvN0.woff2',
    '/assets/jacquard-24-400-BWfeLXqY.woff2',
  ]);
  const order = events.map(([kind, path]) => `${kind} ${path}`);
  const stylesheet = order.indexOf('finished /assets/index-C0s6GdFj.css');
  assert.ok(stylesheet >= 0, order.join('\n'));
  for (const font of fonts) assert.ok(order.indexOf(`request ${font}`) < stylesheet, order.join('\n'));
});
