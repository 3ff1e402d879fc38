// The connect and disconnect methods end to end against the test daemon:
// request order, the connect poll's outcomes, credentials as the daemon
// receives them, the agent check, and calls running side by side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually } from '../../../../tests/support/promises.mjs';
import { DaemonClientWrapper, withDaemon, settle } from './addon_and_daemon.mjs';

const CONNECTING = 1;
const CONNECTED = 2;
const DISCONNECTED = 0;
const WAITING_FOR_IDENTITY = 5;
const AGENT_PROGRAM = '/Applications/Ovra VPN Client/Ovra VPN Client.app/Contents/Helpers/ovra-vpn-client-agent';

const methodsOf = (calls) => calls.map((c) => c.method);
// The request as sent, without the loader's markers of optional fields.
const sent = (request) => JSON.parse(JSON.stringify(request, (k, v) => (k.startsWith('_') ? undefined : v)));

test('connectProfile: how each connect poll ends', async () => {
  // [profile, statuses the daemon reports in turn, expected outcome]
  const CASES = [
    ['reaches-connected', [{ state: CONNECTING }, { state: CONNECTED, last_updated_at: '17' }],
      { state: CONNECTED, lastUpdatedAt: '17' }],
    ['waits-for-identity', [{ state: WAITING_FOR_IDENTITY }], { state: WAITING_FOR_IDENTITY }],
    ['saml', [{ state: CONNECTING, saml_url: 'https://idp.example/sso' }],
      { state: CONNECTING, samlUrl: 'https://idp.example/sso' }],
    ['refused', [{ state: CONNECTING }, { state: DISCONNECTED, error_code: 0x10000002,
      error_details: { server_message: 'Profile is gone' } }], { error: 'Profile is gone' }],
    ['dropped', [{ state: DISCONNECTED }], { error: 'Connection failed' }],
  ];
  await withDaemon(async (daemon) => {
    for (const [profile, statuses] of CASES) await daemon.states(profile, statuses);
    const w = new DaemonClientWrapper();
    const outcomes = await Promise.all(CASES.map(([profile]) => settle(w.connectProfile(profile, false))));
    for (const [i, [profile, , expected]] of CASES.entries()) {
      const { value, error } = outcomes[i];
      if (expected.error) {
        assert.equal(error?.code, 'GenericFailure', profile);
        assert.equal(error.message, expected.error, profile);
        continue;
      }
      assert.equal(error, undefined, profile);
      assert.deepEqual(value, {
        state: expected.state, profileName: profile,
        ...(expected.lastUpdatedAt ? { lastUpdatedAt: expected.lastUpdatedAt } : {}),
        ...(expected.samlUrl ? { samlUrl: expected.samlUrl } : {}),
        tunBytesIn: 0, tunBytesOut: 0, transportBytesIn: 0, transportBytesOut: 0, warnings: [],
      }, profile);
    }
    const calls = await daemon.requests();
    for (const [profile] of CASES) {
      const mine = calls.filter((c) => c.request.profile_name === profile);
      assert.equal(mine[0].method, 'StartConnection', profile);
      assert.deepEqual(mine[0].request, { profile_name: profile });
      assert.ok(mine.slice(1).every((c) => c.method === 'GetConnectionStatus'), profile);
      assert.ok(mine.every((c) => c.metadata['x-frontend-type'][0] === 'GUI'), profile);
    }
  });
});

test('connectProfile resolves with the last status when 10 seconds pass', async () => {
  await withDaemon(async (daemon) => {
    await daemon.states('slow', [{ state: CONNECTING }]);
    // The daemon reports transferred bytes; the connect path never shows them.
    await daemon.reply('GetConnectionStatus', { message: { details: { tun_bytes_in: '99' } } });
    const started = Date.now();
    const r = await new DaemonClientWrapper().connectProfile('slow', false);
    const took = Date.now() - started;
    assert.equal(r.state, CONNECTING);
    assert.equal(r.tunBytesIn, 0);
    assert.ok(took >= 9500 && took < 14000, `took ${took} ms`);
  });
});

test('disconnectProfile: StopConnection, then polls until Disconnected; resolves with the profile name', async () => {
  await withDaemon(async (daemon) => {
    await daemon.states('work', [{ state: CONNECTED }, { state: DISCONNECTED, profile_name: 'work' }]);
    assert.equal(await new DaemonClientWrapper().disconnectProfile('work'), 'work');
    const calls = await daemon.requests();
    assert.deepEqual(methodsOf(calls), ['StopConnection', 'GetConnectionStatus', 'GetConnectionStatus']);
    assert.deepEqual(calls[0].request, { profile_name: 'work' });

    await daemon.replyOnce('StopConnection', { error: { code: 13, message: 'daemon broke' } });
    const { error } = await settle(new DaemonClientWrapper().disconnectProfile('work'));
    assert.equal(error.code, 'GenericFailure');
    assert.equal(error.message, 'daemon broke');
  });
});

