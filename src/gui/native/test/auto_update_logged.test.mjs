// What the auto-update functions log and count, read back from the module's
// log file and the user metrics store inside the sandbox.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { addon, addonPath } from './addon_and_daemon.mjs';
import { startLogging } from './log_file.mjs';

const userStore = '/Library/Application Support/OvraVPNClient/metrics/metrics_user.db';
const sql = (query) => execFileSync('sqlite3', ['-readonly', userStore, query], { encoding: 'utf8' }).trim();
const platform = process.arch === 'arm64' ? 'OSX_ARM64' : 'OSX';
const legacyFeed = `https://downloads-regional.vpn-client.ovra.com/${platform}/latest/appcast.xml`;

execFileSync(process.env.PELLUX_MAKE_USER_STORE);
const readLog = startLogging('ovra_vpn_client_gui_auto_update');
addon.initMetrics();

// "LEVEL message fields" of the updater's lines, without time and thread.
const OUR_MESSAGES = ['Auto-update', 'finish_auto_update', 'Rollout config', 'Unexpected error resolving rollout',
  'Region QD', 'All new distributions', 'Sparkle updater', 'Starting Sparkle'];
const ours = (lines) => lines.map((l) => l.match(/Z\s+(ERROR|WARN|INFO|DEBUG|TRACE)\s.*?ThreadId\(\d+\) (.*)$/))
  .filter((m) => m && OUR_MESSAGES.some((prefix) => m[2].startsWith(prefix))).map((m) => `${m[1]} ${m[2]}`);
const reasons = () => sql("SELECT json_extract(fields_json, '$.reason') FROM analytics_events ORDER BY id").split('\n')
  .filter(Boolean);

test('failures are logged and counted with their reason; nothing is thrown', async () => {
  await readLog();
  // No daemon, no update service: the callback still gets the legacy feed.
  const url = await new Promise((resolve) => addon.startAutoUpdate('', undefined, resolve));
  assert.equal(url, legacyFeed);
  const resolution = ours(await readLog());
  assert.equal(resolution[0],
    'WARN Auto-update: could not reach daemon for region resolution; using default region error=GenericFailure, Connection failed: transport error');
  assert.equal(resolution.at(-1),
    'WARN All new distributions failed. Falling back to legacy appcast URL. parent_region=us-west-2');
  assert.equal(resolution.length, 3, resolution.join('\n'));  // one rollout document tried
  assert.deepEqual(reasons(), []);

  assert.equal(addon.startAutoUpdate('x', null, 42), undefined);
  assert.deepEqual(ours(await readLog()),
    ['WARN Auto-update: failed to create main-thread dispatch; skipping error=InvalidArg']);
  assert.deepEqual(reasons(), ['threadsafe_function_creation_failed']);

  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const addon = require(workerData);
     parentPort.postMessage(String(addon.finishAutoUpdate('https://feed.test/appcast.xml', 'x')));`,
    { eval: true, workerData: addonPath });
  assert.equal(await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); }),
    'undefined');
  await worker.terminate();
  assert.deepEqual(ours(await readLog()), ['WARN finish_auto_update called off the main thread; native updater may fail']);
  assert.deepEqual(reasons(), ['threadsafe_function_creation_failed', 'not_on_main_thread']);
  assert.equal(sql('SELECT metric_id, count FROM metric_events_agg'), `${0xF97DEC51}|2`);
});

test('the main thread starts the framework once', async () => {
  await readLog();
  assert.equal(addon.finishAutoUpdate('https://feed.test/appcast.xml', ''), undefined);
  assert.deepEqual(ours(await readLog()), [
    'INFO Sparkle updater started appcast_url=https://feed.test/appcast.xml',
    'INFO Auto-update started appcast_url=https://feed.test/appcast.xml',
  ]);
  assert.equal(addon.finishAutoUpdate('https://feed.test/other.xml', ''), undefined);
  assert.deepEqual(ours(await readLog()), []);
  assert.equal(addon.isUpdateInstalling(), false);
});
