// The page's pictures and drawn surfaces: the generator, the textures, the
// sprites and the picture crossfade, in a real browser (Debian's chromium).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite,
  openPage,
  settle,
} from './harness.mjs';

const env = browserSuite();

describe('pictures, textures and sprites', () => {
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

  test('crossfade every 5 s with a pan; no tick while hidden; none under reduced motion', async () => {
    const page = await openPage(env, { hidden: true });
    const pictures = () =>
      page.$$eval('img.scene', (imgs) => imgs.map((i) => ({ src: i.getAttribute('src'), visible: i.classList.contains('is-visible'), pans: i.getAnimations().filter((a) => !(a instanceof CSSTransition)).length })));
    let p = await pictures();
    assert.equal(p.length, 2);
    assert.deepEqual(p.map((x) => x.visible), [true, false]);
    assert.equal(p[1].src, p[0].src, 'the clone carries the attributes');
    assert.equal(p[0].pans, 1);
    const first = p[0].src;
    assert.match(first, /^\/assets\/[a-z-]+-[\w-]{8}\.webp$/);

    await page.evaluate(() => { window.__hidden = true; });
    await page.clock.fastForward(5000);
    await settle(page);
    p = await pictures();
    assert.deepEqual(p.map((x) => x.visible), [true, false]);

    await page.evaluate(() => { window.__hidden = false; });
    await page.clock.fastForward(5000);
    await page.waitForFunction(() => document.querySelectorAll('img.scene')[1].classList.contains('is-visible'));
    p = await pictures();
    assert.deepEqual(p.map((x) => x.visible), [false, true]);
    assert.notEqual(p[1].src, first);
    assert.equal(p[1].pans, 1);
    // the fade follows the page's clock (its rift frames): half way it is under way, and once
    // faded out, the picture before lets go of its pixels
    await page.clock.runFor(700);
    const half = await page.$$eval('img.scene', (imgs) => imgs.map((i) => Number(getComputedStyle(i).opacity)));
    assert.ok(half.every((o) => o > 0.2 && o < 0.8), `opacity half way: ${half}`);
    await page.clock.runFor(800);
    await page.waitForFunction(() => !document.querySelectorAll('img.scene')[0].hasAttribute('src'));
    assert.deepEqual((await pictures())[0], { src: null, visible: false, pans: 0 });
    const seen = new Set([first, p[1].src]);
    const visible = () => page.$eval('img.scene.is-visible', (i) => i.src);
    for (let i = 0; i < 7; i++) {
      const was = await visible();
      await page.clock.fastForward(5000);
      await page.waitForFunction((w) => document.querySelector('img.scene.is-visible').src !== w, was);
      seen.add(new URL(await visible()).pathname);
    }
    assert.equal(seen.size, 8, 'the playlist runs through all eight pictures');

    const still = await openPage(env, { reducedMotion: true });
    await still.clock.fastForward(20000);
    const s = await still.$$eval('img.scene', (imgs) => imgs.map((i) => [i.classList.contains('is-visible'), i.getAnimations().length, !!i.getAttribute('src')]));
    assert.deepEqual(s, [[true, 0, true]]);
  });

});
