// With no daemon listening every method rejects with the connection error,
// unprefixed, code GenericFailure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { DaemonClientWrapper, socketPath } from './addon_and_daemon.mjs';

const CALLS = [
  ['connectProfile', ['work', false]],
  ['connectProfile', ['work', true]],
  ['connectProfileWithCredentials', ['work', 'alice', 'secret', null, false]],
  ['connectProfileWithCredentialsFile', ['work', '/tmp', false]],
  ['getConnectionStatus', ['work', true]],
  ['disconnectProfile', ['work']],
  ['createConnectionProfile', ['work', '/tmp/work.ovpn']],
  ['deleteProfile', ['work']],
  ['disconnectAll', []],
  ['getOpenvpnConfig', ['work']],
  ['listConnections', []],
  ['listPreferences', []],
  ['listProfiles', []],
  ['pollDaemonState', []],
  ['putPreference', ['key', 'value']],
  ['sendDiagnosticLogs', []],
];

test('every method rejects with "Connection failed: transport error"', async () => {
  assert.equal(fs.existsSync(socketPath), false);
  const w = new DaemonClientWrapper();
  const credentials = fs.mkdtempSync('/tmp/gui-native-creds-');
  fs.writeFileSync(`${credentials}/creds`, 'alice\nsecret\n');
  CALLS[3][1][1] = `${credentials}/creds`;
  try {
    for (const [method, args] of CALLS) {
      const promise = w[method](...args);
      assert.ok(promise instanceof Promise, method);
      await assert.rejects(promise, (e) => {
        assert.ok(e instanceof Error);
        assert.equal(e.code, 'GenericFailure', method);
        assert.equal(e.message, 'Connection failed: transport error', method);
        return true;
      });
    }
  } finally {
    fs.rmSync(credentials, { recursive: true, force: true });
  }
});
