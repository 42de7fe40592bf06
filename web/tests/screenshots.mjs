// Pictures of every state worth seeing, at the window's first and smallest
// size, written to artifacts/page/ for a person to look at. Not a test:
//   npm run screenshots   (after npm run build)
import {
  startServer,
  startBrowser,
  closePages,
  openPage,
  shoot,
  stub,
  waitHeld,
  drawerSettled,
  PACK,
  READY,
  ARTIFACTS,
} from './harness.mjs';

const env = { contexts: new Set() };
env.server = await startServer();
env.browser = await startBrowser();
const errors = [];
const watch = (page) => {
  page.on('pageerror', (e) => errors.push(e));
  return page;
};

const many = Array.from({ length: 14 }, (_, i) => ({
  id: `m${i}`,
  name: i === 3 ? 'Unglaublichlangermodnameohneleerzeichenderumbrechenmuss' : `Mod Nummer ${i + 1}`,
  description: i % 2 ? 'Eine Beschreibung, die etwas länger ist als eine Zeile im Schubfach.' : '',
  enabled: i % 3 === 0,
}));
const long = 'pack.toml nicht erreichbar: ' + 'sehr lange Fehlermeldung mit vielen Worten '.repeat(4);

try {
  for (const [width, height] of [[980, 640], [860, 600]]) {
    const size = { width, height };
    const loading = watch(await openPage(env, { ...size, replies: { get_settings: { err: 'settings.json: Zugriff verweigert' } } }));
    await loading.waitForFunction(() => document.getElementById('status-main').textContent === 'Start fehlgeschlagen');
    await loading.clock.runFor(3000);
    await shoot(loading, 'start-failed');

    const page = watch(await openPage(env, { ...size, replies: { check_update: { ok: '0.2.0' } } }));
    await waitHeld(page, 'prepare');
    await page.clock.runFor(3000);
    await shoot(page, 'preparing');
    await stub(page, 'emit', 'progress', { done: 7, total: 12, current: 'Schattenpaket' });
    await page.clock.runFor(3000);
    await shoot(page, 'progress');
    await stub(page, 'emit', 'status', 'Installiere NeoForge');
    await page.clock.runFor(3000);
    await shoot(page, 'neoforge');
    await stub(page, 'reject', 'prepare', 'index.toml: Hash stimmt nicht (erwartet 3f2a…, erhalten 9c1d…)');
    await page.clock.runFor(6000);
    await shoot(page, 'failed');
    await page.click('#play');
    await waitHeld(page, 'prepare');
    await stub(page, 'resolve', 'prepare', READY);
    await page.clock.runFor(6000);
    await shoot(page, 'ready');
    await page.click('#settings');
    await drawerSettled(page);
    await shoot(page, 'drawer-open');
    await page.keyboard.press('Escape');
    await drawerSettled(page);
    await page.click('#play');
    await page.clock.runFor(12000);
    await shoot(page, 'handed-over');

    const offline = watch(await openPage(env, { ...size, replies: { server_status: { ok: { online: false, players: 0, max: 0 } } } }));
    await waitHeld(offline, 'prepare');
    await stub(offline, 'resolve', 'prepare', { pack: PACK, options: [], offline: true });
    await offline.clock.runFor(6000);
    await offline.click('#settings');
    await drawerSettled(offline);
    await shoot(offline, 'offline-drawer');

    const crowded = watch(await openPage(env, size));
    await waitHeld(crowded, 'prepare');
    await stub(crowded, 'resolve', 'prepare', { pack: PACK, options: many, offline: false });
    await crowded.clock.runFor(6000);
    await crowded.click('#settings');
    await drawerSettled(crowded);
    await shoot(crowded, 'drawer-many');

    const broken = watch(await openPage(env, size));
    await waitHeld(broken, 'prepare');
    await stub(broken, 'reject', 'prepare', long);
    await broken.clock.runFor(6000);
    await broken.click('#settings');
    await drawerSettled(broken);
    await shoot(broken, 'drawer-long-error');
    await closePages(env);
  }
  if (errors.length) throw errors[0];
  console.log(`screenshots in ${ARTIFACTS}`);
} finally {
  await closePages(env);
  await env.browser.close();
  await env.server.close();
}
