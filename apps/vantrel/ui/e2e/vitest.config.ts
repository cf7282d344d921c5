import { defineConfig } from 'vitest/config';

// Browser flows against the real backend: one server and one browser for the
// whole run, so files run one after another.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
