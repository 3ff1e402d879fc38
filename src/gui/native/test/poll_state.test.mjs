// pollDaemonState end to end: the change tag over one cached connection, the
// reconnect and its texts and log lines, calls served in order, and the
// PollResult built from everything the daemon sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DaemonClientWrapper, withDaemon, settle } from './addon_and_daemon.mjs';
import { startLogging, levelAndMessage } from './log_file.mjs';

const readLog = startLogging('ovra_vpn_client_gui_polltest');
const OWN_LINES = ['Daemon state polling recovered', 'Daemon state polling failed, reconnecting',
  'Daemon reconnect failed', 'Daemon state polling failed after reconnect'];
const ownLines = async () => (await readLog()).map((l) => levelAndMessage(l, OWN_LINES)).filter(Boolean);

const PREFERENCES = { enable_telemetry: true, enable_user_profile_management: true, max_connections: 3 };
const tagged = (tag, message = { preferences: PREFERENCES }, extra = {}) =>
  ({ message, initialMetadata: { 'x-poll-etag': tag }, ...extra });

test('the change tag over one cached connection: changed, unchanged, changed', async () => {
  await withDaemon(async (daemon) => {
    await daemon.replyOnce('PollState', tagged('v1'));
    await daemon.replyOnce('PollState', tagged('v1', {}));  // unchanged: no preferences sent
    await daemon.replyOnce('PollState', tagged('v2'));
    const w = new DaemonClientWrapper();
    const results = [];
    for (let i = 0; i < 3; i++) results.push(await w.pollDaemonState());
    assert.deepEqual(results.map((r) => r.hasChanged), [true, false, true]);
    // Absent preferences read as their defaults.
    assert.deepEqual(results[1].preferences, { enableTelemetry: false, enableUserProfileManagement: false,
      maxConnections: 0 });
    const calls = await daemon.requests();
    assert.deepEqual(calls.map((c) => c.metadata['x-poll-etag'] ?? null), [null, ['v1'], ['v1']]);
    assert.ok(calls.every((c) => c.metadata['x-frontend-type'][0] === 'GUI'));
    assert.equal(await daemon.connections(), 1);
    // Another object has its own connection and tag.
    await daemon.replyOnce('PollState', tagged('v2'));
    const other = new DaemonClientWrapper();
    assert.equal((await other.pollDaemonState()).hasChanged, true);
    assert.equal(await daemon.connections(), 2);
    // Both alive until here: collecting one would close its connection.
    assert.ok(w instanceof DaemonClientWrapper && other instanceof DaemonClientWrapper);
  });
  await readLog();
});

test('the daemon stops and comes back: reconnect text, connect text, recovery noticed once', async () => {
  const connectError = 'Connection failed: transport error';
  await withDaemon(async (daemon) => {
    await daemon.reply('PollState', { message: { preferences: PREFERENCES } });
    const w = new DaemonClientWrapper();
    await readLog();
    const steps = [
      { name: 'first call', up: true, lines: [] },
      { name: 'stopped: the cached connection fails, so does the reconnect', up: false,
        message: `Daemon reconnect failed: GenericFailure, ${connectError}`,
        lines: ['WARN Daemon state polling failed, reconnecting', 'ERROR Daemon reconnect failed'] },
      { name: 'still stopped: the connect error alone', up: false, message: connectError, lines: [] },
      { name: 'back', up: true, lines: ['INFO Daemon state polling recovered'] },
      { name: 'healthy', up: true, lines: [] },
    ];
    let up = true;
    for (const step of steps) {
      if (up && !step.up) await daemon.stop();
      if (!up && step.up) await daemon.start();
      up = step.up;
      const { value, error } = await settle(w.pollDaemonState());
      if (step.message) {
        assert.equal(error?.code, 'GenericFailure', step.name);
        assert.equal(error.message, step.message, step.name);
      } else {
        assert.equal(error, undefined, step.name);
        assert.equal(value.hasChanged, true, step.name);
      }
      assert.deepEqual(await ownLines(), step.lines, step.name);
    }
  });
});

