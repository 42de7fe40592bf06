// Preparation runs and the play slab, in a real browser (Debian's chromium)
// talking to a scripted stand-in for the shell's bridge.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite,
  openPage,
  snapshot,
  stub,
  waitCalls,
  waitHeld,
  settle,
  PACK,
  OPTIONS,
  READY,
  riftSettles,
  pageUntilReady,
  pressed,
  animations,
} from './harness.mjs';

const env = browserSuite();

describe('preparation run', () => {
  test('"status" events: label and status lines follow, the rift opens for Java and NeoForge only', async () => {
    const page = await openPage(env);
    await waitHeld(page, 'prepare');
    await stub(page, 'emit', 'progress', { done: 3, total: 12, current: 'Karte' });
    await stub(page, 'emit', 'status', 'Prüfe Modpack');
    let s = await snapshot(page);
    assert.equal(s.label, 'Prüfe Modpack');
    assert.equal(s.fill, '0.25', 'fill stays');
    assert.equal(s.disabled, true);
    assert.equal(s.main, 'Wird vorbereitet');
    assert.equal(s.detail, 'Prüfe Modpack');
    await riftSettles(page, 0.3);

    for (const t of ['Prüfe Java', 'Lade Java', 'Lade NeoForge', 'Installiere NeoForge']) {
      await stub(page, 'emit', 'progress', { done: 1, total: 2, current: 'x' });
      await stub(page, 'emit', 'status', t);
      s = await snapshot(page);
      assert.equal(s.label, t);
      assert.equal(s.detail, t);
      await riftSettles(page, 0.95);
    }
    // the names match with their case: none of these moves the target
    // that the progress event set
    await stub(page, 'emit', 'progress', { done: 1, total: 2, current: 'x' });
    for (const t of ['prüfe java', 'installiere neoforge', 'Lade JAVA', 'Lade NEOFORGE', 'Prüfe Modpack']) {
      await stub(page, 'emit', 'status', t);
      assert.equal((await snapshot(page)).detail, t);
    }
    await riftSettles(page, 0.5);

    // a step text that comes after the run has ended is shown all the same; the slab stays
    // as the run left it, ready to start
    await stub(page, 'resolve', 'prepare', READY);
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
    await stub(page, 'emit', 'status', 'Installiere NeoForge');
    s = await snapshot(page);
    assert.deepEqual([s.label, s.fill, s.disabled, s.mode, s.main, s.detail], ['Installiere NeoForge', '1', false, '', 'Wird vorbereitet', 'Installiere NeoForge']);
    await riftSettles(page, 0.95);
    await page.click('#play');
    await waitCalls(page, 'play', 1);
  });

  test('"progress" events in arrival order, done out of order included', async () => {
    const page = await openPage(env);
    await waitHeld(page, 'prepare');
    await stub(page, 'emit', 'progress', { done: 3, total: 12, current: 'Schattenpaket' });
    let s = await snapshot(page);
    assert.equal(s.label, 'Lade Mods 3 / 12');
    assert.equal(s.fill, '0.25');
    assert.equal(s.disabled, true);
    assert.equal(s.mode, '');
    assert.equal(s.main, 'Mods werden geladen');
    assert.equal(s.detail, 'Schattenpaket');
    await riftSettles(page, 0.3);

    await stub(page, 'emit', 'progress', { done: 6, total: 12, current: 'sechs.jar' });
    await stub(page, 'emit', 'progress', { done: 5, total: 12, current: 'fünf.jar' });
    s = await snapshot(page);
    assert.equal(s.label, 'Lade Mods 5 / 12');
    assert.equal(Number(s.fill), 5 / 12);
    assert.equal(s.detail, 'fünf.jar');
    await riftSettles(page, 0.1 + (0.8 * 5) / 12);
  });

  test('ready: pack line, options, slab and status', async () => {
    const page = await pageUntilReady(env);
    const s = await snapshot(page);
    assert.equal(s.packMeta, 'Modpack 3.2.0 · NeoForge 21.1.77 · Minecraft 1.21.1');
    assert.equal(s.fill, '1');
    assert.equal(s.disabled, false);
    assert.equal(s.mode, '');
    assert.equal(s.main, 'Alles bereit');
    assert.equal(s.detail, 'Startet über den Minecraft Launcher.');
    assert.equal(s.tone, '');
    await riftSettles(page, 1);

    const rows = await page.$$eval('#options li', (lis) =>
      lis.map((li) => ({
        name: li.querySelector('b').textContent,
        group: [li.querySelector('.segmented').getAttribute('role'), li.querySelector('.segmented').getAttribute('aria-label')],
        buttons: [...li.querySelectorAll('button')].map((b) => [b.textContent, b.type, b.getAttribute('aria-pressed'), b.disabled]),
        description: li.querySelector('p')?.textContent ?? null,
      })),
    );
    assert.deepEqual(rows, [
      {
        name: 'Schattenpaket',
        group: ['group', 'Schattenpaket'],
        buttons: [['An', 'button', 'true', false], ['Aus', 'button', 'false', false]],
        description: OPTIONS[0].description,
      },
      {
        name: 'Karte',
        group: ['group', 'Karte'],
        buttons: [['An', 'button', 'false', false], ['Aus', 'button', 'true', false]],
        description: null,
      },
    ]);
    assert.equal(await page.isHidden('#options-empty'), true);
  });

  test('ready offline: no options, the empty hint, the offline texts; the slab starts the game', async () => {
    const page = await pageUntilReady(env, {}, { pack: PACK, options: [], offline: true });
    const s = await snapshot(page);
    assert.equal(s.label, 'Spielen');
    assert.equal(s.disabled, false);
    assert.equal(s.main, 'Server nicht erreichbar');
    assert.equal(s.detail, 'Letzter Stand wird gestartet.');
    assert.equal(await page.$$eval('#options li', (l) => l.length), 0);
    assert.equal(await page.isVisible('#options-empty'), false, 'drawer closed');
    await page.click('#settings');
    assert.equal(await page.isVisible('#options-empty'), true);
    assert.equal(await page.textContent('#options-empty'), 'Dieses Modpack hat keine optionalen Mods.');
    // the hint stands where the first row would: 6 + 12 px below the heading
    const gap = await page.evaluate(() => document.getElementById('options-empty').getBoundingClientRect().top - document.querySelector('.optional h3').getBoundingClientRect().bottom);
    assert.equal(Math.round(gap), 18);
    await riftSettles(page, 1);
    await page.keyboard.press('Escape');
    await page.click('#play');
    await waitCalls(page, 'play', 1);
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
  });

  test('an offline run after an online one: the rows of the online run go, the empty hint shows', async () => {
    const page = await pageUntilReady(env, { replies: { prepare: null } });
    await page.click('#settings');
    assert.equal(await page.$$eval('#options li', (l) => l.length), 2);
    await page.click('#options li:first-child button:last-child');
    await waitHeld(page, 'prepare');
    await stub(page, 'resolve', 'prepare', { pack: PACK, options: [], offline: true });
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Server nicht erreichbar');
    assert.deepEqual(
      await page.evaluate(() => [document.querySelectorAll('#options li').length, document.getElementById('options-empty').hidden]),
      [0, false],
    );
    assert.equal(await page.isVisible('#options-empty'), true);
  });

  test('failed, then retry from the slab', async () => {
    const page = await openPage(env);
    await waitHeld(page, 'prepare');
    await stub(page, 'reject', 'prepare', 'pack.toml nicht erreichbar: Zeitüberschreitung');
    await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Erneut versuchen');
    const s = await snapshot(page);
    assert.equal(s.packMeta, 'Modpack nicht bereit');
    assert.equal(s.fill, '1');
    assert.equal(s.disabled, false);
    assert.equal(s.mode, 'retry');
    assert.equal(s.main, 'Vorbereitung unterbrochen');
    assert.equal(s.detail, 'pack.toml nicht erreichbar: Zeitüberschreitung');
    assert.equal(s.tone, 'error');
    await riftSettles(page, 0.03);

    await page.click('#play');
    await waitHeld(page, 'prepare');
    assert.equal(await stub(page, 'count', 'prepare'), 2);
    const again = await snapshot(page);
    assert.equal(again.label, 'Prüfe Modpack');
    assert.equal(again.disabled, true);
    assert.equal(again.mode, '');
    assert.equal(again.main, 'Verbinde mit Talven');
    assert.equal(again.tone, '');
    await page.click('#play', { force: true });
    await settle(page);
    assert.equal(await stub(page, 'count', 'prepare'), 2, 'disabled slab starts nothing');
    await stub(page, 'resolve', 'prepare', READY);
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
    // ready after the retry: the slab now starts the game, not another run
    await page.click('#play');
    await waitCalls(page, 'play', 1);
    assert.equal(await stub(page, 'count', 'prepare'), 2);
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
  });

  test('a rejection wrapped in an Error shows its bare message', async () => {
    const page = await openPage(env, { replies: { prepare: { error: 'Benutzerordner für App-Daten nicht gefunden.' } } });
    await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Erneut versuchen');
    assert.equal((await snapshot(page)).detail, 'Benutzerordner für App-Daten nicht gefunden.');
  });

  test('a failed run keeps the option rows of the run before', async () => {
    const page = await pageUntilReady(env);
    await page.click('#settings');
    await page.click('#options li:nth-child(2) button:text("An")');
    await waitHeld(page, 'prepare');
    await stub(page, 'reject', 'prepare', 'kaputt');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Vorbereitung unterbrochen');
    assert.deepEqual(await pressed(page), [['true', 'false'], ['false', 'true']]);
    assert.equal(await page.$$eval('#options button', (b) => b.every((x) => !x.disabled)), true);
  });
});

