// The method frame across environments: a Worker that loads the add-on
// beside the main thread, and environments that end while calls are
// outstanding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { addonPath, DaemonClientWrapper, withDaemon } from './addon_and_daemon.mjs';

// Runs `source` (an ES module) in a Worker; resolves with its messages.
function inWorker(source, { terminateAfterMs } = {}) {
  const worker = new Worker(source, { eval: true, type: 'module', env: process.env });
  const messages = [];
  worker.on('message', (m) => messages.push(m));
  return new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', (code) => resolve({ code, messages }));
    if (terminateAfterMs !== undefined) setTimeout(() => worker.terminate(), terminateAfterMs);
  });
}

const WORKER_PRELUDE = `
  import { createRequire } from 'node:module';
  import { parentPort } from 'node:worker_threads';
  const require = createRequire(${JSON.stringify(addonPath)});
  const addon = require(${JSON.stringify(addonPath)});
  const w = new addon.DaemonClientWrapper();
`;

test('a Worker gets its own exports and shares the runtime; its end leaves the main thread working', async () => {
  await withDaemon(async (daemon) => {
    await daemon.reply('GetConnectionStatus', { message: { status: { profile_name: 'work', state: 2 } } });
    await daemon.states('slow', [{ state: 1 }]);
    const main = new DaemonClientWrapper();
    const { code, messages } = await inWorker(`${WORKER_PRELUDE}
      parentPort.postMessage(Object.keys(addon));
      parentPort.postMessage(addon.DaemonClientWrapper === undefined);
      const status = await w.getConnectionStatus('work', false);
      parentPort.postMessage(status.state);
    `);
    assert.equal(code, 0);
    assert.deepEqual(messages, [Object.keys(await import('./addon_and_daemon.mjs').then((m) => m.addon)), false, 2]);
    assert.equal((await main.getConnectionStatus('work', false)).state, 2);

    // A Worker that ends while its connect is polling: its call never
    // settles, and when its body ends later (the runtime goes on for the
    // main thread) nothing of the ended environment is touched.
    const ended = await inWorker(`${WORKER_PRELUDE}
      parentPort.postMessage('polling');
      w.connectProfile('slow', false).then(() => parentPort.postMessage('settled'));
    `, { terminateAfterMs: 1500 });
    assert.deepEqual(ended.messages, ['polling']);
    assert.equal((await main.getConnectionStatus('work', false)).state, 2);
    // Started after the Worker's, so it ends after the Worker's body has.
    assert.equal((await main.connectProfile('slow', false)).state, 1);
  });
});

// A fresh node process running `source` against the daemon.
function inProcess(source) {
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', source],
    { encoding: 'utf8', env: process.env, timeout: 60_000 });
  assert.doesNotMatch(result.stderr, /AddressSanitizer|Segmentation|Aborted/);
  return result;
}

test('the host exits cleanly when it ends mid-poll; a later environment gets a fresh runtime', async () => {
  await withDaemon(async (daemon) => {
    await daemon.states('slow', [{ state: 1 }]);
    await daemon.reply('GetConnectionStatus', { message: { status: { profile_name: 'work', state: 2 } } });

    const exited = inProcess(`
      import { createRequire } from 'node:module';
      const addon = createRequire(${JSON.stringify(addonPath)})(${JSON.stringify(addonPath)});
      const w = new addon.DaemonClientWrapper();
      w.connectProfile('slow', false).then(() => console.log('settled'));
      setTimeout(() => process.exit(3), 1500);
    `);
    assert.equal(exited.status, 3, exited.stderr);
    assert.equal(exited.stdout, '');

    // The only environment (a Worker) ends mid-poll and shuts the runtime
    // down; the main thread then loads the add-on and works on a new one.
    const reloaded = inProcess(`
      import { createRequire } from 'node:module';
      import { Worker } from 'node:worker_threads';
      const path = ${JSON.stringify(addonPath)};
      const worker = new Worker(\`
        const addon = require(\${JSON.stringify(path)});
        new addon.DaemonClientWrapper().connectProfile('slow', false);
        require('node:worker_threads').parentPort.postMessage('polling');
      \`, { eval: true, execArgv: [] });
      await new Promise((r) => worker.once('message', r));
      await new Promise((r) => setTimeout(r, 1200));
      await worker.terminate();
      const addon = createRequire(path)(path);
      const status = await new addon.DaemonClientWrapper().getConnectionStatus('work', false);
      console.log(status.state);
    `);
    assert.equal(reloaded.status, 0, reloaded.stderr);
    assert.equal(reloaded.stdout, '2\n');
  });
});

test('an object whose calls have settled or thrown can be collected', async () => {
  const v8 = await import('node:v8');
  const vm = await import('node:vm');
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  let collected = 0;
  const registry = new FinalizationRegistry(() => { collected += 1; });
  await (async () => {
    // No daemon here: each call rejects once the connection fails.
    for (let i = 0; i < 3; i += 1) {
      const w = new DaemonClientWrapper();
      registry.register(w, i);
      await w.getConnectionStatus('work', false).catch(() => {});
      assert.throws(() => w.connectProfile('work', 'yes'));
      await w.disconnectProfile('work').catch(() => {});
    }
  })();
  for (let i = 0; i < 20 && collected < 3; i += 1) {
    gc();
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.equal(collected, 3);
});
