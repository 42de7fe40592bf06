// The page in a real browser (Debian's chromium), talking to a scripted
// stand-in for the shell's bridge.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  startServer,
  startBrowser,
  openPage,
  snapshot,
  shoot,
  stub,
  waitCalls,
  waitHeld,
  settle,
} from './harness.mjs';

const env = {};
before(async () => {
  env.server = await startServer();
  env.browser = await startBrowser();
});
after(async () => {
  await env.browser?.close();
  await env.server?.close();
});

const PACK = { name: 'Talven III', version: '3.2.0', minecraft: '1.21.1', neoforge: '21.1.77' };
const OPTIONS = [
  { id: 'shaders', name: 'Schattenpaket', description: 'Weiche Schatten und Wasser, braucht eine starke Grafikkarte.', enabled: true },
  { id: 'minimap', name: 'Karte', description: '', enabled: false },
];
const READY = { pack: PACK, options: OPTIONS, offline: false };

// --open settles on the rift's target; the fake clock moves the frames.
async function riftSettles(page, target) {
  await page.clock.runFor(9000);
  const open = Number((await snapshot(page)).open);
  assert.ok(Math.abs(open - Math.min(1, target)) < 1e-9, `--open ${open}, want ${target}`);
}

async function pageUntilReady(options = {}, reply = READY) {
  const page = await openPage(env, options);
  await waitHeld(page, 'prepare');
  await stub(page, 'resolve', 'prepare', reply);
  await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Spielen');
  return page;
}

const pressed = (page) =>
  page.$$eval('#options .segmented', (groups) =>
    groups.map((g) => [...g.querySelectorAll('button')].map((b) => b.getAttribute('aria-pressed'))),
  );

describe('start sequence', () => {
  test('loading, then the start steps in order, then preparing', async () => {
    const page = await openPage(env, { replies: { get_settings: null } });
    await waitHeld(page, 'get_settings');
    // loading: everything still as the mark-up has it
    assert.deepEqual(await snapshot(page), {
      label: 'Prüfe Modpack',
      fill: '',
      disabled: true,
      mode: null,
      main: 'Verbinde mit Talven',
      detail: '',
      tone: null,
      packMeta: 'Modpack wird geprüft',
      open: '',
    });
    assert.deepEqual(await stub(page, 'names'), ['get_settings']);
    assert.equal(await page.textContent('#server-text'), 'Server wird geprüft');

    await stub(page, 'resolve', 'get_settings', { ram_gb: 6, optional: { shaders: false } });
    await waitHeld(page, 'prepare');
    assert.deepEqual(await stub(page, 'names'), [
      'get_settings',
      'shell:app.version',
      'server_status',
      'check_update',
      'prepare',
    ]);
    assert.deepEqual((await stub(page, 'last', 'prepare')).args, {});
    assert.equal(await page.textContent('#version'), 'Launcher 0.1.0');
    assert.equal(await page.inputValue('#ram'), '6');
    assert.equal(await page.textContent('#ram-out'), '6 GB');
    assert.equal(await stub(page, 'listening', 'progress'), 1);
    assert.equal(await stub(page, 'listening', 'status'), 1);
    // preparing
    assert.deepEqual(await snapshot(page), {
      label: 'Prüfe Modpack',
      fill: '0',
      disabled: true,
      mode: '',
      main: 'Verbinde mit Talven',
      detail: '',
      tone: '',
      packMeta: 'Modpack wird geprüft',
      open: '',
    });
    await riftSettles(page, 0.06);
    assert.deepEqual(page.errors, []);
  });

  for (const step of ['get_settings', 'shell:app.version']) {
    test(`start failed when ${step} rejects`, async () => {
      const page = await openPage(env, { replies: { [step]: { err: 'Datei unlesbar' } } });
      await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Start fehlgeschlagen');
      await settle(page);
      await page.clock.runFor(31000);
      const s = await snapshot(page);
      assert.equal(s.detail, 'Datei unlesbar');
      assert.equal(s.tone, 'error');
      assert.equal(s.label, 'Prüfe Modpack');
      assert.equal(s.disabled, true);
      assert.equal(s.mode, null);
      const names = await stub(page, 'names');
      assert.deepEqual(names, step === 'get_settings' ? ['get_settings'] : ['get_settings', 'shell:app.version']);
      assert.equal(await page.textContent('#version'), '');
      assert.equal(await page.textContent('#server-text'), 'Server wird geprüft');
      await riftSettles(page, 0.06);
    });
  }

  test('settings outside the slider range: the value shows as received, the slider stays in range', async () => {
    const page = await openPage(env, { replies: { get_settings: { ok: { ram_gb: 24, optional: {} } } } });
    await waitHeld(page, 'prepare');
    assert.equal(await page.textContent('#ram-out'), '24 GB');
    assert.equal(await page.inputValue('#ram'), '16');
  });
});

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
    await stub(page, 'emit', 'status', 'prüfe java');
    await riftSettles(page, 0.95);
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
    const page = await pageUntilReady();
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

  test('ready offline: no options, the empty hint, the offline texts', async () => {
    const page = await pageUntilReady({}, { pack: PACK, options: [], offline: true });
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
    await riftSettles(page, 1);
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
  });

  test('a rejection wrapped in an Error shows its bare message', async () => {
    const page = await openPage(env, { replies: { prepare: { error: 'Benutzerordner für App-Daten nicht gefunden.' } } });
    await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Erneut versuchen');
    assert.equal((await snapshot(page)).detail, 'Benutzerordner für App-Daten nicht gefunden.');
  });

  test('a failed run keeps the option rows of the run before', async () => {
    const page = await pageUntilReady();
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
    const page = await pageUntilReady();
    await riftSettles(page, 1);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
    const s = await snapshot(page);
    assert.equal(s.detail, 'Wähle Talven III und klicke dort auf Spielen. War der Launcher schon offen, starte ihn neu.');
    assert.equal(s.label, 'Spielen');
    assert.equal(s.disabled, false);
    assert.equal(await page.evaluate(() => document.getElementById('scenes').getAnimations().length), 1);
    // the surge widens the rift but --open stays capped at 1
    await page.clock.runFor(9000);
    assert.equal((await snapshot(page)).open, '1');
    await riftSettles(page, 1);
    await page.click('#play');
    await waitCalls(page, 'play', 2);
  });

  test('a rejected play shows the message and changes no state', async () => {
    const page = await pageUntilReady({ replies: { play: { err: 'Minecraft Launcher nicht gefunden' } } });
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Start nicht möglich');
    const s = await snapshot(page);
    assert.equal(s.detail, 'Minecraft Launcher nicht gefunden');
    assert.equal(s.tone, 'error');
    assert.equal(s.label, 'Spielen');
    assert.equal(s.disabled, false);
    assert.equal(await page.evaluate(() => document.getElementById('scenes').getAnimations().length), 0);
  });
});

