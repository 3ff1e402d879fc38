// The one-call methods end to end: what each resolves with, each one's
// rejection text and code, and what the daemon receives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DaemonClientWrapper, withDaemon, settle } from './addon_and_daemon.mjs';

const API_ERROR = { code: 9, message: 'status text', apiError: { code: 0x10000007, details: { server_message: 'in use' } } };
const PLAIN_ERROR = { code: 14, message: 'gone away' };

// method, arguments, daemon method, daemon reply, resolved value, rejection
// texts for API_ERROR and PLAIN_ERROR.
const METHODS = [
  ['listProfiles', [], 'ListProfiles',
    { profiles: [{ profile_name: 'b', user: 'u', auth_type: 'saml', imported_at: '9', available: true,
      credentials_file_path: '/c', kelv_endpoint_region: 'eu', posture_enabled: true }, { profile_name: 'a' },
    { profile_name: 'b' }] },
    [{ name: 'b', user: 'u', authType: 'saml', available: true, credentialsFilePath: '/c', postureEnabled: true },
      { name: 'a', user: '', authType: '', available: false, credentialsFilePath: '', postureEnabled: false },
      { name: 'b', user: '', authType: '', available: false, credentialsFilePath: '', postureEnabled: false }],
    ['List profiles failed: in use', 'List profiles failed: gone away']],
  ['listConnections', [], 'ListConnections',
    { connections: [{ profile_name: 'z', state: 2, last_updated_at: '0', saml_url: 's', user: 'u' },
      { profile_name: 'y', state: 6, last_updated_at: '1700000000123' }, { profile_name: 'x' }] },
    [{ profileName: 'z', state: 2, lastUpdatedAt: 0 }, { profileName: 'y', state: 6, lastUpdatedAt: 1700000000123 },
      { profileName: 'x', state: 0 }],
    ['List connections failed: in use', 'List connections failed: gone away']],
  ['disconnectAll', [], 'StopConnectionsBeforeQuit', {}, undefined, ['in use', 'gone away']],
  ['putPreference', [' Key\t', 'värde\n'], 'PutPreference', {}, undefined, ['in use', 'gone away']],
  ['listPreferences', [], 'ListPreferences', { preferences: { max_connections: 4294967295 } },
    { enableTelemetry: false, enableUserProfileManagement: false, maxConnections: 4294967295 },
    ['List preferences failed: in use', 'List preferences failed: gone away']],
  ['sendDiagnosticLogs', [], 'SendDiagnosticLogs', { reference_id: '' }, '', ['in use', 'gone away']],
  ['createConnectionProfile', ['Work VPN', '/tmp/work.ovpn'], 'CreateConnectionProfile',
    { ignored_flags: ['route', 'dhcp-option', 'route'] }, { ignoredFlags: ['route', 'dhcp-option', 'route'] },
    ['in use', 'gone away']],
  ['deleteProfile', ['old'], 'DeleteProfile', {}, undefined, ['[268435463] in use', '[1073741824] gone away']],
  ['getOpenvpnConfig', ['work'], 'GetOpenvpnConfig', { config: 'client\r\nremote a 1194\n' },
    'client\r\nremote a 1194\n', ['Get config failed: in use', 'Get config failed: gone away']],
];

test('each method resolves with the daemon\'s answer on a GUI connection of its own', async () => {
  await withDaemon(async (daemon) => {
    const w = new DaemonClientWrapper();
    for (const [method, args, rpc, reply, resolved] of METHODS) {
      await daemon.replyOnce(rpc, { message: reply });
      const value = await w[method](...args);
      assert.deepEqual(value, resolved, method);
      if (value && typeof value === 'object' && !Array.isArray(value)) {
        assert.deepEqual(Object.keys(value), Object.keys(resolved), method);
      }
      const calls = await daemon.requests(true);
      assert.deepEqual(calls.map((c) => c.path), [`/pellux.PelluxDaemon/${rpc}`], method);
      assert.deepEqual(calls[0].metadata['x-frontend-type'], ['GUI'], method);
    }
  });
});

test('each method\'s rejection: its prefix or none, code GenericFailure', async () => {
  await withDaemon(async (daemon) => {
    const w = new DaemonClientWrapper();
    for (const [method, args, rpc, , , texts] of METHODS) {
      for (const [i, error] of [API_ERROR, PLAIN_ERROR].entries()) {
        await daemon.replyOnce(rpc, { error });
        const { error: e } = await settle(w[method](...args));
        assert.ok(e instanceof Error, method);
        assert.equal(e.code, 'GenericFailure', method);
        assert.equal(e.message, texts[i], method);
      }
    }
  });
});

test('what the daemon receives: texts unchanged, never a global profile, the user\'s log directory', async () => {
  await withDaemon(async (daemon) => {
    const w = new DaemonClientWrapper();
    await w.putPreference('', '');
    await w.putPreference(' Key\t', 'värde\n');
    await w.createConnectionProfile('Work VPN', '/tmp/work.ovpn');
    await w.createConnectionProfile('', '');
    const previousHome = process.env.HOME;
    process.env.HOME = '/home/alice/';
    try {
      await w.sendDiagnosticLogs();
    } finally {
      process.env.HOME = previousHome;
    }
    const requests = (await daemon.requests()).map((c) => c.request);
    assert.deepEqual(requests, [
      {},
      { key: ' Key\t', value: 'värde\n' },
      { profile_name: 'Work VPN', config_path: '/tmp/work.ovpn' },
      {},
      // As root too: the user's own directory, formed as it is.
      { caller_log_dir: '/home/alice//.config/OvraVPNClient/logs' },
    ]);
  });
});

test('listPreferences without preferences in the reply rejects; a present empty record resolves', async () => {
  await withDaemon(async (daemon) => {
    const w = new DaemonClientWrapper();
    await daemon.replyOnce('ListPreferences', { message: {} });
    const { error } = await settle(w.listPreferences());
    assert.equal(error.message, 'List preferences failed: Preferences not returned by daemon');
    await daemon.replyOnce('ListPreferences', { message: { preferences: {} } });
    assert.deepEqual(await w.listPreferences(),
      { enableTelemetry: false, enableUserProfileManagement: false, maxConnections: 0 });
  });
});

test('argument errors are thrown at once and contact nothing', async () => {
  await withDaemon(async (daemon) => {
    const w = new DaemonClientWrapper();
    assert.throws(() => w.putPreference('key'), { code: 'StringExpected' });
    assert.throws(() => w.putPreference('key', 1), { code: 'StringExpected' });
    assert.throws(() => w.createConnectionProfile('name'), { code: 'StringExpected' });
    assert.throws(() => w.deleteProfile(null), { code: 'StringExpected' });
    assert.throws(() => w.getOpenvpnConfig(), { code: 'StringExpected' });
    assert.throws(() => DaemonClientWrapper.prototype.listProfiles.call({}), { code: 'InvalidArg' });
    assert.deepEqual(await daemon.requests(), []);
  });
});
