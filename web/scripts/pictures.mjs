// Paints the eight background scenes as blocky pixel art. Everything is drawn
// on a coarse grid of cells and blown up with hard edges, and every random
// choice comes from a seeded generator, so the same script always yields the
// same pixels.

// Three pixels a cell: the window shows the pictures at about that size or larger, and a
// picture at 6 px a cell cost the page four times the memory to hold decoded and more time to
// decode before its first paint and to draw in every frame of its pan.
export const CELL = 3;

export const PICTURES = [
  { key: 'blossom-market-BHU-fAhV.webp', width: 1554, height: 642, paint: blossomMarket, seed: 11 },
  { key: 'castle-dusk-D1jiDjXY.webp', width: 960, height: 507, paint: castleDusk, seed: 12 },
  { key: 'castle-mountain-BaPkqr-3.webp', width: 960, height: 507, paint: castleMountain, seed: 13 },
  { key: 'cherry-plaza-C_po7qBZ.webp', width: 1554, height: 642, paint: cherryPlaza, seed: 14 },
  { key: 'market-plaza-DQjO4GZW.webp', width: 960, height: 540, paint: marketPlaza, seed: 15 },
  { key: 'portal-gathering-Dm6BVS2x.webp', width: 960, height: 540, paint: portalGathering, seed: 16 },
  { key: 'table-gathering-CIyyzxr1.webp', width: 1158, height: 642, paint: tableGathering, seed: 17 },
  { key: 'town-night-STBTZIJX.webp', width: 960, height: 531, paint: townNight, seed: 18 },
];

function rng(seed) {
  let s = seed % 2147483647;
  if (s <= 0) s += 2147483646;
  const next = () => {
    s = (s * 16807) % 2147483647;
    return s / 2147483647;
  };
  next.int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  next.pick = (list) => list[Math.floor(next() * list.length)];
  return next;
}

const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));
const BAYER = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5];

class Grid {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.px = new Uint8Array(w * h * 3);
  }
  set(x, y, c) {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= this.w || y >= this.h) return;
    const i = (y * this.w + x) * 3;
    this.px[i] = c[0];
    this.px[i + 1] = c[1];
    this.px[i + 2] = c[2];
  }
  get(x, y) {
    const i = (y * this.w + x) * 3;
    return [this.px[i], this.px[i + 1], this.px[i + 2]];
  }
  rect(x, y, w, h, c) {
    for (let j = Math.round(y); j < Math.round(y + h); j++)
      for (let i = Math.round(x); i < Math.round(x + w); i++) this.set(i, j, c);
  }
  // Blends a colour over what is there; used for glows and haze.
  tint(x, y, c, a) {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= this.w || y >= this.h || a <= 0) return;
    this.set(x, y, mix(this.get(x, y), c, Math.min(1, a)));
  }
  disc(cx, cy, r, c) {
    for (let y = Math.floor(cy - r); y <= cy + r; y++)
      for (let x = Math.floor(cx - r); x <= cx + r; x++)
        if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r) this.set(x, y, c);
  }
  glow(cx, cy, r, c, strength) {
    for (let y = Math.floor(cy - r); y <= cy + r; y++)
      for (let x = Math.floor(cx - r); x <= cx + r; x++) {
        const d = Math.hypot(x - cx, y - cy) / r;
        if (d >= 1) continue;
        // Quantise the falloff into steps so the glow stays pixel art.
        const a = Math.round((1 - d) ** 2 * strength * 4) / 4;
        this.tint(x, y, c, a);
      }
  }
}

// Vertical sky in dithered bands between the given stops.
function sky(g, stops, bottom) {
  const cols = stops.map(hex);
  for (let y = 0; y < bottom; y++) {
    const t = (y / bottom) * (cols.length - 1);
    const k = Math.min(cols.length - 2, Math.floor(t));
    const f = t - k;
    for (let x = 0; x < g.w; x++) {
      const steps = 6;
      const q = f * steps;
      const base = Math.floor(q);
      const frac = q - base;
      const level = frac * 16 > BAYER[(y % 4) * 4 + (x % 4)] ? base + 1 : base;
      g.set(x, y, mix(cols[k], cols[k + 1], Math.min(1, level / steps)));
    }
  }
}

