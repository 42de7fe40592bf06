// The start sequence, the server chip and the update notice, in a real
// browser (Debian's chromium) talking to a scripted stand-in for the shell's
// bridge.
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
  READY,
  riftSettles,
  pageUntilReady,
} from './harness.mjs';

const env = browserSuite();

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
      await page.clock.fastForward(31000);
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

  test('settings outside the slider range: the value shows as received, the slider stays in range, an option choice saves it unchanged', async () => {
    const page = await openPage(env, { replies: { get_settings: { ok: { ram_gb: 24, optional: {} } } } });
    await waitHeld(page, 'prepare');
    assert.equal(await page.textContent('#ram-out'), '24 GB');
    assert.equal(await page.inputValue('#ram'), '16');
    await stub(page, 'resolve', 'prepare', READY);
    await page.click('#settings');
    await page.click('#options li:nth-child(2) button:text("An")');
    await waitCalls(page, 'save_settings', 1);
    assert.deepEqual((await stub(page, 'last', 'save_settings')).args, { settings: { ram_gb: 24, optional: { minimap: true } } });
  });
});

describe('server chip and update notice', () => {
  test('server chip: online, offline, refreshed every 30 s, a rejection changes nothing', async () => {
    const page = await openPage(env, { replies: { server_status: null } });
    const dot = () => page.$eval('#server .dot', (d) => getComputedStyle(d).backgroundColor);
    await waitHeld(page, 'server_status');
    assert.equal(await dot(), 'rgb(58, 54, 65)', 'neutral until the first reply');
    await stub(page, 'resolve', 'server_status', { online: true, players: 0, max: 20 });
    await stub(page, 'set', 'server_status', { ok: { online: true, players: 0, max: 20 } });
    await page.waitForFunction(() => document.getElementById('server').classList.contains('online'));
    assert.equal(await page.textContent('#server-text'), 'Online · 0 / 20');
    assert.equal(await dot(), 'rgb(134, 184, 126)');
    assert.equal(await page.getAttribute('#server', 'class'), 'server online');
    assert.equal(await page.getAttribute('#server', 'role'), 'status');

    await stub(page, 'set', 'server_status', { ok: { online: false, players: 0, max: 0 } });
    await page.clock.fastForward(29000);
    assert.equal(await stub(page, 'count', 'server_status'), 1);
    await page.clock.fastForward(1000);
    await page.waitForFunction(() => document.getElementById('server').classList.contains('offline'));
    assert.equal(await page.getAttribute('#server', 'class'), 'server offline');
    assert.equal(await page.textContent('#server-text'), 'Server offline');
    assert.equal(await dot(), 'rgb(210, 85, 43)');

    await stub(page, 'set', 'server_status', { err: 'Zeitüberschreitung' });
    await page.clock.fastForward(30000);
    await settle(page);
    assert.equal(await stub(page, 'count', 'server_status'), 3);
    assert.equal(await page.textContent('#server-text'), 'Server offline');
    assert.deepEqual(page.errors, []);
  });

  test('update notice: shown for a version, ignored for null, an empty text and a refused check, install guarded by busy, tried again after a failure', async () => {
    for (const reply of [{ ok: null }, { ok: '' }, { err: 'Update-Server nicht erreichbar' }]) {
      const quiet = await openPage(env, { replies: { check_update: reply } });
      await waitHeld(quiet, 'prepare');
      await waitCalls(quiet, 'check_update', 1);
      await settle(quiet);
      assert.equal(await quiet.isHidden('#update'), true, `reply ${JSON.stringify(reply)}`);
      assert.equal(await quiet.textContent('#update-version'), '');
      assert.equal((await snapshot(quiet)).main, 'Verbinde mit Talven');
      // the run goes on as if nothing had been asked
      await stub(quiet, 'resolve', 'prepare', READY);
      await quiet.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
      assert.deepEqual(quiet.errors, []);
    }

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
    // after a failed install "Neu starten" tries again
    await page.click('#update-btn');
    await waitCalls(page, 'install_update', 2);
  });

  test('a second "Neu starten" while the install is pending is ignored', async () => {
    const page = await pageUntilReady(env, { replies: { check_update: { ok: '0.2.0' } } });
    await page.waitForSelector('#update:not([hidden])');
    await page.click('#update-btn');
    await page.click('#update-btn');
    await settle(page);
    assert.equal(await stub(page, 'count', 'install_update'), 1);
  });
});
