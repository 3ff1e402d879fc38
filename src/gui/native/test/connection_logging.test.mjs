// What the connection methods write to the log: the credentials-file
// warning with the profile, and never a password or an MFA code, even at the
// most verbose filter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DaemonClientWrapper, withDaemon, settle } from './addon_and_daemon.mjs';
import { startLogging, logText } from './log_file.mjs';

process.env.PELLUX_LOG = 'trace';
const PREFIX = 'gui_native_connection_logging';
const linesSinceLastRead = startLogging(PREFIX);

test('a credentials file that cannot be read is warned about with the profile and the reason', async () => {
  const missing = path.join(os.tmpdir(), 'gui-native-no-such-creds');
  const { error } = await settle(new DaemonClientWrapper().connectProfileWithCredentialsFile('office', missing, false));
  const lines = (await linesSinceLastRead()).filter((l) => l.includes('Failed to read credentials file'));
  assert.equal(lines.length, 1);
  assert.match(lines[0], /\sWARN .*Failed to read credentials file/);
  assert.match(lines[0], /profile=office/);
  assert.ok(lines[0].includes(error.message), `${lines[0]} names "${error.message}"`);
});

test('passwords and MFA codes never reach the log', async () => {
  const password = 'Pw-4f9c1e-never-logged';
  const mfa = '918273645';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gui-native-creds-'));
  try {
    const file = path.join(dir, 'creds');
    fs.writeFileSync(file, `carol\n${password}-file\n${mfa}1\n`);
    await withDaemon(async (daemon) => {
      await daemon.states('work', [{ state: 1 }, { state: 2 }]);
      const w = new DaemonClientWrapper();
      await w.connectProfileWithCredentials('work', 'carol', password, mfa, false);
      await w.connectProfileWithCredentialsFile('work', file, false);
      await daemon.states('bad', [{ state: 0, error_code: 0x10000002 }]);
      await settle(w.connectProfileWithCredentials('bad', 'carol', password, mfa, false));
    });
    const lines = await linesSinceLastRead();
    assert.ok(lines.some((l) => l.includes('Requesting connection to profile with credentials')));
    const text = logText(PREFIX);
    assert.equal(text.includes(password), false);
    assert.equal(text.includes(mfa), false);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
