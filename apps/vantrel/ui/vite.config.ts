import { defineConfig } from 'vitest/config';

// The desktop window embeds dist/ as it is: one page, one script, one style
// sheet, referenced relatively so the page loads from any origin.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
  // The simulator templates are shared with the command-line tool and live beside the page.
  server: { fs: { allow: ['.', '../templates'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: { inlineDynamicImports: true },
      // Libraries marked for server components carry a "use client" line that means nothing here.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