// A ridge line by random walk, filled down to the bottom of the grid.
function ridge(g, r, base, amp, rough, top, body, snowLine) {
  const line = [];
  let y = base - r() * amp;
  let slope = 0;
  for (let x = 0; x < g.w; x++) {
    slope += (r() - 0.5) * rough;
    slope *= 0.96;
    y += slope;
    if (y < base - amp) { y = base - amp; slope = Math.abs(slope) * 0.5; }
    if (y > base) { y = base; slope = -Math.abs(slope) * 0.5; }
    line.push(Math.round(y));
  }
  const topC = hex(top);
  const bodyC = hex(body);
  const snow = snowLine === undefined ? null : hex('#e8eef4');
  for (let x = 0; x < g.w; x++) {
    for (let j = line[x]; j < g.h; j++) {
      let c = j - line[x] < 2 ? topC : bodyC;
      if (snow && line[x] < snowLine && j < snowLine + ((x * 7) % 5) - 2 && j - line[x] < 10) c = snow;
      g.set(x, j, c);
    }
  }
  return line;
}

function stars(g, r, count, bottom) {
  const pale = hex('#fff6d8');
  const dim = hex('#9c9ab8');
  for (let i = 0; i < count; i++) {
    const x = r.int(0, g.w - 1);
    const y = r.int(0, bottom);
    g.set(x, y, r() < 0.25 ? pale : dim);
    if (r() < 0.06) {
      g.set(x + 1, y, dim);
      g.set(x - 1, y, dim);
      g.set(x, y + 1, dim);
      g.set(x, y - 1, dim);
    }
  }
}

function clouds(g, r, count, top, bottom, light, shade) {
  const l = hex(light);
  const s = hex(shade);
  for (let i = 0; i < count; i++) {
    const cx = r.int(0, g.w);
    const cy = r.int(top, bottom);
    const w = r.int(14, 40);
    for (let k = 0; k < 5; k++) {
      const bx = cx + r.int(-w / 2, w / 2);
      const bw = r.int(8, w);
      const bh = r.int(3, 6);
      g.rect(bx - bw / 2, cy - bh, bw, bh, l);
      g.rect(bx - bw / 2, cy, bw, 2, s);
    }
  }
}

function ground(g, top, colours, r, cobble) {
  const cs = colours.map(hex);
  for (let y = top; y < g.h; y++)
    for (let x = 0; x < g.w; x++) {
      let c = cs[0];
      if (cobble) {
        const row = Math.floor((y - top) / 3);
        const off = row % 2 ? 2 : 0;
        const seam = (y - top) % 3 === 2 || (x + off) % 5 === 0;
        c = seam ? cs[2] : (((x + off) / 5 | 0) * 7 + row * 3) % 4 === 0 ? cs[1] : cs[0];
      } else if (r() < 0.18) c = cs[1];
      else if (r() < 0.05) c = cs[2];
      g.set(x, y, c);
    }
}

function house(g, r, x, base, w, h, opts) {
  const wall = hex(opts.wall);
  const beam = hex(opts.beam ?? '#4a3222');
  const roof = hex(opts.roof);
  const roofDark = mix(roof, [0, 0, 0], 0.35);
  const win = hex(opts.lit ? '#ffd27a' : '#3a4a66');
  g.rect(x, base - h, w, h, wall);
  // timber frame
  g.rect(x, base - h, 1, h, beam);
  g.rect(x + w - 1, base - h, 1, h, beam);
  g.rect(x, base - h, w, 1, beam);
  g.rect(x, base - Math.floor(h / 2), w, 1, beam);
  // gabled roof
  const rh = Math.ceil(w / 2) + 1;
  for (let j = 0; j < rh; j++) {
    const y = base - h - rh + j;
    const from = x - 1 + (rh - 1 - j);
    const to = x + w + 1 - (rh - 1 - j);
    g.rect(from, y, to - from, 1, j % 2 ? roof : roofDark);
  }
  // windows
  for (let wy = base - h + 2; wy < base - 4; wy += 6)
    for (let wx = x + 2; wx < x + w - 3; wx += 5) {
      const lit = opts.lit ? r() < 0.75 : false;
      g.rect(wx, wy, 2, 3, lit ? win : hex('#2a3040'));
      if (lit && opts.glow) g.glow(wx + 1, wy + 1, 6, hex('#ffb347'), 0.35);
    }
  // door
  g.rect(x + Math.floor(w / 2) - 1, base - 5, 3, 5, hex('#3b2618'));
}

