// The built dist/ holds exactly the files the shell embeds, under their keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import sharp from 'sharp';
import { DIST } from './harness.mjs';

const PICTURES = {
  'blossom-market-BHU-fAhV.webp': [1554, 642],
  'castle-dusk-D1jiDjXY.webp': [960, 507],
  'castle-mountain-BaPkqr-3.webp': [960, 507],
  'cherry-plaza-C_po7qBZ.webp': [1554, 642],
  'market-plaza-DQjO4GZW.webp': [960, 540],
  'portal-gathering-Dm6BVS2x.webp': [960, 540],
  'table-gathering-CIyyzxr1.webp': [1158, 642],
  'town-night-STBTZIJX.webp': [960, 531],
};
const FONTS = [
  'alegreya-400-700-BCUEsrKK.woff2',
  'alegreya-400-700-italic-BNGsTFBD.woff2',
  'alegreya-sc-500-CAUKc9Vr.woff2',
  'alegreya-sc-700-DeHHvvN0.woff2',
  'jacquard-24-400-BWfeLXqY.woff2',
];

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? files(p) : ['/' + relative(DIST, p)];
  });
}

test('dist holds exactly the 16 asset keys', () => {
  const want = [
    '/index.html',
    '/assets/index-1i0p8g9k.js',
    '/assets/index-C0s6GdFj.css',
    ...FONTS.map((f) => `/assets/${f}`),
    ...Object.keys(PICTURES).map((f) => `/assets/${f}`),
  ];
  assert.deepEqual(files(DIST).sort(), want.sort());
});

test('fonts are WOFF2, pictures WebP of the listed sizes', async () => {
  for (const f of FONTS) assert.equal(readFileSync(join(DIST, 'assets', f)).subarray(0, 4).toString('latin1'), 'wOF2', f);
  for (const [f, [w, h]] of Object.entries(PICTURES)) {
    const meta = await sharp(join(DIST, 'assets', f)).metadata();
    assert.deepEqual([meta.format, meta.width, meta.height], ['webp', w, h], f);
  }
});

test('the mark-up has no inline script and loads one module and one stylesheet', () => {
  const html = readFileSync(join(DIST, 'index.html'), 'utf8');
  assert.equal((html.match(/<script/g) ?? []).length, 1);
  assert.match(html, /<script type="module" crossorigin src="\/assets\/index-1i0p8g9k\.js"><\/script>/);
  assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-C0s6GdFj\.css">/);
  const css = readFileSync(join(DIST, 'assets', 'index-C0s6GdFj.css'), 'utf8');
  for (const f of FONTS) assert.ok(css.includes(`url(/assets/${f})`) || css.includes(`url("/assets/${f}")`), f);
});
