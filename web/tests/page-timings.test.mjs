// How long things take and how often they come, read from the running page: the picture pan,
// the crossfade's interval and fade, the surge after a start, the drawer's slide in and out;
// and the same page under reduced motion. Script animations are read as they were asked for
// (the harness notes each animate() call), CSS transitions from the computed styles and from
// the running transitions' own timing, and the crossfade's interval off the fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, animations, pageUntilReady } from './harness.mjs';

const env = browserSuite();

// The pictures the elements hold; a tick gives the hidden element the next one (a picture that
// has faded out lets go of its own, which is no tick).
const sources = (page) => page.$$eval('img.scene', (imgs) => imgs.map((i) => i.getAttribute('src')).filter(Boolean));

// Whether the crossfade has ticked 1 ms before `ms` from now, and at `ms`.
async function tickAt(page, ms) {
  const before = await sources(page);
  const ticked = async () => (await sources(page)).some((src) => !before.includes(src));
  await page.clock.runFor(ms - 1);
  const early = await ticked();
  await page.clock.runFor(1);
  return [early, await ticked()];
}

// Clicks `button` and holds the drawer's slide where it begins; reports each running transition's
// own timing and the drawer's visibility at points of the slide's own time, so a slow machine
// that takes long between the click and the reading cannot move what is read.
const slide = (page, button) =>
  page.$eval(button, (b) => {
    const drawer = document.getElementById('drawer');
    b.click();
    const running = drawer.getAnimations();
    for (const a of running) a.pause();
    const timing = Object.fromEntries(
      running.map((a) => {
        const t = a.effect.getComputedTiming();
        return [a.transitionProperty, `${t.duration} ${t.easing} ${t.delay}`];
      }),
    );
    const at = (ms) => {
      for (const a of running) a.currentTime = ms;
      const cs = getComputedStyle(drawer);
      return `${cs.visibility} ${Math.round(new DOMMatrix(cs.transform).m41)}`;
    };
    const seen = { timing, at: [0, 200, 399, 400].map(at) };
    for (const a of running) a.finish();
    return seen;
  });

async function table(page) {
  const transition = (selector) =>
    page.$eval(selector, (e) => {
      const cs = getComputedStyle(e);
      const names = cs.transitionProperty.split(', ');
      const at = (list, i) => list.split(/, (?![^(]*\))/)[i];
      return Object.fromEntries(
        names.map((n, i) => [n, [at(cs.transitionDuration, i), at(cs.transitionTimingFunction, i), at(cs.transitionDelay, i)].join(' ')]),
      );
    });
  const [pan] = await animations(page, 'scene is-visible');
  const fade = await transition('img.scene');
  const drawerOpen = await slide(page, '#settings');
  await page.$eval('#drawer', (d) => d.getAnimations().forEach((a) => a.finish()));
  const drawerClosed = await slide(page, '#drawer-close');
  const first = await tickAt(page, 5000);
  // The pan follows the clock: 5 s after it began it stands at 5 s, give or take a rift frame.
  const panAt = await page.$eval('img.scene', (i) => {
    const a = i.getAnimations().find((x) => !(x instanceof CSSTransition));
    return a ? a.currentTime > 5000 - 100 && a.currentTime <= 5000 : null;
  });
  let fading = [];
  if (first[1]) {
    await page.waitForFunction(() => document.querySelectorAll('img.scene')[1].classList.contains('is-visible'));
    // the two pictures' fades as they run, with their own timing
    fading = await page.$$eval('img.scene', (imgs) =>
      imgs.flatMap((i) => i.getAnimations().filter((a) => a.transitionProperty === 'opacity'))
        .map((a) => {
          const t = a.effect.getComputedTiming();
          return `${t.duration} ${t.easing} ${t.delay}`;
        }),
    );
  }
  const second = await tickAt(page, 5000);

  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('status-main').textContent === 'Minecraft Launcher geöffnet');
  const [surge] = await animations(page, 'scenes');
  return {
    pan: pan && {
      duration: pan.options.duration,
      easing: pan.options.easing,
      fill: pan.options.fill,
      from: pan.keyframes[0].transform,
      to: pan.keyframes[1].transform.replace(/translate\((-?[\d.e-]+)%, (-?[\d.e-]+)%\)/, (_, x, y) =>
        Math.abs(x) <= 2 && Math.abs(y) <= 1.25 ? 'translate(x%, y%)' : `translate(${x}%, ${y}%) out of range`,
      ),
    },
    panAt,
    fade: fade.opacity,
    fading,
    crossfade: [first, second],
    surge: surge && {
      duration: surge.options.duration,
      easing: surge.options.easing,
      keyframes: surge.keyframes.map((k) => [k.transform, k.offset ?? null]),
    },
    drawer: { open: drawerOpen, closed: drawerClosed },
  };
}

test('durations and intervals of the pan, the crossfade, the surge and the drawer', async () => {
  const page = await pageUntilReady(env, { width: 980, height: 640 });
  const ease = 'cubic-bezier(0.16, 1, 0.3, 1)';
  assert.deepEqual(await table(page), {
    pan: { duration: 6400, easing: 'linear', fill: 'forwards', from: 'scale(1.04)', to: 'scale(1.1) translate(x%, y%)' },
    panAt: true,
    fade: '1.4s ease-in-out 0s',
    fading: ['1400 ease-in-out 0', '1400 ease-in-out 0'],
    crossfade: [[false, true], [false, true]],
    surge: {
      duration: 1600,
      easing: 'cubic-bezier(.16, 1, .3, 1)',
      keyframes: [['scale(1)', null], ['scale(1.07)', 0.45], ['scale(1)', null]],
    },
    // Sliding out, the drawer stays visible until its slide is over; 384 is its width plus 24.
    drawer: {
      open: { timing: { transform: `400 ${ease} 0` }, at: ['visible 384', 'visible 11', 'visible 0', 'visible 0'] },
      closed: {
        timing: { transform: `400 ${ease} 0`, visibility: '0 linear 400' },
        at: ['visible 0', 'visible 373', 'visible 384', 'hidden 384'],
      },
    },
  });

  const still = await pageUntilReady(env, { reducedMotion: true });
  assert.deepEqual(await table(still), {
    pan: undefined,
    panAt: null,
    fade: undefined,
    fading: [],
    crossfade: [[false, false], [false, false]],
    surge: undefined,
    drawer: {
      open: { timing: {}, at: Array(4).fill('visible 0') },
      closed: { timing: {}, at: Array(4).fill('hidden 384') },
    },
  });
});