function castle(g, r, cx, base, scale, opts) {
  const wall = hex(opts.wall);
  const dark = hex(opts.dark);
  const roof = hex(opts.roof);
  const lit = hex('#ffcf6e');
  const s = scale;
  const block = (x, y, w, h) => {
    g.rect(x, y, w, h, wall);
    g.rect(x + w - Math.max(1, Math.round(w / 6)), y, Math.max(1, Math.round(w / 6)), h, dark);
    for (let i = 0; i < w; i += 2) g.rect(x + i, y - 2, 1, 2, wall);
  };
  const tower = (x, w, h) => {
    block(x, base - h, w, h);
    const rh = Math.round(w * 1.2);
    for (let j = 0; j < rh; j++) {
      const half = Math.round((w / 2 + 1) * (j / rh));
      g.rect(x + w / 2 - half, base - h - 2 - rh + j, half * 2, 1, j % 3 ? roof : mix(roof, [0, 0, 0], 0.3));
    }
    g.rect(x + w / 2, base - h - 2 - rh - 3, 1, 3, dark);
    g.rect(x + w / 2 + 1, base - h - 2 - rh - 3, 2, 1, hex(opts.flag ?? '#b0402a'));
    for (let wy = base - h + 4; wy < base - 6; wy += 7) {
      const on = opts.lit && r() < 0.6;
      g.rect(x + Math.floor(w / 2) - 1, wy, 2, 3, on ? lit : dark);
      if (on) g.glow(x + w / 2, wy + 1, 5, hex('#ffb347'), 0.3);
    }
  };
  const w = 40 * s;
  block(cx - w / 2, base - 18 * s, w, 18 * s);
  block(cx - 10 * s, base - 30 * s, 20 * s, 12 * s);
  tower(cx - w / 2 - 6 * s, 8 * s, 28 * s);
  tower(cx + w / 2 - 2 * s, 8 * s, 28 * s);
  tower(cx - 4 * s, 8 * s, 42 * s);
  tower(cx - 16 * s, 6 * s, 22 * s);
  tower(cx + 10 * s, 6 * s, 24 * s);
  // gate
  g.rect(cx - 3 * s, base - 8 * s, 6 * s, 8 * s, hex('#1a1420'));
  if (opts.lit) g.rect(cx - 2 * s, base - 6 * s, 4 * s, 6 * s, hex('#6b3f1f'));
}

function cherryTree(g, r, x, base, size) {
  const trunk = hex('#4a2e22');
  const pinks = ['#f6c6d8', '#eaa2c0', '#d57ea6', '#fbe0ea'].map(hex);
  const h = Math.round(size * 1.1);
  g.rect(x - 1, base - h, 3, h, trunk);
  g.rect(x - 4, base - h + 4, 4, 1, trunk);
  g.rect(x + 2, base - h + 2, 4, 1, trunk);
  for (let i = 0; i < size * 3; i++) {
    const a = r() * Math.PI * 2;
    const d = Math.sqrt(r()) * size * 0.8;
    const bx = x + Math.cos(a) * d * 1.3;
    const by = base - h - Math.sin(a) * d * 0.7;
    const rad = 2 + r() * 3;
    const shade = by > base - h + size * 0.2 ? 2 : r() < 0.3 ? 3 : r() < 0.5 ? 1 : 0;
    g.disc(bx, by, rad, pinks[shade]);
  }
}

function greenTree(g, r, x, base, size, palette = ['#3f7a34', '#2f5e2a', '#5b9a44']) {
  const trunk = hex('#4a2e22');
  const greens = palette.map(hex);
  g.rect(x - 1, base - size, 2, size, trunk);
  for (let i = 0; i < size * 2; i++) {
    const a = r() * Math.PI * 2;
    const d = Math.sqrt(r()) * size * 0.6;
    g.disc(x + Math.cos(a) * d, base - size - Math.sin(a) * d * 0.8, 2 + r() * 2, greens[i % 3]);
  }
}

