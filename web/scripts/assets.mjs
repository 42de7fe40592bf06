// Fills public/assets with the files the page loads by fixed name: the five
// font faces copied from the @fontsource packages and the eight pictures
// painted by pictures.mjs. Vite copies public/ into dist/ unchanged.
import { copyFileSync, mkdirSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import sharp from 'sharp';
import { PICTURES, renderPicture } from './pictures.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'public', 'assets');
const modules = join(root, 'node_modules');
mkdirSync(out, { recursive: true });

const FONTS = [
  ['@fontsource-variable/alegreya/files/alegreya-latin-wght-normal.woff2', 'alegreya-400-700-BCUEsrKK.woff2'],
  ['@fontsource-variable/alegreya/files/alegreya-latin-wght-italic.woff2', 'alegreya-400-700-italic-BNGsTFBD.woff2'],
  ['@fontsource/alegreya-sc/files/alegreya-sc-latin-500-normal.woff2', 'alegreya-sc-500-CAUKc9Vr.woff2'],
  ['@fontsource/alegreya-sc/files/alegreya-sc-latin-700-normal.woff2', 'alegreya-sc-700-DeHHvvN0.woff2'],
  ['@fontsource/jacquard-24/files/jacquard-24-latin-400-normal.woff2', 'jacquard-24-400-BWfeLXqY.woff2'],
];
// A font already in place is left alone, so its time stamp says when it last changed.
const same = (a, b) => existsSync(b) && readFileSync(a).equals(readFileSync(b));
for (const [from, to] of FONTS) {
  if (!same(join(modules, from), join(out, to))) copyFileSync(join(modules, from), join(out, to));
}

// Painting and encoding take a few seconds, so pictures are redone only when
// the painter or the encoder changed since they were last written.
const encoder = { quality: 88, effort: 4, smartSubsample: true };
const stamp = createHash('sha256')
  .update(readFileSync(join(root, 'scripts', 'pictures.mjs')))
  .update(JSON.stringify({ encoder, sharp: sharp.versions }))
  .digest('hex');
const stampFile = join(modules, '.cache', 'talven-pictures.sha256');
mkdirSync(dirname(stampFile), { recursive: true });
const fresh = existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp &&
  PICTURES.every((p) => existsSync(join(out, p.key)));
if (!fresh) {
  sharp.concurrency(1);
  for (const pic of PICTURES) {
    const rgb = renderPicture(pic);
    await sharp(rgb, { raw: { width: pic.width, height: pic.height, channels: 3 } })
      .webp(encoder)
      .toFile(join(out, pic.key));
  }
  writeFileSync(stampFile, stamp);
}