describe('play', () => {
  test('a successful play: hand-over texts and the surge; the slab stays ready', async () => {
    const page = await pageUntilReady(env);
    await riftSettles(page, 1);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
    const s = await snapshot(page);
    assert.equal(s.detail, 'Wähle Talven III und klicke dort auf Spielen. War der Launcher schon offen, starte ihn neu.');
    assert.equal(s.label, 'Spielen');
    assert.equal(s.disabled, false);
    assert.equal((await animations(page, 'scenes')).length, 1, 'one surge');
    // the surge widens the rift (the opening is near 1.5 at 900 ms) but
    // --open stays capped at 1
    await page.clock.runFor(900);
    assert.equal((await snapshot(page)).open, '1');
    await riftSettles(page, 1);
    await page.click('#play');
    await waitCalls(page, 'play', 2);
  });

  test('a rejected play shows the message and changes no state', async () => {
    const page = await pageUntilReady(env, { replies: { play: { err: 'Minecraft Launcher nicht gefunden' } } });
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Start nicht möglich');
    const s = await snapshot(page);
    assert.equal(s.detail, 'Minecraft Launcher nicht gefunden');
    assert.equal(s.tone, 'error');
    assert.equal(s.label, 'Spielen');
    assert.equal(s.disabled, false);
    assert.deepEqual(await animations(page, 'scenes'), [], 'no surge');
  });
});