function petals(g, r, count, top, bottom) {
  const cs = ['#fbe0ea', '#eaa2c0'].map(hex);
  for (let i = 0; i < count; i++) g.set(r.int(0, g.w), r.int(top, bottom), r.pick(cs));
}

function stall(g, r, x, base, w, stripeA, stripeB) {
  const a = hex(stripeA);
  const b = hex(stripeB);
  const wood = hex('#6b4a2a');
  const goods = ['#c0402a', '#e8b23a', '#6aa84f', '#c08a2a', '#8a5ac0'].map(hex);
  g.rect(x, base - 16, 1, 16, wood);
  g.rect(x + w - 1, base - 16, 1, 16, wood);
  for (let i = 0; i < w + 2; i++) {
    const c = Math.floor(i / 3) % 2 ? a : b;
    g.rect(x - 1 + i, base - 19, 1, 4, c);
    if (i % 3 === 1) g.set(x - 1 + i, base - 15, c);
  }
  g.rect(x, base - 7, w, 2, wood);
  g.rect(x + 1, base - 5, w - 2, 5, mix(wood, [0, 0, 0], 0.3));
  for (let i = 1; i < w - 1; i += 2) g.rect(x + i, base - 9, 2, 2, r.pick(goods));
}

function person(g, r, x, base, shirt) {
  const skin = r.pick(['#e0b48a', '#c68c5c', '#8d5a3a', '#f0c8a0'].map(hex));
  const hair = r.pick(['#3b2618', '#1a1420', '#c08a2a', '#6b4a2a', '#9a3a22'].map(hex));
  const legs = r.pick(['#2e3a66', '#3a3641', '#4a3222'].map(hex));
  const body = hex(shirt);
  g.rect(x, base - 4, 2, 4, legs);
  g.rect(x - 1, base - 8, 4, 4, body);
  g.rect(x, base - 11, 2, 3, skin);
  g.rect(x, base - 12, 2, 1, hair);
  g.set(x - 1, base - 11, hair);
}

function crowd(g, r, x0, x1, base, n) {
  const shirts = ['#4e8a3a', '#b0402a', '#2e6fa8', '#c08a2a', '#8a5ac0', '#d8d0c0', '#2a8a8a'];
  for (let i = 0; i < n; i++) person(g, r, r.int(x0, x1), base + r.int(-2, 2), r.pick(shirts));
}

function lantern(g, x, y, strength = 0.5) {
  g.rect(x, y - 8, 1, 8, hex('#1a1420'));
  g.rect(x - 1, y - 11, 3, 3, hex('#ffcf6e'));
  g.glow(x, y - 10, 12, hex('#ffb347'), strength);
}

function fountain(g, x, base) {
  const stone = hex('#9a96a0');
  const dark = hex('#5e5a66');
  const water = hex('#6fb7d8');
  g.rect(x - 14, base - 5, 28, 5, stone);
  g.rect(x - 14, base - 1, 28, 1, dark);
  g.rect(x - 12, base - 5, 24, 2, water);
  g.rect(x - 2, base - 14, 4, 9, stone);
  g.rect(x - 6, base - 15, 12, 2, stone);
  g.rect(x - 1, base - 20, 2, 5, water);
  g.set(x - 3, base - 18, water);
  g.set(x + 3, base - 18, water);
  g.set(x - 4, base - 16, water);
  g.set(x + 4, base - 16, water);
}

function portal(g, r, x, base, w, h) {
  const obsidian = hex('#1c1228');
  const edge = hex('#3b2a52');
  const swirl = ['#6a2cb0', '#8a44d8', '#b27aff', '#4a1a88'].map(hex);
  g.glow(x + w / 2, base - h / 2, w * 1.6, hex('#9d5cff'), 0.55);
  g.rect(x, base - h, w, h, obsidian);
  for (let i = 0; i < w; i += 3) g.rect(x + i, base - h, 1, h, edge);
  for (let yy = base - h + 3; yy < base - 3; yy++)
    for (let xx = x + 3; xx < x + w - 3; xx++) {
      const v = Math.sin(xx * 0.5 + Math.cos(yy * 0.3) * 2) + Math.cos(yy * 0.4 - xx * 0.2);
      const k = Math.min(3, Math.max(0, Math.floor((v + 2) * 1.0)));
      g.set(xx, yy, r() < 0.04 ? swirl[2] : swirl[k]);
    }
}

