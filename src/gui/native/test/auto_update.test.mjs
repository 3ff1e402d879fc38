// startAutoUpdate and finishAutoUpdate from script: argument checks, and the
// callback's URL when neither the daemon nor the update service answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { eventually } from '../../../../tests/support/promises.mjs';
import { addon, addonPath, withDaemon } from './addon_and_daemon.mjs';

const platform = process.arch === 'arm64' ? 'OSX_ARM64' : 'OSX';
const legacyFeed = `https://downloads-regional.vpn-client.ovra.com/${platform}/latest/appcast.xml`;
const noop = () => {};

test('arguments that must be strings throw StringExpected', () => {
  const calls = [
    ['startAutoUpdate', []],
    ['startAutoUpdate', [5, undefined, noop]],
    ['startAutoUpdate', [null, 'x', noop]],
    ['finishAutoUpdate', []],
    ['finishAutoUpdate', ['https://feed.test/appcast.xml']],
    ['finishAutoUpdate', ['https://feed.test/appcast.xml', null]],
    ['finishAutoUpdate', [{}, 'x']],
  ];
  for (const [name, args] of calls) {
    assert.throws(() => addon[name](...args), (e) => {
      assert.equal(e.code, 'StringExpected', `${name}(${args.length} arguments)`);
      return true;
    });
  }
});

test('a callback that is not a function is skipped without a throw', () => {
  for (const callback of [42, undefined, 'f', {}]) {
    assert.equal(addon.startAutoUpdate('', null, callback), undefined);
  }
});

test('with nothing answering, the callback gets the legacy feed URL once, on this thread', async () => {
  let calls = 0;
  const received = new Promise((resolve) => {
    const result = addon.startAutoUpdate('', undefined, function (...args) {
      calls += 1;
      resolve({ args, receiver: this });
    });
    assert.equal(result, undefined);
  });
  const { args, receiver } = await received;
  assert.deepEqual(args, [legacyFeed]);
  assert.equal(receiver, undefined);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(calls, 1);
});

test('the region comes from the daemon\'s profiles, asked on a connection marked GUI, closed afterwards', async () => {
  await withDaemon(async (daemon) => {
    await daemon.reply('ListProfiles', {
      message: { profiles: [{ profile_name: 'a', kelv_endpoint_region: 'eu-central-1' }, { profile_name: 'b' }] },
    });
    const url = await new Promise((resolve) => addon.startAutoUpdate('', undefined, resolve));
    // Nothing answers at the update service here: the legacy feed is the last resort.
    assert.equal(url, legacyFeed);
    const requests = await daemon.requests();
    assert.deepEqual(requests.map((r) => r.method), ['ListProfiles']);
    assert.deepEqual(requests[0].metadata['x-frontend-type'], ['GUI']);
    // The close travels to the daemon on its own; give it a moment.
    assert.equal(await eventually(() => daemon.connections(), (open) => open === 0), 0);
  });
});

test('a Worker gets its own callback', async () => {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const addon = require(workerData);
     addon.startAutoUpdate('x', 1, (url) => parentPort.postMessage(url));`,
    { eval: true, workerData: addonPath });
  try {
    const url = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    assert.equal(url, legacyFeed);
  } finally {
    await worker.terminate();
  }
});

test('a Worker that ends while its resolution runs leaves the task to finish harmlessly', async () => {
  await withDaemon(async (daemon) => {
    // The daemon answers late, so the task hands its URL over after the Worker is gone.
    await daemon.reply('ListProfiles', { message: { profiles: [] }, delayMs: 500 });
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       const addon = require(workerData);
       addon.startAutoUpdate('', undefined, () => parentPort.postMessage('called'));
       parentPort.postMessage('started');`,
      { eval: true, workerData: addonPath });
    const messages = [];
    worker.on('message', (m) => messages.push(m));
    await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    await eventually(() => daemon.requests(), (requests) => requests.length > 0, 2000);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.deepEqual(messages, ['started']);
    // This process goes on: the main thread's own auto-update still works.
    const url = await new Promise((resolve) => addon.startAutoUpdate('', undefined, resolve));
    assert.equal(url, legacyFeed);
  });
});
