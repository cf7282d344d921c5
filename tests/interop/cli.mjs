// Runs the built vantrel-cli and collects what it printed.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = path.resolve(root, process.env.VANTREL_BUILD_DIR ?? 'build/ci');
// VANTREL_CLI names another program to run instead, such as the Windows build under Wine.
export const cliPath = process.env.VANTREL_CLI ?? path.join(buildDir, 'apps/vantrel/cli/vantrel-cli');

export function cli(...args) {
  return cliWith({}, ...args);
}

// As cli, with these variables added to the environment.
export function cliWith(env, ...args) {
  const r = spawnSync(cliPath, args, { encoding: 'utf8', timeout: 60_000, env: { ...process.env, ...env } });
  // Still running at the limit is a hang, whatever the program returns once signalled.
  if (r.error) throw new Error(`vantrel-cli ${args.join(' ')}: ${r.error.message}\n${r.stderr}`);
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}
