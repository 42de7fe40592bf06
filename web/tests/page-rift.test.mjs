// The rift on its canvas: its shape, its frames, its particles and the
// surge, in a real browser (Debian's chromium) on a fake clock.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite,
  openPage,
  riftSettles,
  pageUntilReady,
} from './harness.mjs';

const env = browserSuite();

// Watches the rift's frames: each frame starts by clearing the canvas, so the
// hook notes its fake time, and reads the frame before it just before that
// one is cleared. The lens's size is, per row, the longest run of opaque
// cells, summed over the rows; it grows and shrinks with the opening.
const watchRift = (page) =>
  page.evaluate(() => {
    const canvas = document.querySelector('canvas.rift');
    const ctx = canvas.getContext('2d');
    const clear = ctx.clearRect;
    const lens = () => {
      const d = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let y = 0; y < canvas.height; y++) {
        let run = 0;
        let best = 0;
        for (let x = 0; x < canvas.width; x++) {
          run = d[(y * canvas.width + x) * 4 + 3] === 255 ? run + 1 : 0;
          best = Math.max(best, run);
        }
        sum += best;
      }
      return sum;
    };
    window.__rift = { starts: [], drawn: [] };
    ctx.clearRect = function (...args) {
      const { starts, drawn } = window.__rift;
      if (starts.length) drawn.push({ t: starts.at(-1), lens: lens() });
      starts.push(performance.now());
      return clear.apply(this, args);
    };
  });

describe('rift', () => {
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

  test('a stylesheet that arrives late: the lens is shaped for the laid-out canvas', async () => {
    // The page's script may run before its stylesheet applies (the built page names the module
    // script first), while the canvas still has its default 300 × 150 box: here the stylesheet
    // is taken out of the page and added only once the script has drawn.
    let sheet = null;
    const page = await openPage(env, {
      onPage: (p) =>
        p.route(/\/$/, async (route) => {
          const response = await route.fetch();
          const html = await response.text();
          sheet = html.match(/<link rel="stylesheet"[^>]*href="([^"]+)"[^>]*>/);
          await route.fulfill({ response, body: html.replace(sheet[0], '') });
        }),
    });
    await page.clock.runFor(200);
    assert.equal(await page.$eval('canvas.rift', (c) => getComputedStyle(c).position), 'static');
    await page.addStyleTag({ url: sheet[1] });
    await page.waitForFunction(() => document.querySelector('canvas.rift').width === 164);
    await page.clock.runFor(500);
    const got = await page.$eval('canvas.rift', (c) => {
      // Each row's lens: the opaque cells' middle, and how many there are.
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const rows = [];
      for (let y = 0; y < c.height; y++) {
        const xs = [];
        for (let x = 0; x < c.width; x++) if (d[(y * c.width + x) * 4 + 3] === 255) xs.push(x);
        if (xs.length) rows.push({ mid: (xs[0] + xs.at(-1)) / 2, n: xs.length });
      }
      return { size: [c.width, c.height], rows };
    });
    assert.deepEqual(got.size, [164, 84]);
    assert.equal(got.rows.length, 84, 'every row has its lens');
    // centre floor(164 × 0.72) = 118, wandering at most 8 cells
    assert.ok(got.rows.every((r) => Math.abs(r.mid - 118) <= 8.5), JSON.stringify(got.rows.map((r) => r.mid)));
  });

  test('one rift frame per 83 ms timer and the display frame after it', async () => {
    const page = await openPage(env);
    await page.clock.runFor(500);
    await watchRift(page);
    await page.clock.runFor(4800);
    const { starts } = await page.evaluate(() => window.__rift);
    // 83 ms, then the next of the 16 ms display frames: 96 ms a frame here
    const gaps = starts.slice(1).map((t, i) => t - starts[i]);
    assert.ok(gaps.every((g) => g >= 83 && g < 83 + 17), `gaps ${gaps}`);
    assert.ok(starts.length >= 49 && starts.length <= 51, `${starts.length} frames in 4.8 s`);
  });

  test('a resize redraws the lens at the new size', async () => {
    const page = await openPage(env);
    await page.clock.runFor(20);
    const before = await page.$eval('canvas.rift', (c) => [c.width, c.height]);
    await page.setViewportSize({ width: 1200, height: 700 });
    // the new box is seen with the next real display frame
    await page.waitForFunction((w) => document.querySelector('canvas.rift').width !== w, before[0]);
    const after = await page.$eval('canvas.rift', (c) => [c.width, c.height]);
    assert.deepEqual(before, [164, 84]);
    assert.deepEqual(after, [200, 94]);

    // The canvas's box changing without a window resize is followed too, and a fractional CSS
    // size (display scaling) counts the part cell: 600.4 px wide and 700.3 − 136 px high are
    // 101 × 95 cells, not 100 × 94.
    await page.evaluate(() => {
      const stage = document.querySelector('.stage');
      stage.style.width = '600.4px';
      stage.style.height = '700.3px';
    });
    await page.waitForFunction(() => document.querySelector('canvas.rift').width !== 200);
    const fractional = await page.$eval('canvas.rift', (c) => [c.width, c.height, c.clientWidth, c.clientHeight]);
    assert.deepEqual(fractional, [101, 95, 600, 564]);
  });

  test('particles rise once the rift has settled open, never under reduced motion', async () => {
    // particles are the only cells with partial alpha in this colour
    const faint = (page) =>
      page.evaluate(() => {
        const c = document.querySelector('canvas.rift');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] === 224 && d[i + 1] === 199 && d[i + 2] === 255 && d[i + 3] < 255) n++;
        return n;
      });
    // the first fade within 15 s, a second at a time
    const moving = await pageUntilReady(env);
    let seen = 0;
    for (let second = 0; second < 15 && seen === 0; second++) {
      await moving.clock.runFor(1000);
      seen = await faint(moving);
    }
    assert.ok(seen > 0, 'some particles fade');
    // none in 15 s
    const still = await pageUntilReady(env, { reducedMotion: true });
    await still.clock.runFor(15000);
    assert.equal(await faint(still), 0);
  });

  test('reduced motion: the surge does nothing, not even to the rift', async () => {
    const page = await pageUntilReady(env, { reducedMotion: true });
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

  test('the surge widens the lens beyond its full shape for 900 ms, then eases back', async () => {
    const page = await pageUntilReady(env);
    await riftSettles(page, 1);
    const width = () => page.$eval('canvas.rift', (c) => {
      const d = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] === 255) n++;
      return n;
    });
    const full = await width();
    await watchRift(page);
    const clicked = await page.evaluate(() => performance.now());
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
    await page.clock.runFor(900);
    assert.ok((await width()) > full, 'wider during the surge');
    await page.clock.runFor(6000);
    assert.equal(await width(), full);

    // The lens is widest in the last frames before the target falls back to
    // 1 at 900 ms (a frame is 96 ms; the lens grows in whole cells, so two
    // frames may tie), and clearly narrower in the first frame after it.
    const { drawn } = await page.evaluate(() => window.__rift);
    const trace = drawn.map((f) => `${f.t - clicked}:${f.lens}`).join(' ');
    const widest = drawn.reduce((a, f) => (f.lens > a.lens ? f : a));
    assert.ok(widest.t - clicked > 900 - 2 * 96 && widest.t - clicked <= 900, `widest at ${widest.t - clicked} ms: ${trace}`);
    const next = drawn.find((f) => f.t - clicked > 900);
    assert.ok(next.lens < widest.lens - 10, `narrower after 900 ms: ${trace}`);
  });
});
