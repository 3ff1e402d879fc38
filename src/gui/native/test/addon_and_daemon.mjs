// Shared by the add-on's script tests: loads the add-on and runs the test
// daemon at the daemon's real socket path. The tests run inside
// tests/sandbox/run (CTest starts them there), where that path is private.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

export const root = process.env.PELLUX_SOURCE_DIR;
export const addonPath = process.env.PELLUX_GUI_NATIVE_ADDON;
export const probePath = process.env.PELLUX_GUI_NATIVE_PROBE;
export const socketPath =
  '/Library/Application Support/OvraVPNClient/runtime/com.ovra.vpn-client.daemon.sock';

if (process.env.PELLUX_SANDBOXED !== '1') {
  throw new Error('these tests use the product\'s fixed paths: run them through tests/sandbox/run (CTest does)');
}

const require = createRequire(import.meta.url);
export const addon = require(addonPath);
export const { DaemonClientWrapper } = addon;

const { startDaemon: startAt } = await import(path.join(root, 'tests/fixtures/daemon/control.mjs'));

// The test daemon at the daemon's fixed socket path.
export async function startDaemon(options = {}) {
  fs.mkdirSync(path.dirname(socketPath), { recursive: true });
  return startAt({ ...options, socketPath });
}

// Runs `body(daemon)` with a fresh daemon and always ends it.
export async function withDaemon(body, options = {}) {
  const daemon = await startDaemon(options);
  try {
    return await body(daemon);
  } finally {
    await daemon.exit();
  }
}

export { settle } from '../../../../tests/support/promises.mjs';
