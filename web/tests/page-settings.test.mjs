// The settings drawer: option choices, the memory slider, the folder button,
// opening and closing, in a real browser (Debian's chromium) talking to a
// scripted stand-in for the shell's bridge.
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
  OPTIONS,
  READY,
  pageUntilReady,
  pressed,
  drawerSettled,
  shoot,
} from './harness.mjs';

const env = browserSuite();

// Which controls are disabled: busy touches the option rows and "Neu starten" only.
const controls = (page) =>
  page.evaluate(() => ({
    options: [...document.querySelectorAll('#options button')].map((b) => b.disabled),
    ...Object.fromEntries(['play', 'update-btn', 'settings', 'drawer-close', 'open-dir', 'ram'].map((id) => [id, document.getElementById(id).disabled])),
  }));
const usable = { play: false, settings: false, 'drawer-close': false, 'open-dir': false, ram: false };

describe('options and settings', () => {
  test('a saved choice re-runs, keeping the other stored choices; choices during the save and the run are ignored', async () => {
    // stored: a choice for the other option, and one for an option this pack no longer has
    const stored = { ram_gb: 4, optional: { minimap: true, retired: false } };
    const page = await pageUntilReady(env, { replies: { save_settings: null, get_settings: { ok: stored } } });
    assert.deepEqual(await controls(page), { options: [false, false, false, false], 'update-btn': false, ...usable });
    await page.click('#settings');
    await page.click('#options li:nth-child(1) button:text("Aus")');
    await waitHeld(page, 'save_settings');
    assert.deepEqual((await stub(page, 'last', 'save_settings')).args, {
      settings: { ram_gb: 4, optional: { minimap: true, retired: false, shaders: false } },
    });
    // The pending save counts as busy: the rows and "Neu starten" are disabled,
    // nothing else, and a second choice, even one forced through, is ignored.
    assert.deepEqual(await controls(page), { options: [true, true, true, true], 'update-btn': true, ...usable });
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
    assert.deepEqual(await controls(page), { options: [true, true, true, true], 'update-btn': true, ...usable, play: true });
    await page.$eval('#options li:nth-child(2) button', (b) => {
      b.disabled = false;
      b.click();
    });
    await settle(page);
    assert.equal(await stub(page, 'count', 'save_settings'), 1, 'ignored while the run is under way');

    await stub(page, 'resolve', 'prepare', { ...READY, options: [{ ...OPTIONS[0], enabled: false }, OPTIONS[1]] });
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
    assert.deepEqual(await pressed(page), [['false', 'true'], ['false', 'true']]);
    assert.deepEqual(await controls(page), { options: [false, false, false, false], 'update-btn': false, ...usable });
  });

  test('the retry slab waits for a pending option save: one run only', async () => {
    const page = await pageUntilReady(env, { replies: { save_settings: null } });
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
    const page = await pageUntilReady(env);
    await page.click('#settings');
    await page.click('#options li:nth-child(1) button:text("An")');
    await waitCalls(page, 'prepare', 2);
    assert.deepEqual((await stub(page, 'last', 'save_settings')).args.settings.optional, { shaders: true });
  });

  test('a failed save keeps the old aria-pressed, starts no run, and the choice rides on the next save', async () => {
    const page = await pageUntilReady(env, { replies: { save_settings: { err: 'Zugriff verweigert' } } });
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
    const page = await pageUntilReady(env, { replies: { get_settings: { ok: { ram_gb: 4, optional: { shaders: true } } } } });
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
    const page = await pageUntilReady(env, { replies: { open_game_dir: { err: 'xdg-open fehlt' } } });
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
    const page = await pageUntilReady(env);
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
    // closed: nothing in it takes focus, from the keyboard or otherwise, and
    // where it lies when open, the pointer meets the page below
    await page.evaluate(() => document.getElementById('ram').focus());
    assert.notEqual((await state()).focus, 'ram');
    const tabbed = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      tabbed.push(await page.evaluate(() => document.activeElement.id || document.activeElement.tagName));
    }
    assert.ok(tabbed.includes('settings') && tabbed.includes('play'), `Tab goes round the page: ${tabbed}`);
    assert.ok(!tabbed.some((id) => ['ram', 'drawer-close', 'open-dir'].includes(id)), `Tab reaches into the closed drawer: ${tabbed}`);
    // where the controls sit in the open drawer (layout offsets ignore the slide's transform)
    const spots = await page.evaluate(() => {
      const d = document.getElementById('drawer');
      return ['ram', 'drawer-close', 'open-dir'].map((id) => {
        const e = document.getElementById(id);
        const [x, y] = [d.offsetLeft + e.offsetLeft + e.offsetWidth / 2, d.offsetTop + e.offsetTop + e.offsetHeight / 2];
        return [x, y, d.contains(document.elementFromPoint(x, y))];
      });
    });
    assert.deepEqual(spots.map((p) => p[2]), [false, false, false]);
    await page.mouse.click(spots[2][0], spots[2][1]);
    await settle(page);
    assert.equal(await stub(page, 'count', 'open_game_dir'), 0);
    await page.evaluate(() => document.activeElement.blur());

    await page.keyboard.press('Escape');
    assert.deepEqual(await state(), { open: false, inert: true, expanded: 'false', focus: null, credit: 'visible' }, 'Escape while closed does nothing');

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

  // More optional mods than the drawer holds at the window's minimum size.
  test('14 optional mods at 860 × 600: the list shows it goes on, every mod is reached, the heading stays whole', async () => {
    const many = Array.from({ length: 14 }, (_, i) => ({
      id: `m${i}`,
      name: `Mod Nummer ${i + 1}`,
      description: i % 2 ? 'Eine Beschreibung, die etwas länger ist als eine Zeile im Schubfach.' : '',
      enabled: i % 3 === 0,
    }));
    const page = await pageUntilReady(env, { width: 860, height: 600, replies: { prepare: null } }, { pack: READY.pack, options: many, offline: false });
    await page.click('#settings');
    await drawerSettled(page);
    const look = () =>
      page.evaluate(() => {
        const list = document.getElementById('options');
        const r = (e) => e.getBoundingClientRect();
        const box = r(list);
        // the controls wholly above the fade at the list's foot, and a row that the list's
        // foot cuts off
        const controls = [...list.querySelectorAll('.segmented')].map(r);
        return {
          heading: [r(document.querySelector('.optional h3')).top, r(document.querySelector('.optional h3')).height],
          width: list.clientWidth,
          bar: list.offsetWidth - list.clientWidth,
          overflows: list.scrollHeight > list.clientHeight,
          whole: controls.filter((b) => b.top >= box.top && b.bottom <= box.bottom - 32).length,
          cut: [...list.children].map(r).some((b) => b.top < box.bottom && b.bottom > box.bottom),
          atEnd: list.scrollTop + list.clientHeight >= list.scrollHeight - 1,
        };
      });
    const first = await look();
    await shoot(page, 'drawer-many');
    // a scroll bar and a row cut at the list's foot show that more follow
    assert.ok(first.overflows && first.bar > 0 && first.whole >= 1 && first.cut, JSON.stringify(first));

    // the keyboard reaches every mod's buttons, each coming to rest clear of the fade
    const seen = [];
    await page.focus('#ram');
    for (let i = 0; i < 40 && seen.length < 28; i++) {
      await page.keyboard.press('Tab');
      const at = await page.evaluate(() => {
        const b = document.activeElement;
        const row = b.closest('#options li');
        if (!row) return null;
        const list = document.getElementById('options');
        const [box, own] = [list.getBoundingClientRect(), b.getBoundingClientRect()];
        return [[...list.children].indexOf(row), b.textContent, own.top >= box.top && own.bottom <= box.bottom - 32];
      });
      if (at) seen.push(at);
    }
    assert.equal(seen.length, 28);
    assert.deepEqual(seen.filter(([, , clear]) => !clear), [], 'a focused button under the fade or out of view');
    assert.deepEqual(await look().then((l) => l.heading), first.heading, 'the heading stays whole while the list scrolls');

    // the wheel over the list goes back to the top and on to the end; the last mod is there
    // to be clicked with the mouse
    const box = await page.locator('#options').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 20);
    for (let i = 0; i < 20; i++) await page.mouse.wheel(0, -300);
    await page.waitForFunction(() => document.getElementById('options').scrollTop === 0);
    for (let i = 0; i < 30; i++) await page.mouse.wheel(0, 300);
    await page.waitForFunction(() => {
      const list = document.getElementById('options');
      return list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
    });
    const after = await look();
    assert.deepEqual(after.heading, first.heading);
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
    const last = await page.$eval('#options li:last-child .segmented button:last-child', (b) => {
      const r = b.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    });
    await page.mouse.click(last[0], last[1]);
    await waitCalls(page, 'save_settings', 1);
    assert.equal((await stub(page, 'last', 'save_settings')).args.settings.optional.m13, false);

    // the switch runs a new preparation: the list keeps its width and its place all the while
    // (no scroll bar comes and goes), through the run and after its reply
    await waitHeld(page, 'prepare');
    const during = await look();
    await stub(page, 'resolve', 'prepare', { pack: READY.pack, options: many, offline: false });
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
    const done = await look();
    assert.deepEqual([during.width, during.bar, during.overflows, during.atEnd], [first.width, first.bar, true, true]);
    assert.deepEqual([done.width, done.bar, done.overflows, done.atEnd], [first.width, first.bar, true, true]);
  });
});