function table(g, x, base, w) {
  const top = hex('#8a5a32');
  const side = hex('#5a3820');
  g.rect(x, base - 7, w, 2, top);
  g.rect(x, base - 5, w, 1, side);
  g.rect(x + 1, base - 4, 1, 4, side);
  g.rect(x + w - 2, base - 4, 1, 4, side);
  const food = ['#c0402a', '#e8b23a', '#e9ddbf', '#6aa84f', '#c08a2a'].map(hex);
  for (let i = 2; i < w - 2; i += 3) g.set(x + i, base - 8, food[i % food.length]);
}

// --- the scenes ---------------------------------------------------------

function blossomMarket(g, r) {
  const h = g.h;
  sky(g, ['#7fb2e6', '#b9d6f0', '#f6e2e8'], Math.round(h * 0.6));
  clouds(g, r, 14, 20, 90, '#ffffff', '#d8e4f2');
  ridge(g, r, Math.round(h * 0.55), 40, 0.6, '#9ab0c8', '#8aa0b8');
  ridge(g, r, Math.round(h * 0.62), 24, 0.5, '#6f9a6a', '#5e8a5a');
  const floor = Math.round(h * 0.8);
  ground(g, floor - 30, ['#a0958a', '#b0a596', '#7e7468'], r, true);
  for (let x = 4; x < g.w; x += r.int(34, 46)) house(g, r, x, floor - 30, r.int(22, 30), r.int(26, 36), { wall: '#e8d9b8', roof: r.pick(['#b0402a', '#6b4a7a', '#8a5a32']) });
  for (let x = 20; x < g.w; x += r.int(70, 110)) cherryTree(g, r, x, floor - 20, r.int(18, 28));
  for (let x = 40; x < g.w - 30; x += r.int(40, 60)) stall(g, r, x, floor, r.int(16, 22), r.pick(['#b0402a', '#2e6fa8', '#4e8a3a', '#8a5ac0']), '#f4ecd8');
  crowd(g, r, 0, g.w, floor + 14, 80);
  petals(g, r, 600, 0, h);
}

function castleDusk(g, r) {
  const h = g.h;
  sky(g, ['#2a1e4a', '#6a3a6e', '#d0604a', '#f0a84a'], Math.round(h * 0.75));
  g.glow(g.w * 0.3, h * 0.64, 60, hex('#ffd27a'), 0.6);
  g.disc(g.w * 0.3, h * 0.64, 10, hex('#ffe7a8'));
  stars(g, r, 60, Math.round(h * 0.25));
  clouds(g, r, 8, 40, 110, '#c06a6a', '#7a3a5a');
  ridge(g, r, Math.round(h * 0.7), 40, 0.7, '#4a2e4e', '#3a2440');
  const base = Math.round(h * 0.66);
  const cx = Math.round(g.w * 0.55);
  // the hill under the castle
  for (let j = base - 1; j < g.h; j++) {
    const half = 62 + (j - base) * 2.2;
    g.rect(cx - half, j, half * 2, 1, j < base + 1 ? hex('#4a2e4e') : hex('#3a2440'));
  }
  castle(g, r, cx, base, 2, { wall: '#3a2e40', dark: '#241c2a', roof: '#2a2232', lit: true, flag: '#d2552b' });
  ridge(g, r, Math.round(h * 0.82), 18, 0.4, '#2a2030', '#1e1824');
  for (let x = 10; x < g.w; x += r.int(20, 40)) greenTree(g, r, x, Math.round(h * 0.9) + r.int(0, 8), r.int(10, 16), ['#2e3a30', '#232c26', '#3c4a36']);
}

