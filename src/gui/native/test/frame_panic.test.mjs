// A body that panics, through the same frame as the real methods (the probe
// add-on; it cannot share a process with the real one: whichever of the two
// comes second refuses to load, see second_copy.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { settle } from '../../../../tests/support/promises.mjs';

const probe = createRequire(import.meta.url)(process.env.PELLUX_GUI_NATIVE_PROBE);

test('a panic in a body rejects that call only', async () => {
  const w = new probe.DaemonClientWrapper();
  const slow = probe.sleepFor.call(w, 300);
  const outcomes = await Promise.all([
    settle(probe.panicWith.call(w, 'invariant broken')),
    settle(probe.panicWith.call(w, '')),
    settle(probe.panicWithoutText.call(w)),
    settle(slow),
  ]);
  assert.deepEqual(outcomes.map(({ error }) => error && [error.constructor.name, error.code, error.message]), [
    ['Error', 'GenericFailure', 'invariant broken'],
    ['Error', 'GenericFailure', 'Panic in async function'],
    ['Error', 'GenericFailure', 'Panic in async function'],
    undefined,
  ]);
  assert.equal(outcomes[3].value, 'slept');
  // Still usable afterwards.
  assert.equal(await probe.sleepFor.call(w, 1), 'slept');
});
