// How the page fetches its files. Text waits for its fonts (font-display
// block), and so does the page's first paint: the fonts must be on their way
// with the page itself, not only once the stylesheet names them, and each
// fetched only once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from './harness.mjs';

const env = browserSuite();

test('the five font faces are fetched once each, before the stylesheet has arrived', async () => {
  const events = [];
  const listen = (page) => {
    page.on('request', (request) => events.push(['request', new URL(request.url()).pathname]));
    page.on('requestfinished', (request) => events.push(['finished', new URL(request.url()).pathname]));
  };
  const page = await openPage(env, { onPage: listen });
  await page.evaluate(() => document.fonts.ready);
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