test('a failed poll is repaired in the same call; a second failure rejects with "Poll state failed: "', async () => {
  await withDaemon(async (daemon) => {
    await daemon.reply('PollState', { message: { preferences: PREFERENCES } });
    const w = new DaemonClientWrapper();
    await w.pollDaemonState();
    await readLog();
    const refuse = (message) => daemon.replyOnce('PollState', { error: { code: 13, message } });

    await refuse('busy');
    assert.equal((await w.pollDaemonState()).hasChanged, true);
    assert.deepEqual(await ownLines(), ['WARN Daemon state polling failed, reconnecting']);

    await refuse('first');
    await refuse('second');
    const { error } = await settle(w.pollDaemonState());
    assert.equal(error.code, 'GenericFailure');
    assert.equal(error.message, 'Poll state failed: second');
    assert.deepEqual(await ownLines(), ['ERROR Daemon state polling failed after reconnect']);

    await w.pollDaemonState();
    assert.deepEqual(await ownLines(), ['INFO Daemon state polling recovered']);
  });
});

test('calls made together on one object are served one after another, in order, on one connection', async () => {
  await withDaemon(async (daemon) => {
    const answer = (name, extra) => daemon.replyOnce('PollState',
      tagged(`t-${name}`, { preferences: PREFERENCES, profiles: [{ profile_name: name }] }, extra));
    await answer('one', { delayMs: 1000 });
    await answer('two');
    await answer('three');
    const w = new DaemonClientWrapper();
    const results = await Promise.all([w.pollDaemonState(), w.pollDaemonState(), w.pollDaemonState()]);
    assert.deepEqual(results.map((r) => r.profiles[0].name), ['one', 'two', 'three']);
    // Each call sent the tag of the one before it: they ran in turn.
    const calls = await daemon.requests();
    assert.deepEqual(calls.map((c) => c.metadata['x-poll-etag'] ?? null), [null, ['t-one'], ['t-two']]);
    assert.equal(await daemon.connections(), 1);
    assert.ok(w instanceof DaemonClientWrapper);  // alive until here
  });
});

test('the PollResult carries every element in the daemon\'s order, and only the listed properties', async () => {
  await withDaemon(async (daemon) => {
    const status = { profile_name: 'inner', state: 5, last_updated_at: '1700000000123', saml_url: 'https://idp',
      error_code: 0x10000002, error_details: { server_message: 'gone' }, user: 'alice', login_banner: 'Hi',
      warnings: [{ code: 0x10000007, details: { server_message: 'w1' } }, { code: 1, details: { server_message: 'w2' } }] };
    await daemon.replyOnce('PollState', { message: {
      connections: [{ profile_name: 'b', state: 2, last_updated_at: '0', saml_url: 'x' }, { profile_name: 'a', state: 1 },
        { profile_name: 'b', state: 2 }],
      profiles: [{ profile_name: 'p', user: 'u', auth_type: 'saml', imported_at: '5', available: true,
        credentials_file_path: '/c', kelv_endpoint_region: 'eu', posture_enabled: true }, { profile_name: 'q' }],
      preferences: PREFERENCES,
      profile_connections: [{ profile_name: 'with', connection: status }, { profile_name: 'without' },
        { profile_name: 'bare', connection: { state: 0 } }],
    } });
    const r = await new DaemonClientWrapper().pollDaemonState();
    assert.deepEqual(Object.keys(r), ['hasChanged', 'connections', 'profiles', 'preferences', 'profileConnections']);
    assert.deepEqual(r.connections, [{ profileName: 'b', state: 2, lastUpdatedAt: 0 }, { profileName: 'a', state: 1 },
      { profileName: 'b', state: 2 }]);
    assert.deepEqual(r.profiles.map((p) => Object.keys(p)), Array(2).fill(['name', 'user', 'authType', 'available',
      'credentialsFilePath', 'postureEnabled']));
    assert.deepEqual(r.profiles, [
      { name: 'p', user: 'u', authType: 'saml', available: true, credentialsFilePath: '/c', postureEnabled: true },
      { name: 'q', user: '', authType: '', available: false, credentialsFilePath: '', postureEnabled: false }]);
    assert.deepEqual(Object.keys(r.preferences), ['enableTelemetry', 'enableUserProfileManagement', 'maxConnections']);
    assert.deepEqual(r.preferences, { enableTelemetry: true, enableUserProfileManagement: true, maxConnections: 3 });
    const [withConnection, without, bare] = r.profileConnections;
    assert.deepEqual(Object.keys(withConnection.connection), ['state', 'lastUpdatedAt', 'errorMessage', 'samlUrl',
      'loginBanner', 'warnings']);
    assert.deepEqual(withConnection, { profileName: 'with', connection: { state: 5, lastUpdatedAt: 1700000000123,
      errorMessage: 'gone', samlUrl: 'https://idp', loginBanner: 'Hi', warnings: ['w1', 'w2'] } });
    assert.deepEqual(without, { profileName: 'without' });
    assert.equal('connection' in without, false);
    assert.deepEqual(bare, { profileName: 'bare', connection: { state: 0, warnings: [] } });
  });
});

