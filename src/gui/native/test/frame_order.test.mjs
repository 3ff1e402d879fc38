// Calls that share a settlement order settle in the order they were made,
// through the same frame as pollDaemonState (the probe add-on, whose bodies
// can be made to end in any order on purpose).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const probe = createRequire(import.meta.url)(process.env.PELLUX_GUI_NATIVE_PROBE);

// Starts one call per delay; resolves with the indexes in settlement order.
async function settlementOrder(method, w, delays) {
  const settled = [];
  await Promise.all(delays.map((ms, i) => method.call(w, ms).then((value) => {
    assert.equal(value, 'slept');
    settled.push(i);
  })));
  return settled;
}

test('bodies that end out of order still settle in call order', async () => {
  const delays = [400, 0, 200, 0, 100, 300, 20, 0];
  const w = new probe.DaemonClientWrapper();
  // The same bodies without an order settle as they end: the case is real.
  assert.notDeepEqual(await settlementOrder(probe.sleepFor, w, delays), delays.map((_, i) => i));
  assert.deepEqual(await settlementOrder(probe.sleepInTurn, w, delays), delays.map((_, i) => i));
  // And the order goes on for later calls.
  assert.deepEqual(await settlementOrder(probe.sleepInTurn, w, [50, 0]), [0, 1]);
  // Another object's calls are not held back by this one's.
  const other = new probe.DaemonClientWrapper();
  const order = [];
  await Promise.all([probe.sleepInTurn.call(w, 300).then(() => order.push('slow')),
    probe.sleepInTurn.call(other, 0).then(() => order.push('other'))]);
  assert.deepEqual(order, ['other', 'slow']);
});
