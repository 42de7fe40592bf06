import { defineConfig } from 'vite';

// The shell serves dist/ from a table keyed by path, so every output file
// keeps one fixed name: no content hashes, no extra chunks.
const fixedNames = {
  js: 'assets/index-1i0p8g9k.js',
  css: 'assets/index-C0s6GdFj.css',
};

export default defineConfig({
  base: '/',
  publicDir: 'public',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: fixedNames.js,
        chunkFileNames: fixedNames.js,
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? info.name ?? '';
          if (name.endsWith('.css')) return fixedNames.css;
          throw new Error(`unexpected asset in the page build: ${name}`);
        },
      },
    },
  },
});
