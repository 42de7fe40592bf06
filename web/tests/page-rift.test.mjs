// The rift on its canvas: its shape, its frames, its particles and the
// surge, in a real browser (Debian's chromium) on a fake clock.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSuite,
  openPage,
  riftSettles,
  pageUntilReady,
  animations,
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
  // Each row's lens as drawn: its opaque cells run from x − (h + 1) to x + (h + 1), the two outer
  // cells on each side in the edge colour. Read back from the canvas, so the checks below hold
  // the drawing to the lens's rules, not to a copy of its code.
  const lensRows = (page) =>
    page.$eval('canvas.rift', (c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const rgba = (x, y) => [...d.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)].join();
      const rows = [];
      for (let y = 0; y < c.height; y++) {
        const opaque = [];
        for (let x = 0; x < c.width; x++) if (d[(y * c.width + x) * 4 + 3] === 255) opaque.push(x);
        const [l, r] = [opaque[0], opaque.at(-1)];
        const edge = '224,199,255,255';
        rows.push({
          x: (l + r) / 2,
          h: (r - l) / 2 - 1,
          whole: opaque.length === r - l + 1,
          edges: [l, l + 1, r - 1, r].every((cx) => rgba(cx, y) === edge),
        });
      }
      return { size: [c.width, c.height], css: [c.clientWidth, c.clientHeight], rows };
    });

  for (const [width, wide] of [[980, true], [700, false]]) {
    test(`rift at ${width} px: size, where the lens lies and how wide it opens, the same at every start`, async () => {
      const columns = Math.ceil(width / 6);
      const centre = Math.floor(columns * (wide ? 0.72 : 0.8));
      const A = wide ? 9 : 6;
      // The first frame: drawn at the floor opening 0.12, so no row is wider than a few cells.
      const first = [];
      for (let start = 0; start < 2; start++) {
        const page = await openPage(env, { width, height: 640 });
        await page.clock.runFor(20);
        first.push(await lensRows(page));
        assert.equal(
          await page.$eval('.stage', (s) => s.style.getPropertyValue('--open')),
          String(0.06 * 0.12),
          'the first step toward 0.06',
        );
      }
      const { size, css, rows } = first[0];
      assert.deepEqual(size, [columns, Math.ceil((640 - 136) / 6)]);
      assert.deepEqual(css, [width, 640 - 136]);
      assert.ok(rows.every((r) => r.whole && r.edges), 'every row a whole lens with its edges');
      assert.ok(rows.every((r) => Math.abs(r.x - centre) <= 8), `centres ${rows.map((r) => r.x)} around ${centre}`);
      assert.ok(rows.every((r, y) => y === 0 || Math.abs(r.x - rows[y - 1].x) <= 1), 'a step of at most one cell a row');
      assert.ok(Math.max(...rows.map((r) => r.h)) <= Math.round((A + 1) * (1 - 0.88 ** 3)), 'drawn at the floor');
      assert.deepEqual(first[1].rows.map((r) => [r.x, r.h]), rows.map((r) => [r.x, r.h]), 'the same lens at the next start');

      // Fully open (and without particles, under reduced motion) each row is as wide as its
      // shape: about A cells to each side halfway down, one at the top and the bottom.
      const open = await pageUntilReady(env, { width, height: 640, reducedMotion: true });
      await riftSettles(open, 1);
      const full = (await lensRows(open)).rows;
      assert.deepEqual(full.map((r) => r.x), rows.map((r) => r.x), 'the same shape, opened');
      const middle = full.slice(Math.floor(full.length * 0.4), Math.ceil(full.length * 0.6)).map((r) => r.h);
      assert.ok(middle.every((h) => h >= A - 2 && h <= A + 1), `half-widths halfway down ${middle}, want about ${A}`);
      assert.ok(full[0].h <= 2 && full.at(-1).h <= 2, `top ${full[0].h}, bottom ${full.at(-1).h}`);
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

  // What the frames paint, read from the running page: every cell a frame fills, with its colour.
  // With the rift settled open, each row runs outer cell, edge, band, interior, band, edge, outer
  // cell; the interior shimmers, the outer cells come and go, and the particles fade by 1/60 a
  // frame over their last 60 frames.
  test('shimmer, outer cells and the particles\' fading, as painted over 60 frames', async () => {
    const page = await pageUntilReady(env);
    await riftSettles(page, 1);
    await page.evaluate(() => {
      const ctx = document.querySelector('canvas.rift').getContext('2d');
      const [fill, clear] = [ctx.fillRect, ctx.clearRect];
      window.__frames = [];
      ctx.clearRect = function (...a) {
        window.__frames.push([]);
        return clear.apply(this, a);
      };
      ctx.fillRect = function (x, y, ...a) {
        window.__frames.at(-1)?.push([x, y, this.fillStyle]);
        return fill.call(this, x, y, ...a);
      };
    });
    await page.clock.runFor(96 * 61);
    const m = await page.evaluate(() => {
      const frames = window.__frames.slice(0, 60);
      let [outer, outerSlots, shimmer, interior] = [0, 0, 0, 0];
      const alphas = [];
      for (const cells of frames) {
        const rows = new Map();
        // the lens comes first; a particle painted later over one of its cells is not the lens
        const painted = new Set();
        for (const [x, y, colour] of cells) {
          if (painted.has(`${x},${y}`)) continue;
          painted.add(`${x},${y}`);
          const a = /^rgba\(224, 199, 255, ([\d.]+)\)$/.exec(colour);
          if (a) {
            alphas.push(Number(a[1]));
            continue;
          }
          if (!rows.has(y)) rows.set(y, []);
          rows.get(y).push([x, colour]);
        }
        for (const row of rows.values()) {
          // the band's cells mark each row's interior: what lies between them
          const band = row.filter(([, c]) => c === '#9d5cff').map(([x]) => x);
          outerSlots += 2;
          outer += row.filter(([, c]) => c === 'rgba(157, 92, 255, 0.35)').length;
          if (band.length < 4) continue;
          const [l, r] = [Math.min(...band), Math.max(...band)];
          const inside = row.filter(([x]) => x > l + 1 && x < r - 1);
          interior += inside.length;
          shimmer += inside.filter(([, c]) => c === '#e0c7ff').length;
        }
      }
      // each fading particle is one frame further on in the next frame: 1/60 less
      const steps = [];
      for (let f = 1; f < frames.length; f++) {
        const before = frames[f - 1].map((c) => /, ([\d.]+)\)$/.exec(c[2])?.[1]).filter(Boolean).map(Number);
        for (const c of frames[f]) {
          const a = /^rgba\(224, 199, 255, ([\d.]+)\)$/.exec(c[2]);
          if (a) steps.push(before.some((b) => Math.abs(b - 1 / 60 - Number(a[1])) < 0.006));
        }
      }
      return { frames: frames.length, outer: outer / outerSlots, shimmer: shimmer / interior, interior, alphas, steps };
    });
    assert.equal(m.frames, 60);
    assert.ok(Math.abs(m.outer - 0.35) < 0.03, `outer cells painted ${m.outer}`);
    assert.ok(m.interior > 10000 && Math.abs(m.shimmer - 0.08) < 0.01, `interior shimmer ${m.shimmer} of ${m.interior}`);
    assert.ok(m.alphas.length > 0 && m.alphas.every((a) => a > 0 && a < 1), 'fading particles');
    assert.ok(m.steps.filter(Boolean).length >= 0.9 * m.steps.length, `fading by 1/60 a frame: ${m.steps.filter(Boolean).length} of ${m.steps.length}`);
  });

  test('reduced motion: the surge does nothing, not even to the rift', async () => {
    const page = await pageUntilReady(env, { reducedMotion: true });
    await riftSettles(page, 1);
    await watchRift(page);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
    // A surge would widen the lens for the next second and a half (most near 900 ms): every
    // frame of that time keeps the settled lens.
    await page.clock.runFor(2500);
    const { drawn } = await page.evaluate(() => window.__rift);
    const sizes = new Set(drawn.map((f) => f.lens));
    assert.ok(drawn.length >= 20, `${drawn.length} frames`);
    assert.equal(sizes.size, 1, `lens sizes ${[...sizes]}`);
    assert.deepEqual(await animations(page, 'scenes'), []);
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