describe('options and settings', () => {
  test('a saved choice re-runs; choices during the save and the run are ignored', async () => {
    const page = await pageUntilReady({ replies: { save_settings: null } });
    await page.click('#settings');
    await page.click('#options li:nth-child(1) button:text("Aus")');
    await waitHeld(page, 'save_settings');
    assert.deepEqual((await stub(page, 'last', 'save_settings')).args, {
      settings: { ram_gb: 4, optional: { shaders: false } },
    });
    // The pending save counts as busy: the rows are disabled and a second
    // choice, even one forced through, is ignored.
    assert.equal(await page.$$eval('#options button', (b) => b.every((x) => x.disabled)), true);
    assert.equal(await page.isDisabled('#update-btn'), true);
    await page.$eval('#options li:nth-child(2) button', (b) => {
      b.disabled = false;
      b.click();
    });
    await settle(page);
    assert.equal(await stub(page, 'count', 'save_settings'), 1);
    assert.equal(await stub(page, 'count', 'prepare'), 1);
    assert.deepEqual(await pressed(page), [['true', 'false'], ['false', 'true']], 'rows move only with the new reply');

    await stub(page, 'resolve', 'save_settings', null);
    await waitHeld(page, 'prepare');
    assert.equal(await stub(page, 'count', 'prepare'), 2);
    assert.equal((await snapshot(page)).label, 'Prüfe Modpack');
    await page.$eval('#options li:nth-child(2) button', (b) => {
      b.disabled = false;
      b.click();
    });
    await settle(page);
    assert.equal(await stub(page, 'count', 'save_settings'), 1, 'ignored while the run is under way');

    await stub(page, 'resolve', 'prepare', { ...READY, options: [{ ...OPTIONS[0], enabled: false }, OPTIONS[1]] });
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
    assert.deepEqual(await pressed(page), [['false', 'true'], ['false', 'true']]);
    assert.equal(await page.$$eval('#options button', (b) => b.every((x) => !x.disabled)), true);
  });

  test('the retry slab waits for a pending option save: one run only', async () => {
    const page = await pageUntilReady({ replies: { save_settings: null } });
    await page.click('#settings');
    await page.click('#options li:nth-child(2) button:text("An")');
    await stub(page, 'resolve', 'save_settings', null);
    await waitHeld(page, 'prepare');
    await stub(page, 'reject', 'prepare', 'kaputt');
    await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Erneut versuchen');

    await page.click('#options li:nth-child(2) button:text("Aus")');
    await waitHeld(page, 'save_settings');
    await page.click('#play');
    await settle(page);
    assert.equal(await stub(page, 'count', 'prepare'), 2);
    await stub(page, 'resolve', 'save_settings', null);
    await waitHeld(page, 'prepare');
    await settle(page);
    assert.equal(await stub(page, 'count', 'prepare'), 3);
    assert.equal(await stub(page, 'held', 'prepare'), 1);
  });

  test('choosing the value already pressed still saves and re-runs', async () => {
    const page = await pageUntilReady();
    await page.click('#settings');
    await page.click('#options li:nth-child(1) button:text("An")');
    await waitCalls(page, 'prepare', 2);
    assert.deepEqual((await stub(page, 'last', 'save_settings')).args.settings.optional, { shaders: true });
  });

  test('a failed save keeps the old aria-pressed, starts no run, and the choice rides on the next save', async () => {
    const page = await pageUntilReady({ replies: { save_settings: { err: 'Zugriff verweigert' } } });
    await page.click('#settings');
    await page.click('#options li:nth-child(2) button:text("An")');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Einstellungen nicht gespeichert');
    const s = await snapshot(page);
    assert.equal(s.detail, 'Zugriff verweigert');
    assert.equal(s.tone, 'error');
    assert.equal(s.label, 'Spielen', 'state unchanged');
    assert.equal(await stub(page, 'count', 'prepare'), 1);
    assert.deepEqual(await pressed(page), [['true', 'false'], ['false', 'true']]);
    assert.equal(await page.$$eval('#options button', (b) => b.every((x) => !x.disabled)), true);

    await stub(page, 'set', 'save_settings', { ok: null });
    await page.$eval('#ram', (r) => {
      r.value = '8';
      r.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitCalls(page, 'save_settings', 2);
    assert.deepEqual((await stub(page, 'last', 'save_settings')).args, {
      settings: { ram_gb: 8, optional: { minimap: true } },
    });
  });

  test('slider: input only shows the value, change saves once and starts no run', async () => {
    const page = await pageUntilReady({ replies: { get_settings: { ok: { ram_gb: 4, optional: { shaders: true } } } } });
    await page.click('#settings');
    for (const v of ['5', '6', '7']) {
      await page.$eval('#ram', (r, value) => {
        r.value = value;
        r.dispatchEvent(new Event('input', { bubbles: true }));
      }, v);
      assert.equal(await page.textContent('#ram-out'), `${v} GB`);
    }
    await settle(page);
    assert.equal(await stub(page, 'count', 'save_settings'), 0);
    await page.$eval('#ram', (r) => r.dispatchEvent(new Event('change', { bubbles: true })));
    await waitCalls(page, 'save_settings', 1);
    await settle(page);
    assert.equal(await stub(page, 'count', 'save_settings'), 1);
    assert.deepEqual((await stub(page, 'last', 'save_settings')).args, { settings: { ram_gb: 7, optional: { shaders: true } } });
    assert.equal(await stub(page, 'count', 'prepare'), 1);
    assert.equal((await snapshot(page)).main, 'Alles bereit', 'a successful save shows nothing');

    // the keyboard drives the same two events
    await page.focus('#ram');
    await page.keyboard.press('ArrowRight');
    await waitCalls(page, 'save_settings', 2);
    assert.equal(await page.textContent('#ram-out'), '8 GB');
  });

  test('no save before the settings were read', async () => {
    const page = await openPage(env, { replies: { get_settings: null } });
    await waitHeld(page, 'get_settings');
    await page.click('#settings');
    await page.$eval('#ram', (r) => {
      r.value = '9';
      r.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle(page);
    assert.equal(await stub(page, 'count', 'save_settings'), 0);
  });

  test('folder button; its failure shows in the status lines only', async () => {
    const page = await pageUntilReady({ replies: { open_game_dir: { err: 'xdg-open fehlt' } } });
    await page.click('#settings');
    await page.click('#open-dir');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Ordner nicht geöffnet');
    const s = await snapshot(page);
    assert.equal(s.detail, 'xdg-open fehlt');
    assert.equal(s.tone, 'error');
    assert.equal(s.label, 'Spielen');
  });
});

describe('drawer', () => {
  test('open, close, Escape, focus and inertness', async () => {
    const page = await pageUntilReady();
    const state = () =>
      page.evaluate(() => {
        const d = document.getElementById('drawer');
        return {
          open: d.hasAttribute('data-open'),
          inert: d.inert,
          expanded: document.getElementById('settings').getAttribute('aria-expanded'),
          focus: document.activeElement === document.body ? null : document.activeElement.id,
          credit: getComputedStyle(document.querySelector('.credit')).visibility,
        };
      });
    assert.deepEqual(await state(), { open: false, inert: true, expanded: 'false', focus: null, credit: 'visible' });
    // closed: nothing in it takes focus or clicks
    await page.evaluate(() => document.getElementById('ram').focus());
    assert.notEqual((await state()).focus, 'ram');
    await page.click('#open-dir', { force: true, timeout: 1000 }).catch(() => {});
    await settle(page);
    assert.equal(await stub(page, 'count', 'open_game_dir'), 0);

    await page.keyboard.press('Escape');
    assert.equal((await state()).open, false, 'Escape while closed does nothing');

    await page.click('#settings');
    assert.deepEqual(await state(), { open: true, inert: false, expanded: 'true', focus: 'ram', credit: 'hidden' });
    await page.keyboard.press('a');
    assert.equal((await state()).open, true);
    await page.keyboard.press('Escape');
    assert.deepEqual(await state(), { open: false, inert: true, expanded: 'false', focus: 'settings', credit: 'visible' });

    // keyboard focus on the quiet close button shows the buttons' focus ring, hovered or not
    await page.click('#settings');
    await page.keyboard.press('Shift+Tab');
    const ring = 'rgb(134, 184, 126) 0px 0px 0px 3px inset, rgba(255, 255, 255, 0.14) 0px 0px 0px 6px inset';
    const closeShadow = () => page.$eval('#drawer-close', (b) => [document.activeElement === b, getComputedStyle(b).boxShadow, getComputedStyle(b).outlineStyle]);
    assert.deepEqual(await closeShadow(), [true, ring, 'none']);
    await page.hover('#drawer-close');
    assert.deepEqual(await closeShadow(), [true, ring, 'none']);
    await page.keyboard.press('Escape');

    await page.click('#settings');
    await page.click('#drawer-close');
    assert.deepEqual(await state(), { open: false, inert: true, expanded: 'false', focus: 'settings', credit: 'visible' });
    await page.click('#settings');
    await page.click('#settings');
    assert.equal((await state()).open, false, 'the settings button toggles');
    // the ledge stays usable below the open drawer
    await page.click('#settings');
    await page.click('#play');
    await waitCalls(page, 'play', 1);
  });

  test('slides over 0.4 s, and not at all under reduced motion', async () => {
    for (const [reducedMotion, want] of [[false, '0.4s'], [true, '0s']]) {
      const page = await openPage(env, { reducedMotion });
      const t = await page.$eval('#drawer', (d) => getComputedStyle(d).transitionDuration);
      assert.equal(t.split(',')[0].trim(), want);
      const fade = await page.$eval('img.scene', (i) => getComputedStyle(i).transitionDuration);
      assert.equal(fade, reducedMotion ? '0s' : '1.4s');
    }
  });
});

describe('server chip and update notice', () => {
  test('server chip: online, offline, refreshed every 30 s, a rejection changes nothing', async () => {
    const page = await openPage(env, { replies: { server_status: { ok: { online: true, players: 0, max: 20 } } } });
    await waitHeld(page, 'prepare');
    await page.waitForFunction(() => document.getElementById('server').classList.contains('online'));
    assert.equal(await page.textContent('#server-text'), 'Online · 0 / 20');
    assert.equal(await page.getAttribute('#server', 'class'), 'server online');
    assert.equal(await page.getAttribute('#server', 'role'), 'status');

    await stub(page, 'set', 'server_status', { ok: { online: false, players: 0, max: 0 } });
    await page.clock.runFor(29000);
    assert.equal(await stub(page, 'count', 'server_status'), 1);
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.getElementById('server').classList.contains('offline'));
    assert.equal(await page.getAttribute('#server', 'class'), 'server offline');
    assert.equal(await page.textContent('#server-text'), 'Server offline');
    assert.equal(await page.$eval('#server .dot', (d) => getComputedStyle(d).backgroundColor), 'rgb(210, 85, 43)');

    await stub(page, 'set', 'server_status', { err: 'Zeitüberschreitung' });
    await page.clock.runFor(30000);
    await settle(page);
    assert.equal(await stub(page, 'count', 'server_status'), 3);
    assert.equal(await page.textContent('#server-text'), 'Server offline');
    assert.deepEqual(page.errors, []);
  });

  test('update notice: shown for a version, ignored for null, install guarded by busy', async () => {
    const quiet = await openPage(env);
    await waitHeld(quiet, 'prepare');
    assert.equal(await quiet.isHidden('#update'), true);

    const page = await openPage(env, { replies: { check_update: { ok: '0.2.0' }, install_update: { err: 'Signatur ungültig' } } });
    await waitHeld(page, 'prepare');
    await page.waitForSelector('#update:not([hidden])');
    assert.equal(await page.textContent('#update-version'), '0.2.0');
    assert.equal(await page.textContent('#update'), 'Neue Version 0.2.0Neu starten');
    assert.equal(await page.isDisabled('#update-btn'), true, 'disabled while a run is under way');
    await page.$eval('#update-btn', (b) => {
      b.disabled = false;
      b.click();
    });
    await settle(page);
    assert.equal(await stub(page, 'count', 'install_update'), 0);

    await stub(page, 'resolve', 'prepare', READY);
    await page.waitForFunction(() => !document.getElementById('update-btn').disabled);
    await page.click('#update-btn');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Update fehlgeschlagen');
    assert.equal((await snapshot(page)).detail, 'Signatur ungültig');
    assert.equal((await snapshot(page)).label, 'Spielen');
  });

  test('a second "Neu starten" while the install is pending is ignored', async () => {
    const page = await pageUntilReady({ replies: { check_update: { ok: '0.2.0' } } });
    await page.waitForSelector('#update:not([hidden])');
    await page.click('#update-btn');
    await page.click('#update-btn');
    await settle(page);
    assert.equal(await stub(page, 'count', 'install_update'), 1);
  });
});

describe('animations', () => {
  test('Park–Miller: the published states', async () => {
    const page = await openPage(env);
    const states = await page.evaluate(async () => {
      const { parkMiller } = await import('/__src/anim.js');
      const run = (seed, n) => {
        const g = parkMiller(seed);
        const out = [];
        for (let i = 0; i < n; i++) {
          const v = g.next();
          out.push([g.state, v === g.state / 2147483647]);
        }
        return out;
      };
      return { s42: run(42, 3), s7: run(7, 2) };
    });
    assert.deepEqual(states.s42, [[705894, true], [1126542223, true], [1579310009, true]]);
    assert.deepEqual(states.s7, [[117649, true], [1977326743, true]]);
  });

  test('textures: 16 × 16 cells, first slate and stone cells', async () => {
    const page = await openPage(env);
    const tex = await page.evaluate(() => {
      const read = (prop) => {
        const value = document.documentElement.style.getPropertyValue(prop);
        const m = /^url\("data:image\/svg\+xml,(.*)"\)$/.exec(value);
        const svg = new DOMParser().parseFromString(decodeURIComponent(m[1]), 'image/svg+xml').documentElement;
        return {
          ns: svg.namespaceURI,
          viewBox: svg.getAttribute('viewBox'),
          rendering: svg.getAttribute('shape-rendering'),
          rects: [...svg.children].map((r) => [r.getAttribute('x'), r.getAttribute('y'), r.getAttribute('width'), r.getAttribute('height'), r.getAttribute('fill')]),
          encoded: m[1] === encodeURIComponent(decodeURIComponent(m[1])),
        };
      };
      return { slate: read('--tex-slate'), stone: read('--tex-stone') };
    });
    for (const t of [tex.slate, tex.stone]) {
      assert.equal(t.ns, 'http://www.w3.org/2000/svg');
      assert.equal(t.viewBox, '0 0 16 16');
      assert.equal(t.rendering, 'crispEdges');
      assert.equal(t.rects.length, 256);
      assert.deepEqual(t.rects[17].slice(0, 4), ['1', '1', '1', '1']);
      assert.ok(t.encoded);
    }
    assert.equal(tex.slate.rects[0][4], '#2F2B35');
    const slate = new Set(['#2B2830', '#2F2B35', '#27242C', '#332F3A', '#24212A']);
    assert.ok(tex.slate.rects.every((r) => slate.has(r[4])));
    // rows 0, 4, 8, 12 are lifted one step, so they never take the first colour
    assert.ok(tex.slate.rects.filter((r) => Number(r[1]) % 4 === 0).every((r) => r[4] !== '#2B2830'));
    assert.equal(tex.stone.rects[0][4], 'rgb(110,110,110)');
    assert.equal(tex.stone.rects[1][4], 'rgb(165,165,165)');
    assert.ok(tex.stone.rects.every((r) => /^rgb\((\d+),\1,\1\)$/.test(r[4]) && +r[4].slice(4, 7) >= 110 && +r[4].slice(4, 7) <= 169));
    // the styles lay them under the ledge, the drawer and the buttons
    const grounds = await page.evaluate(() => ['.ledge', '.drawer', '#play', '#settings'].map((s) => getComputedStyle(document.querySelector(s)).backgroundImage.startsWith('url("data:image/svg+xml')));
    assert.deepEqual(grounds, [true, true, true, true]);
  });

  test('sprites replace their placeholders', async () => {
    const page = await openPage(env);
    const sprites = await page.evaluate(() =>
      ['#settings', '#open-dir'].map((s) => {
        const svg = document.querySelector(`${s} svg`);
        const rects = [...svg.querySelectorAll('rect')];
        return {
          cls: svg.getAttribute('class'),
          viewBox: svg.getAttribute('viewBox'),
          rendering: svg.getAttribute('shape-rendering'),
          hidden: svg.getAttribute('aria-hidden'),
          count: rects.length,
          firstY: Math.min(...rects.map((r) => +r.getAttribute('y'))),
          lastY: Math.max(...rects.map((r) => +r.getAttribute('y'))),
          first: [rects[0].getAttribute('x'), rects[0].getAttribute('y'), rects[0].getAttribute('fill')],
          size: [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height],
          text: document.querySelector(s).textContent,
        };
      }),
    );
    assert.equal(await page.$$eval('[data-sprite]', (l) => l.length), 0);
    const scrollCells = 8 * 12 + 4 * 14; // cells that are not "."
    assert.deepEqual(sprites[0], {
      cls: 'sprite', viewBox: '0 0 16 16', rendering: 'crispEdges', hidden: 'true',
      count: scrollCells, firstY: 2, lastY: 13, first: ['2', '2', '#1A1420'], size: [20, 20], text: 'Einstellungen',
    });
    assert.deepEqual(sprites[1], {
      cls: 'sprite', viewBox: '0 0 16 16', rendering: 'crispEdges', hidden: 'true',
      count: 10 * 12, firstY: 3, lastY: 12, first: ['2', '3', '#1A1420'], size: [20, 20], text: 'Spielordner öffnen',
    });
  });

  for (const [width, wide] of [[980, true], [700, false]]) {
    test(`rift at ${width} px: size, lens from seed 42, first frame`, async () => {
      const page = await openPage(env, { width, height: 640 });
      await page.clock.runFor(20);
      const result = await page.evaluate(async () => {
        const { parkMiller } = await import('/__src/anim.js');
        const canvas = document.querySelector('canvas.rift');
        const columns = Math.ceil(canvas.clientWidth / 6);
        const rows = Math.ceil(canvas.clientHeight / 6);
        const g = parkMiller(42);
        const wideStage = columns > 120;
        const centre = Math.floor(columns * (wideStage ? 0.72 : 0.8));
        const A = wideStage ? 9 : 6;
        let x = centre;
        const shape = [];
        for (let y = 0; y < rows; y++) {
          x = Math.min(centre + 8, Math.max(centre - 8, x + Math.round((g.next() - 0.5) * 3)));
          shape.push({ x, w: Math.max(1, Math.round(Math.sin((y / rows) * Math.PI) * A + (g.next() - 0.5) * 3)) });
        }
        // first frame: opening 0.12 × 0.06, drawn at the floor 0.12
        const m = 1 - (1 - 0.12) ** 3;
        const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const at = (cx, cy) => [...px.slice((cy * canvas.width + cx) * 4, (cy * canvas.width + cx) * 4 + 4)];
        let bad = 0;
        let maxW = 0;
        shape.forEach(({ x: sx, w }, y) => {
          maxW = Math.max(maxW, w);
          const h = Math.round(w * m);
          for (const k of [h, h + 1, -h, -h - 1]) if (at(sx + k, y).join() !== '224,199,255,255') bad++;
          if (at(sx + h + 3, y)[3] !== 0 || at(sx - h - 3, y)[3] !== 0) bad++;
        });
        return {
          size: [canvas.width, canvas.height],
          want: [columns, rows],
          cssHeight: canvas.clientHeight,
          centre,
          maxW,
          bad,
          open: document.querySelector('.stage').style.getPropertyValue('--open'),
        };
      });
      assert.deepEqual(result.size, result.want);
      assert.equal(result.cssHeight, 640 - 136);
      assert.equal(result.size[0], Math.ceil(width / 6));
      assert.equal(result.centre, Math.floor(result.size[0] * (wide ? 0.72 : 0.8)));
      assert.ok(result.maxW <= (wide ? 11 : 8) && result.maxW >= (wide ? 8 : 5), `half-width ${result.maxW}`);
      assert.equal(result.bad, 0);
      assert.equal(Number(result.open), 0.06 * 0.12);
    });
  }

  test('a resize redraws the lens at the new size', async () => {
    const page = await openPage(env);
    await page.clock.runFor(20);
    const before = await page.$eval('canvas.rift', (c) => [c.width, c.height]);
    await page.setViewportSize({ width: 1200, height: 700 });
    await page.clock.runFor(200);
    const after = await page.$eval('canvas.rift', (c) => [c.width, c.height]);
    assert.deepEqual(before, [164, 84]);
    assert.deepEqual(after, [200, 94]);

    // A fractional CSS size (display scaling) counts the part cell too:
    // 600.4 px wide and 700.3 − 136 px high are 101 × 95 cells, not 100 × 94.
    await page.evaluate(() => {
      const stage = document.querySelector('.stage');
      stage.style.width = '600.4px';
      stage.style.height = '700.3px';
      dispatchEvent(new Event('resize'));
    });
    const fractional = await page.$eval('canvas.rift', (c) => [c.width, c.height, c.clientWidth, c.clientHeight]);
    assert.deepEqual(fractional, [101, 95, 600, 564]);
  });

  test('particles rise once the rift has settled open, never under reduced motion', async () => {
    for (const reducedMotion of [false, true]) {
      const page = await pageUntilReady({ reducedMotion });
      await page.clock.runFor(15000);
      const faint = await page.evaluate(() => {
        // particles are the only cells left of the lens band with partial alpha in this colour
        const c = document.querySelector('canvas.rift');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === 224 && d[i + 1] === 199 && d[i + 2] === 255 && d[i + 3] < 255) n++;
        return n;
      });
      if (reducedMotion) assert.equal(faint, 0);
      else assert.ok(faint > 0, 'some particles fade');
    }
  });

  test('crossfade every 5 s with a pan; no tick while hidden; none under reduced motion', async () => {
    const page = await openPage(env, { hidden: true });
    const pictures = () =>
      page.$$eval('img.scene', (imgs) => imgs.map((i) => ({ src: new URL(i.src).pathname, visible: i.classList.contains('is-visible'), pans: i.getAnimations().filter((a) => !(a instanceof CSSTransition)).length })));
    let p = await pictures();
    assert.equal(p.length, 2);
    assert.deepEqual(p.map((x) => x.visible), [true, false]);
    assert.equal(p[1].src, p[0].src, 'the clone carries the attributes');
    assert.equal(p[0].pans, 1);
    const first = p[0].src;
    assert.match(first, /^\/assets\/[a-z-]+-[\w-]{8}\.webp$/);

    await page.evaluate(() => { window.__hidden = true; });
    await page.clock.runFor(5000);
    await settle(page);
    p = await pictures();
    assert.deepEqual(p.map((x) => x.visible), [true, false]);

    await page.evaluate(() => { window.__hidden = false; });
    await page.clock.runFor(5000);
    await page.waitForFunction(() => document.querySelectorAll('img.scene')[1].classList.contains('is-visible'));
    p = await pictures();
    assert.deepEqual(p.map((x) => x.visible), [false, true]);
    assert.notEqual(p[1].src, first);
    assert.equal(p[1].pans, 1);
    const seen = new Set([first, p[1].src]);
    const visible = () => page.$eval('img.scene.is-visible', (i) => i.src);
    for (let i = 0; i < 7; i++) {
      const was = await visible();
      await page.clock.runFor(5000);
      await page.waitForFunction((w) => document.querySelector('img.scene.is-visible').src !== w, was);
      seen.add(new URL(await visible()).pathname);
    }
    assert.equal(seen.size, 8, 'the playlist runs through all eight pictures');

    const still = await openPage(env, { reducedMotion: true });
    await still.clock.runFor(20000);
    const s = await still.$$eval('img.scene', (imgs) => imgs.map((i) => [i.classList.contains('is-visible'), i.getAnimations().length, !!i.getAttribute('src')]));
    assert.deepEqual(s, [[true, 0, true]]);
  });

  test('reduced motion: the surge does nothing, not even to the rift', async () => {
    const page = await pageUntilReady({ reducedMotion: true });
    await riftSettles(page, 1);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
    assert.equal(await page.evaluate(() => document.getElementById('scenes').getAnimations().length), 0);
    // with a target of 1.7 the opening would pass 1 and the lens would widen
    const width = () => page.$eval('canvas.rift', (c) => {
      const d = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] === 255) n++;
      return n;
    });
    const settled = await width();
    await page.clock.runFor(600);
    assert.equal(await width(), settled);
  });

  test('the surge widens the lens beyond its full shape, then eases back', async () => {
    const page = await pageUntilReady();
    await riftSettles(page, 1);
    const width = () => page.$eval('canvas.rift', (c) => {
      const d = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] === 255) n++;
      return n;
    });
    const full = await width();
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
    await page.clock.runFor(900);
    assert.ok((await width()) > full, 'wider during the surge');
    await page.clock.runFor(12000);
    assert.equal(await width(), full);
  });
});

