import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Absolute paths for the aliases; the config is loaded as a module, so import.meta.url is its file.
const wixal = (name: string) =>
  decodeURIComponent(new URL(`./wixal/js/${name}.ts`, import.meta.url).pathname);

export default defineConfig({
  base: '/',
  plugins: [react()],
  resolve: {
    alias: {
      '@wixal/core': wixal('core'),
      '@wixal/event': wixal('event'),
      '@wixal/dialog': wixal('dialog'),
      '@wixal/path': wixal('path'),
    },
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    sourcemap: false,
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
