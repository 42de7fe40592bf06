// Layout, mark-up and the security policy, in a real browser (Debian's
// chromium).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import sharp from 'sharp';
import {
  browserSuite,
  openPage,
  stub,
  waitHeld,
  PACK,
  READY,
  riftSettles,
  drawerSettled,
  shoot,
  pageUntilReady,
} from './harness.mjs';

const env = browserSuite();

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
      await drawerSettled(page);
      const m = await page.evaluate(() => {
        const r = (s) => document.querySelector(s).getBoundingClientRect();
        const root = document.documentElement;
        const optional = document.getElementById('options');
        return {
          scroll: [root.scrollWidth, root.scrollHeight, document.body.scrollWidth, document.body.scrollHeight],
          // the ledge's padding and its top edge: the status 10 px and the tools 8 px below the
          // content's top, the slab 24 px above the bottom
          tops: [r('.status').top - r('.ledge').top, r('.tools').top - r('.ledge').top, r('.ledge').bottom - r('#play').bottom].map(Math.round),
          rights: [r('#play').right, r('.status').left, r('#status-main').right, r('.tools').left],
          ledge: [r('.ledge').bottom, r('.ledge').height, r('.ledge').top],
          drawer: [r('.drawer').top, r('.drawer').bottom, r('.drawer').width, r('.drawer').right],
          optionalScrolls: optional.scrollHeight > optional.clientHeight,
          rowWidth: Math.max(...[...document.querySelectorAll('#options li')].map((li) => li.scrollWidth)),
          listWidth: r('#options').width,
        };
      });
      assert.deepEqual(m.scroll, [width, height, width, height]);
      assert.deepEqual(m.tops, [4 + 30 + 10, 4 + 30 + 8, 24]);
      assert.ok(m.rights[0] + 28 <= m.rights[1] + 0.5 && m.rights[2] + 28 <= m.rights[3] + 0.5, `columns ${m.rights}`);
      assert.equal(m.ledge[0], height);
      assert.ok(m.ledge[1] >= 136);
      // the drawer ends 136 px up, or where the ledge's content begins on a ledge grown taller
      assert.deepEqual(m.drawer, [0, Math.min(height - 136, m.ledge[2] + 34), 360, width]);
      assert.ok(m.optionalScrolls, 'the option list scrolls inside the drawer');
      assert.ok(m.rowWidth <= m.listWidth + 0.5, 'a long name breaks instead of widening its row');

      await page.keyboard.press('Escape');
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

  // A long error makes the ledge taller than its 136 px; the open drawer
  // must still end on the ledge's top edge, not over its button and message.
  for (const [width, height] of [[980, 640], [860, 600]]) {
    test(`a long error at ${width} × ${height}: the drawer ends where the taller ledge's content begins`, async () => {
      const long = 'pack.toml nicht erreichbar: ' + 'sehr lange Fehlermeldung mit vielen Worten '.repeat(4);
      const page = await openPage(env, { width, height });
      await waitHeld(page, 'prepare');
      await stub(page, 'reject', 'prepare', long);
      await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Erneut versuchen');
      await page.click('#settings');
      await drawerSettled(page);
      const m = await page.evaluate(() => {
        const r = (s) => document.querySelector(s).getBoundingClientRect();
        const hit = (s) => {
          const b = r(s);
          const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
          return document.querySelector(s).contains(at);
        };
        // every line of the message, up to its right end, is on top
        const detail = document.getElementById('status-detail');
        const text = document.createRange();
        text.selectNodeContents(detail);
        const lines = [...text.getClientRects()];
        return {
          ledge: [r('.ledge').top, r('.ledge').bottom, r('.ledge').height],
          drawer: [r('.drawer').top, r('.drawer').bottom, r('.drawer').right],
          hits: { settings: hit('#settings'), play: hit('#play') },
          lines: lines.length,
          shown: lines.every((l) => detail.contains(document.elementFromPoint(l.right - 2, l.top + l.height / 2))),
          scroll: [document.documentElement.scrollHeight, document.documentElement.scrollWidth],
        };
      });
      assert.ok(m.ledge[2] > 136, `the message grows the ledge (${m.ledge})`);
      assert.equal(m.ledge[1], height);
      assert.deepEqual(m.drawer, [0, m.ledge[0] + 34, width]);
      assert.deepEqual(m.hits, { settings: true, play: true });
      assert.ok(m.lines > 2 && m.shown, `no line of the message under the drawer (${m.lines} lines)`);
      assert.deepEqual(m.scroll, [height, width]);
      // the ledge's button still works below the open drawer
      await page.click('#settings');
      assert.equal(await page.$eval('#drawer', (d) => d.hasAttribute('data-open')), false);
    });
  }

  // A message naming a long address, as a download failure brings it (about 420 characters),
  // and one far longer than any window holds.
  const address = 'https://pakete.talven.example/modpack/3.2.0/mods/' + 'sehr-langer-pfad-ohne-leerzeichen-'.repeat(4) + 'x.jar';
  const messages = {
    // about 420 characters
    long: `Download fehlgeschlagen: ${address} antwortete mit 503 (Dienst nicht verfügbar). ` +
      'Die Verbindung wurde nach drei Versuchen aufgegeben; prüfe die Internetverbindung. Systemmeldung: Verbindung zurückgesetzt, Fehlercode ECONNRESET (104).',
    endless: 'Systemmeldung: ' + 'eine Zeile nach der anderen, die nicht enden will; '.repeat(60) + 'ENDE',
  };
  for (const [name, message] of Object.entries(messages)) {
    test(`the ${name} error at 860 × 600 covers nothing above the ledge and can be read to its end`, async () => {
      const page = await openPage(env, { width: 860, height: 600, replies: { check_update: { ok: '3.3.0' } } });
      await waitHeld(page, 'prepare');
      await page.waitForFunction(() => !document.getElementById('update').hidden);
      await stub(page, 'reject', 'prepare', message);
      await page.waitForFunction(() => document.getElementById('play-label').textContent === 'Erneut versuchen');
      const m = await page.evaluate(async () => {
        await document.fonts.ready;
        const r = (s) => document.querySelector(s).getBoundingClientRect();
        const detail = document.getElementById('status-detail');
        return {
          ledgeTop: r('.ledge').top,
          above: Object.fromEntries(['h1', '#pack-meta', '#server', '#update', '.credit'].map((s) => [s, r(s).bottom])),
          scrolls: detail.scrollHeight > detail.clientHeight + 1,
          detailWidth: r('#status-detail').width,
          ledgeWidth: r('.ledge').width,
          scroll: [document.documentElement.scrollHeight, document.documentElement.scrollWidth],
        };
      });
      for (const [what, bottom] of Object.entries(m.above)) {
        assert.ok(bottom <= m.ledgeTop, `${what} ends at ${bottom}, the ledge begins at ${m.ledgeTop}`);
      }
      assert.deepEqual(m.scroll, [600, 860]);
      // the message takes the width beside the slab, under the settings button too
      assert.ok(m.detailWidth > m.ledgeWidth - 72 - 340 - 28 - 1, `detail ${m.detailWidth} wide`);
      await shoot(page, `error-${name}`);
      assert.equal(m.scrolls, name === 'endless', 'only a message past the bound scrolls');
      // the wheel over the message reaches its last line
      const box = await page.locator('#status-detail').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 400);
      await page.waitForFunction(() => {
        const d = document.getElementById('status-detail');
        return d.scrollTop + d.clientHeight >= d.scrollHeight - 1;
      });
      const last = await page.evaluate(() => {
        const d = document.getElementById('status-detail');
        const range = document.createRange();
        range.selectNodeContents(d);
        const line = [...range.getClientRects()].at(-1);
        return d.contains(document.elementFromPoint(line.right - 2, line.top + line.height / 2));
      });
      assert.ok(last, 'the message\'s last line is in view');
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
    });
  }

  test('the play slab stands still at 860 × 600 through every state', async () => {
    const page = await openPage(env, { width: 860, height: 600, replies: { play: null } });
    const top = () => page.$eval('#play', (b) => b.getBoundingClientRect().top);
    const seen = { loading: await top() };
    await waitHeld(page, 'prepare');
    await stub(page, 'emit', 'status', 'Installiere NeoForge');
    seen.status = await top();
    await stub(page, 'emit', 'progress', { done: 3, total: 12, current: 'mods/ein-recht-langer-dateiname-fuer-eine-mod-1.21.1.jar' });
    seen.progress = await top();
    await stub(page, 'resolve', 'prepare', READY);
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Alles bereit');
    seen.ready = await top();
    await page.click('#play');
    await waitHeld(page, 'play');
    await stub(page, 'resolve', 'play', null);
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
    seen.handedOver = await top();
    await page.evaluate(() => {
      document.getElementById('status-main').textContent = 'Vorbereitung unterbrochen';
      const d = document.getElementById('status-detail');
      d.textContent = 'pack.toml nicht erreichbar';
      d.setAttribute('data-tone', 'error');
    });
    seen.failed = await top();
    // 600 − 24 below − 78 high
    assert.deepEqual(seen, Object.fromEntries(Object.keys(seen).map((k) => [k, 498])));
  });

  // Sizes, spacing and colours that the layout checks above do not pin down, read the same way:
  // each element's computed style.
  test('the styles of the ledge, the chips, the header, the slab, the drawer and its rows', async () => {
    const page = await pageUntilReady(env, { replies: { check_update: { ok: '3.3.0' } } });
    await page.waitForFunction(() => !document.getElementById('update').hidden);
    const table = {
      '.ledge': { padding: '30px 36px 24px', borderTop: '4px solid rgb(22, 20, 26)', columnGap: '28px', minHeight: '136px' },
      '.top': { padding: '44px 36px 0px', gap: '24px' },
      h1: { fontSize: '96px', lineHeight: '78.72px' },
      '#pack-meta': { fontSize: '16.8px', marginTop: '16px', fontWeight: '500' },
      '#server': { fontSize: '16px', padding: '9px 13px', gap: '10px', backgroundColor: 'rgba(22, 20, 26, 0.85)', whiteSpace: 'nowrap' },
      '#server .dot': { width: '12px', height: '12px', boxShadow: 'rgba(0, 0, 0, 0.35) -3px -3px 0px 0px inset' },
      // solid, so that the rift's shimmer behind it cannot show through the text
      '#update': { fontSize: '16px', padding: '5px 5px 5px 13px', color: 'rgb(179, 167, 138)', backgroundColor: 'rgb(22, 20, 26)' },
      '#update-version': { color: 'rgb(233, 221, 191)' },
      '.top-side': { rowGap: '10px' },
      '.credit': { fontSize: '16.8px', fontStyle: 'italic', right: '36px', bottom: '14px' },
      '#play': { width: '340px', height: '78px', fontSize: '25.6px', fontWeight: '700', letterSpacing: '0.768px' },
      '.status-main': { fontSize: '19.2px', lineHeight: '24px', fontWeight: '700' },
      '#status-detail': { marginTop: '4px', fontStyle: 'italic', color: 'rgb(179, 167, 138)' },
      '.drawer': { padding: '40px 28px 28px', rowGap: '22px', width: '360px' },
      '.drawer-head h2': { fontSize: '41.6px' },
      '#ram-out': { fontSize: '35.2px' },
      '.optional h3': { fontSize: '20.8px', marginBottom: '6px', color: 'rgb(134, 184, 126)' },
      '#options': { rowGap: '16px', marginTop: '12px', paddingBottom: '24px' },
      '#options li': { columnGap: '12px', rowGap: '4px' },
      '.segmented': { padding: '4px', gap: '4px', backgroundColor: 'rgb(22, 20, 26)' },
      '.segmented button': { fontSize: '14.72px', padding: '7px 10px' },
      '.segmented button[aria-pressed="true"]': { backgroundColor: 'rgb(58, 54, 65)', color: 'rgb(233, 221, 191)' },
      '.segmented button[aria-pressed="false"]': { backgroundColor: 'rgba(0, 0, 0, 0)', color: 'rgb(179, 167, 138)' },
      '.field .hint': { fontSize: '16.8px', fontStyle: 'italic', color: 'rgb(179, 167, 138)' },
      '#options li p': { fontSize: '15.2px', fontStyle: 'italic' },
      '.drawer-foot': { fontSize: '14.72px', columnGap: '12px' },
      '#settings': { padding: '14px 22px 13px', fontSize: '16.8px' },
      '#drawer-close': { padding: '10px 14px 9px', color: 'rgb(179, 167, 138)', boxShadow: 'rgba(233, 221, 191, 0.22) 0px 0px 0px 2px inset' },
    };
    const seen = await page.evaluate((t) => {
      const out = {};
      for (const [selector, props] of Object.entries(t)) {
        const cs = getComputedStyle(document.querySelector(selector));
        out[selector] = Object.fromEntries(Object.keys(props).map((k) => [k, cs[k]]));
      }
      return out;
    }, table);
    assert.deepEqual(seen, table);
  });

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

  test('play slab: fill and label colours per state; --p fills its share from the left', async () => {
    // the fill is the first stop of the slab's gradient
    const look = (page) =>
      page.$eval('#play', (b) => {
        const cs = getComputedStyle(b);
        return [/linear-gradient\(to right, (rgb\([^)]*\))/.exec(cs.backgroundImage)?.[1], cs.color, cs.cursor];
      });
    const hovered = async (page) => {
      await page.hover('#play');
      const seen = await look(page);
      await page.mouse.move(0, 0);
      return seen;
    };
    // mean red and green of each column along a band above the label
    const columns = async (page) => {
      const png = await page.locator('#play').screenshot();
      const { data, info } = await sharp(png).raw().toBuffer({ resolveWithObject: true });
      return Array.from({ length: info.width }, (_, x) => {
        let r = 0;
        let g = 0;
        for (let y = 10; y < 20; y++) {
          const i = (y * info.width + x) * info.channels;
          r += data[i];
          g += data[i + 1];
        }
        return [r / 10, g / 10];
      });
    };

    const page = await openPage(env);
    await waitHeld(page, 'prepare');
    assert.deepEqual(await look(page), ['rgb(31, 66, 38)', 'rgb(233, 221, 191)', 'progress'], 'preparing');
    await stub(page, 'resolve', 'prepare', READY);
    await page.waitForFunction(() => !document.getElementById('play').disabled);
    assert.deepEqual(await look(page), ['rgb(31, 66, 38)', 'rgb(255, 243, 214)', 'pointer'], 'ready');
    assert.deepEqual(await hovered(page), ['rgb(42, 85, 50)', 'rgb(233, 221, 191)', 'pointer'], 'ready, hovered');
    // half filled: the green fill ends at the middle column, 170 of 340
    await page.$eval('#play', (b) => b.style.setProperty('--p', '0.5'));
    const half = await columns(page);
    assert.equal(half.length, 340);
    const green = half.map(([r, g]) => g > r + 8);
    assert.equal(green.indexOf(false, 8), 170, `fill ends at ${green.indexOf(false, 8)}`);
    assert.ok(green.slice(8, 170).every(Boolean) && !green.slice(170, 332).some(Boolean));

    const failed = await openPage(env, { replies: { prepare: { err: 'kaputt' } } });
    await failed.waitForFunction(() => document.getElementById('play').dataset.mode === 'retry');
    assert.deepEqual(await look(failed), ['rgb(122, 46, 22)', 'rgb(255, 226, 211)', 'pointer'], 'retry');
    assert.deepEqual(await hovered(failed), ['rgb(147, 57, 28)', 'rgb(255, 226, 211)', 'pointer'], 'retry, hovered');
    const red = await columns(failed);
    assert.ok(red.slice(8, 332).every(([r, g]) => r > g + 20), 'the retry fill is ember red across the slab');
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