describe('layout', () => {
  for (const [width, height] of [[980, 640], [860, 600]]) {
    test(`nothing scrolls at ${width} × ${height}; the ledge keeps three columns`, async () => {
      const many = Array.from({ length: 14 }, (_, i) => ({
        id: `m${i}`,
        name: i === 3 ? 'Unglaublichlangermodnameohneleerzeichenderumbrechenmuss' : `Mod Nummer ${i + 1}`,
        description: i % 2 ? 'Eine Beschreibung, die etwas länger ist als eine Zeile im Schubfach.' : '',
        enabled: i % 3 === 0,
      }));
      const long = 'pack.toml nicht erreichbar: ' + 'sehr lange Fehlermeldung mit vielen Worten '.repeat(4);
      const page = await openPage(env, { width, height });
      await waitHeld(page, 'prepare');
      await stub(page, 'resolve', 'prepare', { pack: PACK, options: many, offline: false });
      await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
      await page.click('#settings');
      await page.waitForTimeout(500);
      const m = await page.evaluate(() => {
        const r = (s) => document.querySelector(s).getBoundingClientRect();
        const root = document.documentElement;
        const optional = document.querySelector('.optional');
        return {
          scroll: [root.scrollWidth, root.scrollHeight, document.body.scrollWidth, document.body.scrollHeight],
          tops: [r('#play').top, r('.status').top, r('.tools').top].map(Math.round),
          rights: [r('#play').right, r('.status').left, r('.status').right, r('.tools').left],
          ledge: [r('.ledge').bottom, r('.ledge').height],
          drawer: [r('.drawer').top, r('.drawer').bottom, r('.drawer').width, r('.drawer').right],
          optionalScrolls: optional.scrollHeight > optional.clientHeight,
          rowWidth: Math.max(...[...document.querySelectorAll('#options li')].map((li) => li.scrollWidth)),
          listWidth: r('#options').width,
        };
      });
      assert.deepEqual(m.scroll, [width, height, width, height]);
      assert.ok(m.tops[1] - m.tops[0] === 10 && m.tops[2] - m.tops[0] === 8, `tops ${m.tops}`);
      assert.ok(m.rights[0] + 28 <= m.rights[1] + 0.5 && m.rights[2] + 28 <= m.rights[3] + 0.5, `columns ${m.rights}`);
      assert.equal(m.ledge[0], height);
      assert.ok(m.ledge[1] >= 136);
      assert.deepEqual(m.drawer, [0, height - 136, 360, width]);
      assert.ok(m.optionalScrolls, 'the option list scrolls inside the drawer');
      assert.ok(m.rowWidth <= m.listWidth + 0.5, 'a long name breaks instead of widening its row');
      await shoot(page, 'drawer-many');

      await page.keyboard.press('Escape');
      await page.click('#options li:nth-child(1) button:text("Aus")', { force: true }).catch(() => {});
      await page.evaluate((msg) => {
        document.getElementById('status-main').textContent = 'Vorbereitung unterbrochen';
        const d = document.getElementById('status-detail');
        d.textContent = msg;
        d.setAttribute('data-tone', 'error');
      }, long);
      const shown = await page.$eval('#status-detail', (d) => [d.scrollHeight <= d.clientHeight + 1, getComputedStyle(d).color, getComputedStyle(d).fontStyle]);
      assert.deepEqual(shown, [true, 'rgb(240, 138, 93)', 'normal']);
      await page.$eval('#status-detail', (d) => d.setAttribute('data-tone', ''));
      const clamped = await page.$eval('#status-detail', (d) => [d.scrollHeight > d.clientHeight, Math.round(d.clientHeight / parseFloat(getComputedStyle(d).lineHeight))]);
      assert.deepEqual(clamped, [true, 2]);
      const sc = await page.evaluate(() => [document.documentElement.scrollHeight, document.documentElement.scrollWidth]);
      assert.deepEqual(sc, [height, width]);
    });
  }

  test('mark-up: drag regions, texts, attributes and the fonts in use', async () => {
    const page = await openPage(env);
    const m = await page.evaluate(async () => {
      await document.fonts.ready;
      const q = (s) => document.querySelector(s);
      return {
        lang: document.documentElement.lang,
        title: document.title,
        drag: [...document.querySelectorAll('[data-drag-region]')].map((e) => `${e.tagName}.${e.className}=${e.getAttribute('data-drag-region')}`),
        heading: q('h1').textContent,
        credit: q('.credit').textContent,
        drawer: [q('#drawer').className, q('#drawer').getAttribute('aria-label')],
        ram: ['min', 'max', 'step', 'value', 'type'].map((a) => q('#ram').getAttribute(a)),
        settings: [q('#settings').getAttribute('aria-controls'), q('#settings').type],
        liveRegion: q('.status').getAttribute('aria-live'),
        rift: q('canvas.rift').getAttribute('aria-hidden'),
        fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.style} ${f.weight}`).sort(),
        families: ['h1', '#pack-meta', '.status-main', '#status-detail', '#ram-out'].map((s) => getComputedStyle(q(s)).fontFamily.split(',')[0]),
        scripts: [...document.querySelectorAll('script')].map((s) => [s.type, new URL(s.src).pathname, s.getAttribute('crossorigin')]),
        styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((s) => [new URL(s.href).pathname, s.getAttribute('crossorigin')]),
        bg: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.equal(m.lang, 'de');
    assert.equal(m.title, 'Talven');
    assert.deepEqual(m.drag, ['DIV.drag=', 'DIV.=', 'H1.=', 'P.pack-meta=']);
    assert.equal(m.heading, 'Talven III');
    assert.equal(m.credit, 'Aus Staffel 2');
    assert.deepEqual(m.drawer, ['drawer panel', 'Einstellungen']);
    assert.deepEqual(m.ram, ['2', '16', '1', '4', 'range']);
    assert.deepEqual(m.settings, ['drawer', 'button']);
    assert.equal(m.liveRegion, 'polite');
    assert.equal(m.rift, 'true');
    assert.deepEqual(m.fonts, ['Alegreya SC normal 500', 'Alegreya SC normal 700', 'Alegreya italic 400 700', 'Alegreya normal 400 700', 'Jacquard 24 normal 400']);
    assert.deepEqual(m.families, ['"Jacquard 24"', '"Alegreya SC"', '"Alegreya SC"', 'Alegreya', '"Jacquard 24"']);
    assert.deepEqual(m.scripts, [['module', '/assets/index-1i0p8g9k.js', '']]);
    assert.deepEqual(m.styles, [['/assets/index-C0s6GdFj.css', '']]);
    assert.equal(m.bg, 'rgb(22, 20, 26)');
  });

  test('the pictures dim with the rift: half brightness at a failed run, full when ready', async () => {
    const page = await openPage(env);
    await waitHeld(page, 'prepare');
    await stub(page, 'reject', 'prepare', 'kaputt');
    await riftSettles(page, 0.03);
    const filter = await page.$eval('img.scene', (i) => getComputedStyle(i).filter);
    assert.equal(filter, 'brightness(0.515) saturate(0.4665)');
    const unset = await page.evaluate(() => {
      const s = document.querySelector('.stage');
      s.style.removeProperty('--open');
      return getComputedStyle(document.querySelector('img.scene')).filter;
    });
    assert.equal(unset, 'brightness(1) saturate(1)');
  });
});

describe('security policy', () => {
  test('the policy is in force: fetch to a web address is blocked', async () => {
    let hits = 0;
    const other = http.createServer((_, res) => {
      hits++;
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('ok');
    });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    const target = `http://127.0.0.1:${other.address().port}/`;
    try {
      const page = await openPage(env);
      const result = await page.evaluate(async (url) => {
        const violations = (window.__violations = []);
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        let outcome;
        try {
          await fetch(url);
          outcome = 'fetched';
        } catch (e) {
          outcome = e.name;
        }
        let external;
        try {
          await fetch('https://example.org/');
          external = 'fetched';
        } catch (e) {
          external = e.name;
        }
        return { outcome, external };
      }, target);
      await page.waitForFunction(() => window.__violations.length >= 2);
      result.violations = await page.evaluate(() => window.__violations);
      assert.equal(result.outcome, 'TypeError');
      assert.equal(result.external, 'TypeError');
      assert.ok(result.violations.includes('connect-src'));
      assert.equal(hits, 0, 'the request never left the page');
      // the page's own assets load under the policy
      assert.deepEqual(page.errors, []);
      assert.equal(await page.$eval('img.scene', (i) => i.complete && i.naturalWidth > 0 || i.decode().then(() => true)), true);
    } finally {
      await new Promise((r) => other.close(r));
    }
  });
});

// Pictures of every state worth seeing, at the window's first and smallest
// size, kept under artifacts/page/ for a person to look at.
describe('screenshots', () => {
  for (const [width, height] of [[980, 640], [860, 600]]) {
    test(`states at ${width} × ${height}`, async () => {
      const size = { width, height };
      const loading = await openPage(env, { ...size, replies: { get_settings: { err: 'settings.json: Zugriff verweigert' } } });
      await loading.waitForFunction(() => document.getElementById('status-main').textContent === 'Start fehlgeschlagen');
      await loading.clock.runFor(3000);
      await shoot(loading, 'start-failed');

      const page = await openPage(env, { ...size, replies: { check_update: { ok: '0.2.0' } } });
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
      await page.waitForTimeout(500);
      await shoot(page, 'drawer-open');
      await page.keyboard.press('Escape');
      await page.waitForTimeout(500);
      await page.click('#play');
      await page.clock.runFor(12000);
      await shoot(page, 'handed-over');

      const offline = await openPage(env, { ...size, replies: { server_status: { ok: { online: false, players: 0, max: 0 } } } });
      await waitHeld(offline, 'prepare');
      await stub(offline, 'resolve', 'prepare', { pack: PACK, options: [], offline: true });
      await offline.clock.runFor(6000);
      await offline.click('#settings');
      await offline.waitForTimeout(500);
      await shoot(offline, 'offline-drawer');
    });
  }
});