test('empty lists give empty arrays', async () => {
  await withDaemon(async (daemon) => {
    await daemon.replyOnce('PollState', { message: { preferences: {} } });
    const r = await new DaemonClientWrapper().pollDaemonState();
    assert.deepEqual(r, { hasChanged: true, connections: [], profiles: [],
      preferences: { enableTelemetry: false, enableUserProfileManagement: false, maxConnections: 0 },
      profileConnections: [] });
  });
});

test('other methods of the object do not wait for a pending poll', async () => {
  await withDaemon(async (daemon) => {
    await daemon.replyOnce('PollState', tagged('slow', { preferences: PREFERENCES }, { delayMs: 1500 }));
    await daemon.replyOnce('ListProfiles', { message: { profiles: [{ profile_name: 'p' }] } });
    const w = new DaemonClientWrapper();
    const order = [];
    const poll = w.pollDaemonState().then(() => order.push('poll'));
    const list = w.listProfiles().then(() => order.push('listProfiles'));
    await Promise.all([poll, list]);
    assert.deepEqual(order, ['listProfiles', 'poll']);
  });
});

// Indexes of `calls` in the order their promises settled, and their outcomes.
async function settlementOrder(calls) {
  const settledOrder = [];
  const outcomes = await Promise.all(calls.map((call, i) => settle(call).then((outcome) => {
    settledOrder.push(i);
    return outcome;
  })));
  return { settledOrder, outcomes };
}

test('50 overlapping polls settle in the order they were made, each with its own result', async () => {
  const N = 50;
  const inCallOrder = [...Array(N).keys()];
  await withDaemon(async (daemon) => {
    const w = new DaemonClientWrapper();
    for (let round = 0; round < 4; round++) {
      for (let i = 0; i < N; i++) {
        await daemon.replyOnce('PollState', tagged(`r${round}-${i}`,
          { preferences: PREFERENCES, profiles: [{ profile_name: `r${round}-${i}` }] }));
      }
      const { settledOrder, outcomes } = await settlementOrder(inCallOrder.map(() => w.pollDaemonState()));
      assert.deepEqual(settledOrder, inCallOrder, `round ${round}`);
      assert.deepEqual(outcomes.map(({ value }) => value.profiles[0].name), inCallOrder.map((i) => `r${round}-${i}`));
    }
  });
  // No daemon at all: every call fails fast, and still in turn.
  const w = new DaemonClientWrapper();
  for (let round = 0; round < 10; round++) {
    const { settledOrder, outcomes } = await settlementOrder(inCallOrder.map(() => w.pollDaemonState()));
    assert.deepEqual(settledOrder, inCallOrder, `round ${round} without a daemon`);
    assert.ok(outcomes.every(({ error }) => error?.code === 'GenericFailure' && /^Connection failed: /.test(error.message)));
  }
});
