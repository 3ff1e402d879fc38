// finishAutoUpdate starts the update framework on the main thread, and
// isUpdateInstalling follows the framework's install announcement. The
// framework stand-in checks file:// feeds by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Worker } from 'node:worker_threads';
import { eventually } from '../../../../tests/support/promises.mjs';
import { addon, addonPath } from './addon_and_daemon.mjs';

test('only the main thread starts the framework; the install is seen from then on', async () => {
  const dir = fs.mkdtempSync('/tmp/gui-native-feed-');
  const feed = `file://${dir}/appcast.xml`;
  fs.writeFileSync(`${dir}/appcast.xml`, '<rss><item><enclosure sparkle:version="9.0.0" url="x"/></item></rss>');
  try {
    assert.equal(addon.isUpdateInstalling(), false);
    // The first startAutoUpdate makes this thread the main thread.
    addon.startAutoUpdate('', undefined, () => {});

    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       const addon = require(workerData.addonPath);
       parentPort.postMessage(addon.finishAutoUpdate(workerData.feed, 'x'));`,
      { eval: true, workerData: { addonPath, feed } });
    const returned = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    await worker.terminate();
    assert.equal(returned, undefined);
    // Refused off the main thread: nothing was started, so nothing installs.
    assert.equal(await eventually(() => addon.isUpdateInstalling(), Boolean, 500), false);

    assert.equal(addon.finishAutoUpdate(feed, 'ignored'), undefined);
    assert.equal(await eventually(() => addon.isUpdateInstalling()), true);
    assert.equal(addon.isUpdateInstalling('any', 'arguments'), true);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
