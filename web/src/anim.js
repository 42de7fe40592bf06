// Background of the page: generated textures, pixel sprites, the picture
// crossfade with its pan, and the rift drawn on the canvas. Needs nothing
// from the program; the behaviour only moves `riftTarget` and calls
// `playSurge`.

const M = 2147483647;

/** Park–Miller minimal standard generator; `next()` yields a value in (0, 1). */
export function parkMiller(seed) {
  const gen = {
    state: seed,
    next() {
      // The product stays below 2^46, well inside a double's exact range.
      gen.state = (gen.state * 16807) % M;
      return gen.state / M;
    },
  };
  return gen;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

function svgGrid() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('shape-rendering', 'crispEdges');
  return svg;
}

function cell(svg, x, y, fill) {
  const r = document.createElementNS(SVG_NS, 'rect');
  r.setAttribute('x', String(x));
  r.setAttribute('y', String(y));
  r.setAttribute('width', '1');
  r.setAttribute('height', '1');
  r.setAttribute('fill', fill);
  svg.appendChild(r);
}

/** A 16 × 16 texture as a CSS url() value; colourOf(x, y) is called row by row. */
export function texture(colourOf) {
  const svg = svgGrid();
  for (let y = 0; y < 16; y++) for (let x = 0; x < 16; x++) cell(svg, x, y, colourOf(x, y));
  const text = new XMLSerializer().serializeToString(svg);
  return `url("data:image/svg+xml,${encodeURIComponent(text)}")`;
}

const SLATE = ['#2B2830', '#2F2B35', '#27242C', '#332F3A', '#24212A'];

export function slateTexture() {
  const gen = parkMiller(42);
  return texture((x, y) => {
    const i = Math.floor(gen.next() * 5) + (y % 4 === 0 ? 1 : 0);
    return SLATE[Math.min(4, i)];
  });
}

export function stoneTexture() {
  const gen = parkMiller(7);
  return texture(() => {
    const v = 110 + Math.floor(gen.next() * 60);
    return `rgb(${v},${v},${v})`;
  });
}

const SPRITE_COLOURS = { k: '#1A1420', b: '#6B4A2A', y: '#E8D9A8', g: '#4E8A3A', r: '#B0402A', o: '#C08A2A' };

const SPRITES = {
  scroll: [
    '..kkkkkkkkkkkk..',
    '.kbyyyyyyyyyybk.',
    '.kbyyyyyyyyyybk.',
    '..kyggyyyyyyyk..',
    '..kyyggyyggyyk..',
    '..kyyyyggyyyyk..',
    '..kyyyyyyyggyk..',
    '..kyrryyyyyyyk..',
    '..kyrryyyyyyyk..',
    '.kbyyyyyyyyyybk.',
    '.kbyyyyyyyyyybk.',
    '..kkkkkkkkkkkk..',
  ],
  chest: [
    '..kkkkkkkkkkkk..',
    '..kobbbbbbbbok..',
    '..kbbbbbbbbbbk..',
    '..kbbbbbbbbbbk..',
    '..kkkkkkkkkkkk..',
    '..kbbbbkykbbbk..',
    '..kbbbbbkbbbbk..',
    '..kbbbbbbbbbbk..',
    '..kobbbbbbbbok..',
    '..kkkkkkkkkkkk..',
  ],
};

export function sprite(name) {
  const rows = SPRITES[name] ?? [];
  const top = Math.floor((16 - rows.length) / 2);
  const svg = svgGrid();
  svg.setAttribute('class', 'sprite');
  svg.setAttribute('aria-hidden', 'true');
  rows.forEach((row, y) => {
    [...row].forEach((key, x) => {
      const fill = SPRITE_COLOURS[key];
      if (fill) cell(svg, x, y + top, fill);
    });
  });
  return svg;
}

export const PICTURES = [
  '/assets/blossom-market-BHU-fAhV.webp',
  '/assets/castle-dusk-D1jiDjXY.webp',
  '/assets/castle-mountain-BaPkqr-3.webp',
  '/assets/cherry-plaza-C_po7qBZ.webp',
  '/assets/market-plaza-DQjO4GZW.webp',
  '/assets/portal-gathering-Dm6BVS2x.webp',
  '/assets/table-gathering-CIyyzxr1.webp',
  '/assets/town-night-STBTZIJX.webp',
];

const shuffled = (list) => [...list].sort(() => Math.random() - 0.5);

let reducedMotion = false;

// --- rift ---------------------------------------------------------------

let riftTarget = 0.06;
let riftOpen = 0;
const riftFloor = 0.12;
const CELL = 6;

