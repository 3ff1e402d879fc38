// getConnectionStatus end to end: what the daemon receives and the
// ConnectionStatusResult the script gets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DaemonClientWrapper, withDaemon, settle } from './addon_and_daemon.mjs';

const ALL_NAMES = ['state', 'profileName', 'lastUpdatedAt', 'samlUrl', 'errorCode', 'errorMessage', 'tunBytesIn',
  'tunBytesOut', 'transportBytesIn', 'transportBytesOut', 'loginBanner', 'warnings'];

test('a full status: every property in order, texts formatted, counters as numbers', async () => {
  await withDaemon(async (daemon) => {
    await daemon.reply('GetConnectionStatus', {
      message: {
        status: {
          profile_name: 'work', state: 2, last_updated_at: '-1700000000123', saml_url: 'https://idp/x',
          error_code: 0x10000002, error_details: { server_message: 'gone away' },
          warnings: [
            { code: 0x10000002, details: { server_message: 'first' } },
            { code: 0x10000007, details: { server_message: 'second' } },
            { code: 0x10000002, details: { server_message: 'third' } },
          ],
          user: 'alice', login_banner: 'Welcome',
        },
        details: {
          tun_bytes_in: '9007199254740993', tun_bytes_out: '2', transport_bytes_in: '3', transport_bytes_out: '-4',
        },
      },
    });
    const r = await new DaemonClientWrapper().getConnectionStatus('work', true);
    assert.deepEqual(Object.keys(r), ALL_NAMES);
    assert.deepEqual(r, {
      state: 2, profileName: 'work', lastUpdatedAt: '-1700000000123', samlUrl: 'https://idp/x',
      errorCode: 268435458, errorMessage: 'gone away',
      tunBytesIn: 2 ** 53, tunBytesOut: 2, transportBytesIn: 3, transportBytesOut: -4,
      loginBanner: 'Welcome', warnings: ['first', 'second', 'third'],
    });
    const [call] = await daemon.requests();
    assert.equal(call.path, '/pellux.PelluxDaemon/GetConnectionStatus');
    assert.deepEqual(call.metadata['x-frontend-type'], ['GUI']);
    assert.deepEqual(call.request, { profile_name: 'work', include_details: true });
    // Each call has its own connection, closed when the body ends.
    assert.equal(await daemon.connections(), 0);
  });
});

test('no status and no details: the empty result', async () => {
  await withDaemon(async (daemon) => {
    const r = await new DaemonClientWrapper().getConnectionStatus('ghost', false);
    assert.deepEqual(Object.keys(r), ['state', 'profileName', 'tunBytesIn', 'tunBytesOut', 'transportBytesIn',
      'transportBytesOut', 'warnings']);
    assert.deepEqual(r, { state: 0, profileName: '', tunBytesIn: 0, tunBytesOut: 0, transportBytesIn: 0,
      transportBytesOut: 0, warnings: [] });
    assert.equal('lastUpdatedAt' in r, false);
    const [call] = await daemon.requests();
    assert.deepEqual(call.request, { profile_name: 'ghost' });
  });
});

test('error details without an error code give neither errorCode nor errorMessage', async () => {
  await withDaemon(async (daemon) => {
    await daemon.reply('GetConnectionStatus', {
      message: { status: { profile_name: 'work', state: 1, error_details: { server_message: 'x' } } },
    });
    const r = await new DaemonClientWrapper().getConnectionStatus('work', false);
    assert.equal('errorCode' in r, false);
    assert.equal('errorMessage' in r, false);
    assert.equal(r.state, 1);
  });
});

test('a daemon error rejects with the method prefix', async () => {
  await withDaemon(async (daemon) => {
    await daemon.reply('GetConnectionStatus', {
      error: { code: 5, message: 'nope', apiError: { code: 0x10000002, details: { server_message: 'No such profile' } } },
    });
    const { error } = await settle(new DaemonClientWrapper().getConnectionStatus('work', false));
    assert.equal(error.code, 'GenericFailure');
    assert.equal(error.message, 'Get connection status failed: No such profile');
  });
});