test('connectProfileWithCredentials: the credentials as the daemon receives them', async () => {
  // [MFA argument, credentials the daemon must see besides user and password]
  const CASES = [
    [undefined, {}],
    [null, {}],
    ['', { mfa_code: '' }],
    ['123456', { mfa_code: '123456' }],
  ];
  await withDaemon(async (daemon) => {
    const w = new DaemonClientWrapper();
    for (const [i, [mfa, extra]] of CASES.entries()) {
      const profile = `creds-${i}`;
      await daemon.states(profile, [{ state: CONNECTED, profile_name: `${profile}-final` }]);
      assert.equal(await w.connectProfileWithCredentials(profile, 'alice', 'pä$$word', mfa, false), `${profile}-final`);
      const [start] = (await daemon.requests(true)).filter((c) => c.method === 'StartConnection');
      assert.deepEqual(sent(start.request), {
        profile_name: profile, credentials: { username: 'alice', password: 'pä$$word', ...extra },
      }, String(mfa));
    }
    await daemon.states('bad', [{ state: DISCONNECTED, error_code: 0x10000002 }]);
    const { error } = await settle(w.connectProfileWithCredentials('bad', 'alice', 'pw', null, false));
    assert.equal(error.code, 'GenericFailure');
    assert.ok(error.message.length > 0);
  });
});

test('connectProfileWithCredentialsFile: reads the file first, then connects with what it holds', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gui-native-creds-'));
  try {
    const file = path.join(dir, 'creds');
    fs.writeFileSync(file, 'bob\nhunter2\n 654321 \n');
    await withDaemon(async (daemon) => {
      await daemon.states('work', [{ state: CONNECTED }]);
      const w = new DaemonClientWrapper();
      assert.equal(await w.connectProfileWithCredentialsFile('work', file, false), 'work');
      const [start] = await daemon.requests(true);
      assert.deepEqual(sent(start.request), {
        profile_name: 'work', credentials: { username: 'bob', password: 'hunter2', mfa_code: '654321' },
      });

      // A file that cannot be read: the reader's text, and no request.
      const { error } = await settle(w.connectProfileWithCredentialsFile('work', path.join(dir, 'missing'), true));
      assert.equal(error.code, 'GenericFailure');
      assert.match(error.message, /^Unable to read credentials file: /);
      assert.deepEqual(await daemon.requests(), []);
      assert.equal(fs.existsSync(AGENT_PROGRAM), false);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the posture agent is started before connecting only when asked', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gui-native-agent-'));
  const report = path.join(dir, 'started');
  fs.mkdirSync(path.dirname(AGENT_PROGRAM), { recursive: true });
  fs.writeFileSync(AGENT_PROGRAM, `#!/bin/sh\necho started >> '${report}'\n`, { mode: 0o755 });
  const started = async () => {
    // The agent is detached; give it a moment to write its line.
    await eventually(() => fs.existsSync(report), Boolean, 1000);
    return fs.existsSync(report) ? fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).length : 0;
  };
  try {
    await withDaemon(async (daemon) => {
      await daemon.states('work', [{ state: CONNECTED }]);
      const w = new DaemonClientWrapper();
      await w.connectProfile('work', false);
      await w.connectProfileWithCredentials('work', 'alice', 'pw', null, false);
      assert.equal(await started(), 0);
      await w.connectProfile('work', true);
      assert.equal(await started(), 1);
      await w.connectProfileWithCredentials('work', 'alice', 'pw', null, true);
      await eventually(started, (n) => n >= 2);
      assert.equal(await started(), 2);
    });
    // No daemon: the connect error comes first and the agent is not started.
    const { error } = await settle(new DaemonClientWrapper().connectProfile('work', true));
    assert.equal(error.message, 'Connection failed: transport error');
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await started(), 2);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync('/Applications/Ovra VPN Client', { recursive: true, force: true });
  }
});

test('two connects at once run side by side on two connections', async () => {
  await withDaemon(async (daemon) => {
    await daemon.states('a', [{ state: CONNECTING }, { state: CONNECTED }]);
    await daemon.states('b', [{ state: CONNECTING }, { state: CONNECTED }]);
    const w = new DaemonClientWrapper();
    const started = Date.now();
    const both = Promise.all([w.connectProfile('a', false), w.connectProfile('b', false)]);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await daemon.connections(), 2);
    const [a, b] = await both;
    assert.deepEqual([a.state, b.state], [CONNECTED, CONNECTED]);
    // Each needs two polls a second apart; one after the other would take 4 s.
    assert.ok(Date.now() - started < 3500);
    const starts = (await daemon.requests()).map((c) => c.method).slice(0, 2);
    assert.deepEqual(starts, ['StartConnection', 'StartConnection']);
    assert.equal(await daemon.connections(), 0);
  });
});