export function setRiftTarget(value) {
  riftTarget = value;
}

const rift = {
  gen: parkMiller(42),
  canvas: null,
  ctx: null,
  stage: null,
  columns: 0,
  rows: 0,
  shape: [],
  particles: [],
  open: null,
  // The cells the last frame painted, as [left, top, right, bottom) or null: a frame clears only
  // those, so the engine repaints the lens's band instead of the whole stage under the canvas.
  painted: null,
};

function shapeRift() {
  const { canvas, gen } = rift;
  // The exact CSS size: clientWidth/Height round to whole pixels, which at a
  // fractional size (display scaling) can lose a cell.
  const { width, height } = canvas.getBoundingClientRect();
  const columns = Math.ceil(width / CELL);
  const rows = Math.ceil(height / CELL);
  canvas.width = columns;
  canvas.height = rows;
  const wide = columns > 120;
  const centre = Math.floor(columns * (wide ? 0.72 : 0.8));
  const A = wide ? 9 : 6;
  const shape = [];
  let x = centre;
  for (let y = 0; y < rows; y++) {
    x += Math.round((gen.next() - 0.5) * 3);
    x = Math.min(centre + 8, Math.max(centre - 8, x));
    const w = Math.max(1, Math.round(Math.sin((y / rows) * Math.PI) * A + (gen.next() - 0.5) * 3));
    shape.push({ x, w });
  }
  Object.assign(rift, { columns, rows, shape, painted: null });
}

function drawRift() {
  stepPictures();
  const { ctx, gen, shape, rows, particles } = rift;
  riftOpen += (riftTarget - riftOpen) * 0.12;
  if (Math.abs(riftTarget - riftOpen) < 0.004) riftOpen = riftTarget;
  // The pictures' filter follows --open: a settled rift leaves them unrestyled.
  const open = String(Math.min(1, riftOpen));
  if (open !== rift.open) rift.stage.style.setProperty('--open', open);
  rift.open = open;
  const d = Math.max(riftFloor, riftOpen);
  const m = 1 - (1 - d) ** 3;

  const last = rift.painted ?? [0, 0, 0, 0];
  ctx.clearRect(last[0], last[1], last[2] - last[0], last[3] - last[1]);
  let left = Infinity;
  let right = -Infinity;
  for (let y = 0; y < shape.length; y++) {
    const { x, w } = shape[y];
    const h = Math.round(w * m);
    left = Math.min(left, x - h - 2);
    right = Math.max(right, x + h + 3);
    for (let k = -(h + 2); k <= h + 2; k++) {
      const a = Math.abs(k);
      let fill = null;
      if (a > h + 1) {
        if (gen.next() < 0.35 * m) fill = 'rgba(157,92,255,.35)';
      } else if (a > h - 1) fill = '#E0C7FF';
      else if (a > h - 3) fill = '#9D5CFF';
      else fill = gen.next() < 0.08 ? '#E0C7FF' : '#1A0833';
      if (fill) {
        ctx.fillStyle = fill;
        ctx.fillRect(x + k, y, 1, 1);
      }
    }
  }

  if (d === 1 && !reducedMotion && rows > 0 && gen.next() < 0.5) {
    const r0 = Math.floor(gen.next() * rows);
    const px = shape[r0].x + (gen.next() - 0.5) * 6;
    const vx = (gen.next() - 0.6) * 0.6;
    const vy = -0.2 - gen.next() * 0.4;
    const life = 60 + gen.next() * 60;
    particles.push({ x: px, y: r0, vx, vy, life });
  }
  let kept = 0;
  let top = 0;
  for (const p of particles) {
    p.life -= 1;
    if (p.life <= 0) continue;
    p.x += p.vx;
    p.y += p.vy;
    ctx.fillStyle = `rgba(224,199,255,${Math.min(1, p.life / 60)})`;
    const [px, py] = [Math.round(p.x), Math.round(p.y)];
    ctx.fillRect(px, py, 1, 1);
    left = Math.min(left, px);
    right = Math.max(right, px + 1);
    top = Math.min(top, py);
    particles[kept++] = p;
  }
  particles.length = kept;
  rift.painted = left < right ? [left, top, right, rows] : null;

  setTimeout(() => requestAnimationFrame(drawRift), 83);
}

function startRift(stage) {
  rift.stage = stage;
  rift.canvas = stage.querySelector('.rift');
  rift.ctx = rift.canvas.getContext('2d');
  // The shape follows the canvas's laid-out box, whenever it changes: the first report comes
  // with the first layout, after the stylesheet applies; measuring now could still see the
  // default 300 × 150 box. Window resizes arrive here too.
  new ResizeObserver(shapeRift).observe(rift.canvas);
  requestAnimationFrame(drawRift);
}

