// Bad receivers and arguments throw at the call, make no promise and never
// reach the daemon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DaemonClientWrapper, withDaemon } from './addon_and_daemon.mjs';

const w = new DaemonClientWrapper();

// [method, arguments, expected code]
const CASES = [
  ['connectProfile', [], 'StringExpected'],
  ['connectProfile', ['work'], 'BooleanExpected'],
  ['connectProfile', [42, true], 'StringExpected'],
  ['connectProfile', ['work', 'true'], 'BooleanExpected'],
  ['connectProfileWithCredentials', ['work', 'alice', null, undefined, true], 'StringExpected'],
  ['connectProfileWithCredentials', ['work', 'alice', 'pw', 5, true], 'StringExpected'],
  ['connectProfileWithCredentials', ['work', 'alice', 'pw', null, 1], 'BooleanExpected'],
  ['connectProfileWithCredentialsFile', ['work', {}, true], 'StringExpected'],
  ['connectProfileWithCredentialsFile', ['work', '/no/such/file'], 'BooleanExpected'],
  ['getConnectionStatus', [null, false], 'StringExpected'],
  ['getConnectionStatus', ['work', null], 'BooleanExpected'],
  ['disconnectProfile', [Symbol('x')], 'StringExpected'],
];

test('argument errors are thrown synchronously with their codes', async () => {
  await withDaemon(async (daemon) => {
    for (const [method, args, code] of CASES) {
      let returned;
      assert.throws(() => { returned = w[method](...args); }, (e) => {
        assert.ok(e instanceof Error, `${method}: an Error`);
        assert.equal(e.code, code, `${method}(${args.map(String)})`);
        assert.match(e.message, code === 'StringExpected' ? /string/ : /boolean/);
        return true;
      });
      assert.equal(returned, undefined);
    }
    // The message names what was received.
    assert.throws(() => w.connectProfile(42, true), { message: /42.*number/ });
    assert.throws(() => w.connectProfile('work', 'true'), { message: /"true".*string/ });
    // A wrong later argument is reported even when an earlier one is fine,
    // and the first bad one wins.
    assert.throws(() => w.connectProfile(1, 2), { code: 'StringExpected' });
    assert.deepEqual(await daemon.requests(), []);
    assert.equal(await daemon.connections(), 0);
  });
});

test('receivers that are not a DaemonClientWrapper are refused before anything starts', async () => {
  await withDaemon(async (daemon) => {
    const method = DaemonClientWrapper.prototype.getConnectionStatus;
    const foreign = [{}, Object.create(DaemonClientWrapper.prototype), new Map(), () => {}];
    for (const receiver of foreign) {
      assert.throws(() => method.call(receiver, 'work', false), { code: 'InvalidArg', message: /DaemonClientWrapper/ });
    }
    for (const receiver of [undefined, null]) {
      assert.throws(() => method.call(receiver, 'work', false), { code: 'InvalidArg' });
    }
    // Detached from its object, a method has no receiver.
    const { getConnectionStatus } = w;
    assert.throws(() => getConnectionStatus('work', false), { code: 'InvalidArg' });
    assert.throws(() => method.call(7, 'work', false), (e) => typeof e.code === 'string' && e.code !== 'GenericFailure');
    assert.deepEqual(await daemon.requests(), []);
  });
});

test('extra arguments are ignored and optional texts accept undefined or null', async () => {
  await withDaemon(async (daemon) => {
    await daemon.reply('GetConnectionStatus', { message: { status: { profile_name: 'work', state: 2 } } });
    const status = await w.getConnectionStatus('work', false, 'extra', 1);
    assert.equal(status.state, 2);
    assert.equal((await daemon.requests()).length, 1);
  });
});
