// A second copy of the module in one process: the host is never ended; the
// copy that comes second refuses to load with an error that says why, and
// the first goes on working. Each case runs in a node process of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { addonPath, probePath } from './addon_and_daemon.mjs';

// Requires each path in turn in one fresh node process; reports per path
// what loading it gave, then whether the first module still works.
function loadInOneProcess(paths) {
  const source = `
    const results = [];
    const loaded = [];
    for (const p of ${JSON.stringify(paths)}) {
      try {
        loaded.push(require(p));
        results.push({ loaded: true });
      } catch (e) {
        results.push({ loaded: false, code: e.code, message: e.message });
      }
    }
    // The first module still serves calls (no daemon: its connect error).
    new loaded[0].DaemonClientWrapper().listProfiles().then(
      () => results.push('resolved'),
      (e) => results.push(e.message.startsWith('Connection failed: ') ? 'connect error' : e.message))
      .finally(() => console.log(JSON.stringify(results)));
  `;
  const run = spawnSync(process.execPath, ['-e', source], { encoding: 'utf8', env: process.env, timeout: 60_000 });
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.doesNotMatch(run.stderr, /libprotobuf FATAL|AddressSanitizer/);
  return JSON.parse(run.stdout.trim().split('\n').at(-1));
}

const refused = (copy) => ({
  loaded: false,
  code: 'GenericFailure',
  message: 'A second copy of the GUI native module cannot run in this process: the daemon contract "pellux.proto" ' +
    'is already registered by another module loaded into it (another copy of this module, or another add-on built ' +
    `with the contract). This copy: ${copy}`,
});

test('a second copy refuses to load and names the cause; the same file by another path is one copy', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellux-second-copy-'));
  try {
    const copy = path.join(dir, 'copy', 'libovra_client_vpn_gui_native.node');
    fs.mkdirSync(path.dirname(copy));
    fs.copyFileSync(addonPath, copy);
    const hardLink = path.join(dir, 'hard-link.node');
    fs.linkSync(copy, hardLink);
    const symlink = path.join(dir, 'symlink.node');
    fs.symlinkSync(copy, symlink);

    const cases = [
      { name: 'a copied file after the original', paths: [addonPath, copy], expect: [{ loaded: true }, refused(copy)] },
      { name: 'the original after a copied file', paths: [copy, addonPath],
        expect: [{ loaded: true }, refused(addonPath)] },
      { name: 'asked again, it refuses again', paths: [addonPath, copy, copy],
        expect: [{ loaded: true }, refused(copy), refused(copy)] },
      { name: 'another add-on built with the contract, after the module', paths: [addonPath, probePath],
        expect: [{ loaded: true }, refused(probePath)] },
      { name: 'the module after another add-on built with the contract', paths: [probePath, addonPath],
        expect: [{ loaded: true }, refused(addonPath)] },
      { name: 'a hard link: the same file, loaded once', paths: [copy, hardLink],
        expect: [{ loaded: true }, { loaded: true }] },
      { name: 'a symbolic link: the same file, loaded once', paths: [copy, symlink],
        expect: [{ loaded: true }, { loaded: true }] },
    ];
    for (const c of cases) {
      assert.deepEqual(loadInOneProcess(c.paths), [...c.expect, 'connect error'], c.name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
