import { defineConfig } from 'vitest/config';

// The page-side library of the shell, tested against a fake bridge.
export default defineConfig({
  test: {
    root: decodeURIComponent(new URL('../..', import.meta.url).pathname),
    include: ['tests/shell/js/*.test.ts'],
    environment: 'node',
  },
});