function castleMountain(g, r) {
  const h = g.h;
  sky(g, ['#4a86c8', '#8ab8e8', '#d8ecf8'], Math.round(h * 0.7));
  clouds(g, r, 12, 20, 120, '#ffffff', '#c8dcec');
  ridge(g, r, Math.round(h * 0.5), 70, 1.2, '#8a94a8', '#707a90', Math.round(h * 0.36));
  const peak = ridge(g, r, Math.round(h * 0.7), 40, 1.0, '#6a7488', '#5a6478', Math.round(h * 0.56));
  let cx = Math.round(g.w * 0.62);
  let top = g.h;
  for (let x = Math.round(g.w * 0.5); x < Math.round(g.w * 0.75); x++) if (peak[x] < top) { top = peak[x]; cx = x; }
  // the peak the castle stands on: a rock mass widening downhill
  for (let j = top; j < g.h; j++) {
    const half = 44 + (j - top) * 1.4 + (r() - 0.5) * 3;
    g.rect(cx - half, j, half * 2, 1, j - top < 2 ? hex('#6a7488') : hex('#5a6478'));
  }
  castle(g, r, cx, top + 2, 1.5, { wall: '#c8c0b8', dark: '#8a8290', roof: '#2e4a7a', lit: false, flag: '#b0402a' });
  ridge(g, r, Math.round(h * 0.8), 30, 0.6, '#4e8a3a', '#3f7a34');
  for (let x = 6; x < g.w; x += r.int(10, 22)) greenTree(g, r, x, Math.round(h * 0.92) + r.int(0, 10), r.int(8, 14));
}

function cherryPlaza(g, r) {
  const h = g.h;
  sky(g, ['#f0b0c8', '#f8d8e0', '#fff0e8'], Math.round(h * 0.56));
  clouds(g, r, 10, 10, 70, '#fff6f8', '#f0d0dc');
  const floor = Math.round(h * 0.82);
  ground(g, Math.round(h * 0.5), ['#c8bca8', '#d8ccb8', '#9a8e7e'], r, true);
  for (let x = 0; x < g.w; x += r.int(30, 38)) house(g, r, x, Math.round(h * 0.55), r.int(24, 28), r.int(40, 56), { wall: r.pick(['#f0e4cc', '#e8d0c0', '#dccab0']), roof: r.pick(['#8a3a4a', '#6b4a7a', '#a0522d']) });
  fountain(g, Math.round(g.w / 2), floor - 10);
  for (let x = 30; x < g.w; x += r.int(90, 130)) cherryTree(g, r, x, floor + r.int(-6, 8), r.int(24, 34));
  crowd(g, r, 0, g.w, floor + 18, 40);
  petals(g, r, 1400, 0, h);
}

function marketPlaza(g, r) {
  const h = g.h;
  sky(g, ['#5a9ad8', '#a8d0f0', '#e8f4fc'], Math.round(h * 0.5));
  clouds(g, r, 8, 10, 80, '#ffffff', '#d0e0ee');
  ground(g, Math.round(h * 0.5), ['#a8a090', '#b8b0a0', '#807868'], r, true);
  for (let x = 0; x < g.w; x += r.int(28, 36)) house(g, r, x, Math.round(h * 0.56), r.int(22, 28), r.int(34, 50), { wall: r.pick(['#e8d9b8', '#d8c8a8', '#f0e0c8']), roof: r.pick(['#b0402a', '#8a5a32', '#5a4a6a']) });
  const floor = Math.round(h * 0.78);
  for (let x = 14; x < g.w - 24; x += r.int(36, 52)) stall(g, r, x, floor - r.int(0, 10), r.int(18, 24), r.pick(['#b0402a', '#2e6fa8', '#4e8a3a', '#c08a2a']), '#f4ecd8');
  crowd(g, r, 0, g.w, floor + 16, 60);
  for (let x = 30; x < g.w; x += r.int(80, 120)) greenTree(g, r, x, Math.round(h * 0.6), r.int(12, 18));
}

