import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

const wixal = (name: string) => fileURLToPath(new URL(`./wixal/js/${name}.ts`, import.meta.url));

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