// --- pictures -----------------------------------------------------------

// Each picture's pan and when it started. The pan moves the picture by about a tenth of a pixel
// per display frame, and without a GPU the engine repaints the whole stage for each of those
// frames; so the pans are held paused and set to the time that has passed with each rift
// frame, about twelve times a second, in the repaint that the rift needs anyway.
const pans = new Map();
// The crossfade's opacity transitions (the stylesheet's), held the same way: at the display's
// rate they repainted both whole pictures some 80 times per fade.
const fades = new Map();

function pan(img) {
  pans.get(img)?.animation.cancel();
  const tx = (Math.random() - 0.5) * 4;
  const ty = (Math.random() - 0.5) * 2.5;
  const animation = img.animate(
    [{ transform: 'scale(1.04)' }, { transform: `scale(1.1) translate(${tx}%, ${ty}%)` }],
    { duration: 6400, easing: 'linear', fill: 'forwards' },
  );
  animation.pause();
  pans.set(img, { animation, start: performance.now() });
}

function stopPan(img) {
  pans.get(img)?.animation.cancel();
  pans.delete(img);
}

function holdFades(imgs) {
  const start = performance.now();
  for (const img of imgs) {
    for (const animation of img.getAnimations()) {
      if (animation.transitionProperty !== 'opacity') continue;
      animation.pause();
      fades.set(animation, start);
    }
  }
}

function stepPictures() {
  const now = performance.now();
  for (const { animation, start } of pans.values()) {
    // A pan at its end holds it, and costs no repaint.
    if (animation.currentTime < 6400) animation.currentTime = Math.min(6400, now - start);
  }
  for (const [animation, start] of fades) {
    const end = animation.effect?.getComputedTiming().endTime ?? 0;
    if (animation.playState === 'idle') fades.delete(animation);  // replaced by a newer fade
    else if (now - start >= end) {
      fades.delete(animation);
      animation.finish();
    } else animation.currentTime = now - start;
  }
}

function startCrossfade(first, order) {
  if (reducedMotion) return;
  const playlist = [order[0], ...shuffled(order.slice(1))];
  let shown = first;
  let hidden = first.cloneNode(false);
  hidden.classList.remove('is-visible');
  first.after(hidden);
  let position = 0;
  // A picture still decoding when the next tick comes keeps that tick from
  // loading another one into the same element.
  let loading = false;
  pan(shown);
  setInterval(async () => {
    if (document.hidden || loading) return;
    loading = true;
    position = (position + 1) % playlist.length;
    hidden.src = playlist[position];
    try {
      await hidden.decode();
    } catch {
      // A picture that fails to decode is shown as it is.
    }
    pan(hidden);
    hidden.classList.add('is-visible');
    shown.classList.remove('is-visible');
    holdFades([hidden, shown]);
    [shown, hidden] = [hidden, shown];
    loading = false;
  }, 5000);
  // A picture faded out lets go of its decoded pixels until the next tick loads one again.
  for (const img of [first, hidden]) {
    img.addEventListener('transitionend', (event) => {
      if (event.propertyName === 'opacity' && !img.classList.contains('is-visible') && !loading) {
        stopPan(img);
        img.removeAttribute('src');
      }
    });
  }
}

// --- surge --------------------------------------------------------------

export function playSurge() {
  if (reducedMotion) return;
  riftTarget = 1.7;
  document.getElementById('scenes').animate(
    [{ transform: 'scale(1)' }, { transform: 'scale(1.07)', offset: 0.45 }, { transform: 'scale(1)' }],
    { duration: 1600, easing: 'cubic-bezier(.16, 1, .3, 1)' },
  );
  setTimeout(() => {
    riftTarget = 1;
  }, 900);
}

/** Everything the background needs at load, in its fixed order. */
export function startBackground() {
  const slate = slateTexture();
  const stone = stoneTexture();
  const order = shuffled(PICTURES);
  reducedMotion = matchMedia('(prefers-reduced-motion: reduce)').matches;
  const root = document.documentElement;
  root.style.setProperty('--tex-slate', slate);
  root.style.setProperty('--tex-stone', stone);

  const stage = document.querySelector('.stage');
  const first = stage.querySelector('img.scene');
  first.src = order[0];
  startCrossfade(first, order);
  startRift(stage);

  for (const el of document.querySelectorAll('[data-sprite]')) el.replaceWith(sprite(el.dataset.sprite));
}