function portalGathering(g, r) {
  const h = g.h;
  sky(g, ['#0e0a1e', '#22163e', '#3a2458'], Math.round(h * 0.65));
  stars(g, r, 240, Math.round(h * 0.6));
  ridge(g, r, Math.round(h * 0.6), 40, 0.8, '#1e1830', '#181428');
  const floor = Math.round(h * 0.8);
  ground(g, Math.round(h * 0.62), ['#4a4652', '#56525e', '#36323e'], r, true);
  portal(g, r, Math.round(g.w * 0.42), floor - 10, 36, 52);
  crowd(g, r, Math.round(g.w * 0.15), Math.round(g.w * 0.85), floor + 14, 46);
  for (let x = 40; x < g.w; x += r.int(90, 130)) lantern(g, x, floor, 0.45);
  for (let i = 0; i < 80; i++) g.set(g.w * 0.42 + 18 + (r() - 0.5) * 120, floor - 10 - r() * 140, hex('#e0c7ff'));
}

function tableGathering(g, r) {
  const h = g.h;
  sky(g, ['#1e1a3a', '#4a2e5e', '#b0604a'], Math.round(h * 0.62));
  stars(g, r, 120, Math.round(h * 0.3));
  for (let x = 0; x < g.w; x += r.int(30, 40)) house(g, r, x, Math.round(h * 0.6), r.int(24, 30), r.int(36, 48), { wall: '#7a6a5a', roof: '#3a2a3a', lit: true, glow: true });
  ground(g, Math.round(h * 0.6), ['#5a4a3a', '#6a5a48', '#443628'], r, true);
  const floor = Math.round(h * 0.8);
  const tx = Math.round(g.w * 0.18);
  const tw = Math.round(g.w * 0.64);
  for (let i = 0; i < tw; i += 7) person(g, r, tx + i + 2, floor - 4, r.pick(['#4e8a3a', '#b0402a', '#2e6fa8', '#c08a2a', '#8a5ac0']));
  table(g, tx, floor, tw);
  for (let i = 3; i < tw; i += 7) person(g, r, tx + i, floor + 8, r.pick(['#4e8a3a', '#b0402a', '#2e6fa8', '#c08a2a', '#8a5ac0']));
  for (let x = tx; x <= tx + tw; x += Math.round(tw / 4)) lantern(g, x, floor - 24, 0.5);
}

function townNight(g, r) {
  const h = g.h;
  sky(g, ['#070814', '#141a36', '#263058'], Math.round(h * 0.7));
  stars(g, r, 400, Math.round(h * 0.65));
  g.glow(g.w * 0.78, h * 0.18, 40, hex('#c8d8ff'), 0.4);
  g.disc(g.w * 0.78, h * 0.18, 12, hex('#f4f0dc'));
  g.disc(g.w * 0.78 + 5, h * 0.18 - 3, 10, hex('#141a36'));
  ridge(g, r, Math.round(h * 0.62), 40, 0.8, '#141828', '#101420');
  castle(g, r, Math.round(g.w * 0.22), Math.round(h * 0.6), 1, { wall: '#1e2234', dark: '#141828', roof: '#181c2c', lit: true });
  ground(g, Math.round(h * 0.78), ['#2a2a34', '#32323e', '#1e1e28'], r, true);
  for (let x = 0; x < g.w; x += r.int(26, 34)) house(g, r, x, Math.round(h * 0.8) + r.int(0, 6), r.int(22, 28), r.int(30, 46), { wall: '#3a3446', roof: '#221e2c', beam: '#1a1620', lit: true, glow: true });
  for (let x = 20; x < g.w; x += r.int(60, 90)) lantern(g, x, Math.round(h * 0.92), 0.5);
}

// Paints one picture and returns its RGB bytes at full size.
export function renderPicture(pic) {
  const cw = Math.ceil(pic.width / CELL);
  const ch = Math.ceil(pic.height / CELL);
  const g = new Grid(cw, ch);
  pic.paint(g, rng(pic.seed));
  const out = Buffer.alloc(pic.width * pic.height * 3);
  for (let y = 0; y < pic.height; y++) {
    const row = ((y / CELL) | 0) * cw;
    for (let x = 0; x < pic.width; x++) {
      const s = (row + ((x / CELL) | 0)) * 3;
      const d = (y * pic.width + x) * 3;
      out[d] = g.px[s];
      out[d + 1] = g.px[s + 1];
      out[d + 2] = g.px[s + 2];
    }
  }
  return out;
}
