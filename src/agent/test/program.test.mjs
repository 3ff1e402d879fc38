// The agent program end to end, at its fixed locations inside the test
// sandbox, called by @grpc/grpc-js.
import { test, afterEach, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  Agent, asNobody, call, canConnect, grpc, collectPath, decodeResponse, encodeRequest, eventually, killRunningAgents,
  lockPath, logDir, logText, nobodyReadableDir, resetLocations, socketPath,
} from './agent_harness.mjs';
import { sleep } from '../../../tests/support/promises.mjs';

const program = process.env.PELLUX_AGENT_TEST_PROGRAM;
const realProgram = process.env.PELLUX_AGENT_PROGRAM;

beforeEach(() => resetLocations());
afterEach(() => killRunningAgents());

test('serves root callers: one result per entry in order, other paths unimplemented', async () => {
  const agent = await new Agent(program).ready();

  const st = fs.lstatSync(socketPath);
  assert.ok(st.isSocket());
  assert.equal(st.mode & 0o7777, 0o600);
  assert.equal(st.uid, process.getuid());

  const answer = await call(collectPath, encodeRequest([3, 1]));
  assert.equal(answer.code, 0);
  const { results } = decodeResponse(answer.bytes);
  assert.deepEqual(results.map((r) => [r.provider, r.errorCode, r.token, r.details]), [
    [3, 1, '', { timeout_ms: '200' }],
    [1, 0, 'eyJ.crowdstrike.test', {}],
  ]);

  // Packed and unpacked forms of [1] are the same request.
  const packed = await call(collectPath, [0x0a, 0x01, 0x01]);
  const unpacked = await call(collectPath, [0x08, 0x01]);
  assert.deepEqual(decodeResponse(packed.bytes), decodeResponse(unpacked.bytes));

  for (const other of ['/agent.AgentService/Other', '/agent.agentservice/collectposture', '/x.Y/Z']) {
    assert.deepEqual(await call(other, [0x0a, 0x01, 0x01]), { code: 12, details: '' }, other);
  }
  assert.deepEqual(await call(collectPath, encodeRequest([0, 9])), { code: 3, details: 'unknown provider value: 9' });
  assert.deepEqual(await call(collectPath, [0x0a, 0x05, 0x01]), {
    code: 13, details: 'failed to decode Protobuf message: CollectPostureRequest.providers: buffer underflow',
  });

  assert.deepEqual(await agent.stop('SIGTERM'), { code: 0, signal: null });
  // Both files stay; only the lock on the lock file is gone.
  assert.ok(fs.lstatSync(socketPath).isSocket());
  assert.equal(fs.lstatSync(lockPath).mode & 0o7777, 0o600);
  const log = logText();
  assert.match(log, /INFO .*Ovra VPN Client Agent starting/);
  assert.match(log, /WARN .*Provider collection timed out provider=Jumpcloud timeout_ms=200/);
  assert.match(log, /INFO .*SIGTERM received, shutting down/);
  assert.match(log, /INFO .*Agent shut down gracefully/);
  assert.doesNotMatch(log, /eyJ/);
});

test('a second agent of the user exits with 10; a killed agent leaves the lock free', async () => {
  const first = await new Agent(program).ready();
  const socketBefore = fs.lstatSync(socketPath).ino;

  const second = new Agent(program);
  assert.deepEqual(await second.exit(), { code: 10, signal: null });
  assert.equal(fs.lstatSync(socketPath).ino, socketBefore, 'the socket of the first agent is left alone');
  assert.match(logText(), /INFO .*Another Agent instance is already running; exiting/);
  assert.equal((await call(collectPath, encodeRequest([1]))).code, 0);

  assert.deepEqual(await first.stop('SIGKILL'), { code: null, signal: 'SIGKILL' });
  const third = await new Agent(program).ready();
  assert.deepEqual(await third.stop('SIGINT'), { code: 0, signal: null });
  assert.match(logText(), /INFO .*Ctrl\+C received, shutting down/);
});

test('start-up failures end with their own exit codes', async (t) => {
  const lockTarget = path.join(os.tmpdir(), `agent-lock-target-${process.pid}`);
  const cases = [
    {
      name: 'stale regular file at the socket path is replaced',
      prepare: () => fs.writeFileSync(socketPath, 'left over'),
      code: null,
    },
    {
      name: 'directory at the socket path',
      prepare: () => fs.mkdirSync(path.join(socketPath, 'inside'), { recursive: true }),
      code: 12,
      log: /ERROR .*Transport creation failed: Failed to remove existing socket file: Is a directory \(os error 21\) fatal=true/,
    },
    {
      name: 'link at the socket path, even to a harmless file',
      prepare: () => { fs.writeFileSync(lockTarget + '.sock', 'keep'); fs.symlinkSync(lockTarget + '.sock', socketPath); },
      code: 12,
      log: new RegExp(`Transport creation failed: ${socketPath.replaceAll('.', '\\.')} is a symlink, refusing to proceed fatal=true`),
      after: () => assert.equal(fs.readFileSync(lockTarget + '.sock', 'utf8'), 'keep'),
    },
    {
      name: 'link at the lock path',
      prepare: () => { fs.writeFileSync(lockTarget, ''); fs.symlinkSync(lockTarget, lockPath); },
      code: 11,
      log: /ERROR .*Failed to acquire single-instance lock: Failed to open lock file .* fatal=true/,
    },
    {
      name: 'log directory cannot be made',
      prepare: () => { fs.mkdirSync(path.dirname(logDir), { recursive: true }); fs.writeFileSync(logDir, 'not a directory'); },
      code: 14,
      stderr: /^Agent failed to initialize logging: .+\n$/,
      after: () => assert.ok(!fs.existsSync(lockPath), 'no lock is taken'),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      resetLocations();
      for (const p of [lockTarget, lockTarget + '.sock']) fs.rmSync(p, { force: true });
      c.prepare();
      const agent = new Agent(program);
      if (c.code === null) {
        await agent.ready();
        assert.equal(fs.lstatSync(socketPath).mode & 0o7777, 0o600);
        assert.ok(fs.lstatSync(socketPath).isSocket());
        assert.deepEqual(await agent.stop(), { code: 0, signal: null });
        return;
      }
      assert.deepEqual(await agent.exit(), { code: c.code, signal: null });
      if (c.log) assert.match(logText(), c.log);
      if (c.stderr) assert.match(agent.stderr, c.stderr);
      c.after?.();
      if (c.code === 12) {
        // The lock was released on the way out: a new agent can start at once.
        fs.rmSync(socketPath, { force: true, recursive: true });
        assert.deepEqual(await (await new Agent(program).ready()).stop(), { code: 0, signal: null });
      }
    });
  }
  for (const p of [lockTarget, lockTarget + '.sock']) fs.rmSync(p, { force: true });
});

test('a stop signal during a collection lets it finish, then exits with 0', async () => {
  const gate = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-gate-'));
  try {
    const agent = await new Agent(program, { PELLUX_AGENT_GATE_DIR: gate }).ready();
    const pending = call(collectPath, encodeRequest([2]));
    assert.ok(await eventually(() => fs.existsSync(path.join(gate, 'started'))), 'the collection never started');

    agent.child.kill('SIGTERM');
    // Draining: new connections are no longer accepted, the agent still runs.
    assert.equal(await eventually(() => canConnect(), (accepted) => !accepted), false, 'still accepting');
    assert.equal(agent.child.exitCode, null);

    fs.writeFileSync(path.join(gate, 'release'), '');
    const answer = await pending;
    assert.equal(answer.code, 0);
    assert.equal(decodeResponse(answer.bytes).results[0].token, 'eyJ.jamf.test');
    assert.deepEqual(await agent.exit(), { code: 0, signal: null });
  } finally {
    fs.rmSync(gate, { recursive: true, force: true });
  }
});

test('callers that are not root are refused on every path', async () => {
  const agent = await new Agent(program).ready();
  // Opened for the test only: the agent refuses by identity, not by file mode.
  fs.chmodSync(socketPath, 0o666);
  const dir = nobodyReadableDir('agent-caller-', {
    node_modules: path.join(process.env.PELLUX_SOURCE_DIR, 'node_modules'),
    'caller.mjs': path.join(import.meta.dirname, 'unprivileged_caller.mjs'),
  });
  try {
    const [command, ...args] = asNobody;
    const out = execFileSync(command, [...args,
      process.execPath, path.join(dir, 'caller.mjs'), path.join(dir, 'node_modules'), socketPath], { encoding: 'utf8', timeout: 60000 });
    const notRoot = { code: 7, details: 'caller is not privileged; only privileged identity can call the agent' };
    assert.deepEqual(JSON.parse(out), [notRoot, notRoot]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  // Root still gets through.
  assert.equal((await call(collectPath, encodeRequest([1]))).code, 0);
  await agent.stop();
  const refusals = logText().match(/WARN .*Rejecting non-root caller caller_uid=65534 caller_pid=\d+/g) ?? [];
  assert.equal(refusals.length, 2);
});

// Descriptors above 2 without close-on-exec, as "number -> target".
function inheritable(pid) {
  const found = [];
  for (const fd of fs.readdirSync(`/proc/${pid}/fdinfo`).map(Number).filter((n) => n > 2)) {
    try {
      const flags = parseInt(/flags:\s*(\d+)/.exec(fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))[1], 8);
      if (!(flags & 0o2000000)) found.push(`${fd} -> ${fs.readlinkSync(`/proc/${pid}/fd/${fd}`)}`);
    } catch { /* closed meanwhile */ }
  }
  return found;
}

test('no descriptor the agent opens outlives an exec', async () => {
  // What the test runner itself passes down is not the agent's doing.
  const passedDown = new Set(inheritable(process.pid));
  const agent = await new Agent(program).ready();
  const client = new grpc.Client(`unix://${socketPath}`, grpc.credentials.createInsecure());
  try {
    assert.equal((await call(collectPath, encodeRequest([1]), client)).code, 0);
    assert.deepEqual(inheritable(agent.pid).filter((d) => !passedDown.has(d)), []);
  } finally {
    client.close();
    await agent.stop();
  }
});

test('the program itself serves with the three providers', async () => {
  const agent = await new Agent(realProgram).ready();
  // The sandbox holds none of the security products.
  const answer = await call(collectPath, encodeRequest([1, 2, 3]));
  assert.equal(answer.code, 0);
  const results = decodeResponse(answer.bytes).results;
  assert.deepEqual(results.map((r) => [r.provider, r.errorCode, r.token]), [[1, 2, ''], [2, 2, ''], [3, 2, '']]);
  assert.deepEqual(results.map((r) => r.details.reason), ['file_not_found', 'binary_not_found', 'binary_not_found']);
  assert.deepEqual(await agent.stop(), { code: 0, signal: null });
});

// The test program run as nobody, the agent of an ordinary user, with at
// most `nofile` descriptors, from a scratch directory that also holds copies
// of `files` (name -> source path) for processes of that user. The caller
// removes `dir`.
async function agentAsNobody(files, nofile) {
  const nobodyUid = Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }));
  const socket = `/var/tmp/com.ovra.vpn-client.${nobodyUid}.agent`;
  for (const p of [socket, `${fs.realpathSync('/var/tmp')}/com.ovra.vpn-client.${nobodyUid}.agent.lock`]) {
    fs.rmSync(p, { force: true });
  }
  const dir = nobodyReadableDir('agent-as-nobody-', { agent: program, ...files });
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  fs.chownSync(home, nobodyUid, Number(execFileSync('id', ['-g', 'nobody'], { encoding: 'utf8' })));
  const logs = () => execFileSync('find', [home, '-name', 'ovra_vpn_client_agent*', '-type', 'f'], { encoding: 'utf8' })
    .split('\n').filter(Boolean).map((f) => fs.readFileSync(f, 'utf8')).join('');
  try {
    const agent = await new Agent(path.join(dir, 'agent'), { HOME: home },
      { wrap: ['prlimit', `--nofile=${nofile}:${nofile}`, ...asNobody], socket }).ready();
    return { agent, dir, socket, logs };
  } catch (error) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw error;
  }
}

test("idle connections of the agent's own user cannot lock the root caller out", async () => {
  // The agent runs as nobody with 256 descriptors at most, as a user's agent
  // with the usual limit; a process of that same user opens 300 connections
  // that send nothing.
  const { agent, dir, socket, logs } = await agentAsNobody(
    { 'idle.mjs': path.join(import.meta.dirname, 'idle_connections.mjs') }, 256);
  let idle;
  try {
    idle = spawn(asNobody[0], [...asNobody.slice(1), process.execPath, path.join(dir, 'idle.mjs'), socket, '300'],
      { stdio: ['pipe', 'pipe', 'inherit'] });
    const opened = await new Promise((resolve) => idle.stdout.on('data', (d) => resolve(String(d))));
    assert.match(opened, /^opened \d+/);

    const client = new grpc.Client(`unix://${socket}`, grpc.credentials.createInsecure());
    const started = Date.now();
    const answer = await call(collectPath, encodeRequest([1]), client);
    const took = Date.now() - started;
    client.close();
    assert.equal(answer.code, 0);
    assert.equal(decodeResponse(answer.bytes).results[0].token, 'eyJ.crowdstrike.test');
    assert.ok(took < 2000, `the root call took ${took} ms`);

    // The user's connections hold a sixteenth of the descriptors at most:
    // each new one ends the oldest.
    const held = fs.readdirSync(`/proc/${agent.pid}/fd`).length;
    assert.ok(held < 128, `the agent holds ${held} descriptors`);

    idle.stdin.end();
    assert.deepEqual(await agent.stop(), { code: 0, signal: null });
    const failures = logs().match(/Out of descriptors|Accepting a connection failed/g) ?? [];
    assert.ok(failures.length < 5, `${failures.length} accept-failure lines`);
  } finally {
    idle?.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Five processes of the agent's own user each connect, send the preface and
// 8 requests in one write and close without reading, over and over, while
// root calls every 0.3 s on the connection it keeps, as the daemon does. The
// agent may hold 20,000 descriptors, as many as such a flood used to pile up.
async function reconnectFlood(during) {
  const { agent, dir, socket, logs } = await agentAsNobody(
    { 'peer.mjs': path.join(import.meta.dirname, 'raw_peer.mjs') }, 20000);
  const client = new grpc.Client(`unix://${socket}`, grpc.credentials.createInsecure());
  const peers = [];
  try {
    const rootCall = async () => {
      const started = Date.now();
      // A deadline past the 2 s asked of the agent, so that a test that fails
      // does not hang.
      const answer = await call(collectPath, encodeRequest([1]), client, { deadline: started + 5000 });
      return { ...answer, took: Date.now() - started };
    };
    assert.equal((await rootCall()).code, 0);
    for (let i = 0; i < 5; ++i) {
      const peer = spawn(asNobody[0], [...asNobody.slice(1), process.execPath, path.join(dir, 'peer.mjs'), socket,
        'reconnect', '1000000'], { stdio: ['pipe', 'pipe', 'inherit'] });
      peers.push(peer);
      await new Promise((resolve) => peer.stdout.once('data', resolve));
    }
    return await during({ agent, socket, logs, rootCall });
  } finally {
    client.close();
    for (const peer of peers) {
      peer.stdin.end();
      peer.kill('SIGKILL');
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test("a process of the agent's own user reconnecting over and over costs bounded descriptors and memory", async () => {
  await reconnectFlood(async ({ agent, logs, rootCall }) => {
    const status = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(fs.readFileSync(`/proc/${agent.pid}/status`, 'utf8'))[1]);
    // See the test of refused peers above.
    const sanitised = fs.readFileSync(`/proc/${agent.pid}/maps`, 'utf8').includes('libasan');
    let mostDescriptors = 0;
    for (let i = 0; i < 20; ++i) {
      await sleep(300);
      const answer = await rootCall();
      assert.equal(answer.code, 0, `root call ${i}: ${answer.details}`);
      assert.equal(decodeResponse(answer.bytes).results[0].token, 'eyJ.crowdstrike.test');
      assert.ok(answer.took < 2000, `root call ${i} took ${answer.took} ms`);
      mostDescriptors = Math.max(mostDescriptors, fs.readdirSync(`/proc/${agent.pid}/fd`).length);
    }
    assert.ok(mostDescriptors < 300, `the agent held ${mostDescriptors} descriptors`);
    const peakKiB = status('VmHWM');
    if (!sanitised) assert.ok(peakKiB < 150 * 1024, `resident memory peaked at ${peakKiB} KiB`);
    // The flood went on until now: its refusals are still what a caller gets.
    const refused = logs().match(/WARN .*Rejecting non-root caller caller_uid=65534/g) ?? [];
    assert.ok(refused.length > 0, 'no refusal logged');
    assert.deepEqual(await agent.stop(), { code: 0, signal: null });
  });
});

test("a stop signal ends the agent with 0 while its own user keeps reconnecting", async () => {
  await reconnectFlood(async ({ agent, socket, logs, rootCall }) => {
    for (let i = 0; i < 5; ++i) {
      await sleep(300);
      assert.equal((await rootCall()).code, 0);
    }
    agent.child.kill('SIGTERM');
    // The listener is closed before the drain: nobody gets through any more.
    assert.equal(await eventually(() => canConnect(socket), (accepted) => !accepted, 5000), false, 'still accepting');
    assert.deepEqual(await agent.exit(10000), { code: 0, signal: null });
    assert.match(logs(), /INFO .*Agent shut down gracefully/);
  });
});

test('shutdown ends with 0 while every thread of the blocking pool is stuck in a provider', async () => {
  const gate = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-gate-'));
  try {
    const agent = await new Agent(program, { PELLUX_AGENT_GATE_DIR: gate }).ready();
    // Provider 3 holds a pool thread for good on every call; the pool has 64.
    const stuck = await Promise.all(Array.from({ length: 70 }, () => call(collectPath, encodeRequest([3]))));
    for (const answer of stuck) {
      assert.equal(answer.code, 0, answer.details);
      assert.deepEqual(decodeResponse(answer.bytes).results[0].details, { timeout_ms: '200' });
    }
    // What needs no pool thread is still answered.
    const token = decodeResponse((await call(collectPath, encodeRequest([1]))).bytes).results[0].token;
    assert.equal(token, 'eyJ.crowdstrike.test');

    // A request in flight when the signal comes is still answered.
    const pending = call(collectPath, encodeRequest([2, 3]));
    assert.ok(await eventually(() => fs.existsSync(path.join(gate, 'started'))), 'the collection never started');
    agent.child.kill('SIGTERM');
    fs.writeFileSync(path.join(gate, 'release'), '');
    const answer = await pending;
    assert.equal(answer.code, 0, answer.details);
    assert.deepEqual(decodeResponse(answer.bytes).results.map((r) => r.errorCode), [0, 1]);
    assert.deepEqual(await agent.exit(15000), { code: 0, signal: null });
  } finally {
    fs.rmSync(gate, { recursive: true, force: true });
  }
});

test("every collection's metric events land in the store, none lost at shutdown", async () => {
  execFileSync(process.env.PELLUX_MAKE_USER_STORE);
  const store = '/Library/Application Support/OvraVPNClient/metrics/metrics_user.db';
  const sql = (query) => execFileSync('sqlite3', ['-readonly', store, query], { encoding: 'utf8' }).trim();
  const agent = await new Agent(program).ready();
  const calls = 200;
  const answers = await Promise.all(Array.from({ length: calls }, () => call(collectPath, encodeRequest([1, 3]))));
  assert.ok(answers.every((a) => a.code === 0));
  // Calls served while others are in progress get the same results as one alone.
  for (const a of answers) {
    assert.deepEqual(decodeResponse(a.bytes).results.map((r) => [r.provider, r.errorCode, r.token]),
      [[1, 0, 'eyJ.crowdstrike.test'], [3, 1, '']]);
  }
  // Stopped right after the last answer: what is still queued is written.
  assert.deepEqual(await agent.stop(), { code: 0, signal: null });
  const rows = sql('SELECT dims_key || \'|\' || SUM(count) FROM metric_events_agg GROUP BY metric_id, dims_key ORDER BY 1');
  const byDims = rows.split('\n');
  // Per call: latency and failure for each provider; the timed-out provider
  // adds one analytics row.
  assert.equal(byDims.filter((r) => r === `Provider=CrowdStrike|${calls}`).length, 2, rows);
  assert.equal(byDims.filter((r) => r === `Provider=JumpCloud|${calls}`).length, 2, rows);
  assert.equal(Number(sql('SELECT COUNT(*) FROM analytics_events')), calls);
});

// Any local user may hold a write transaction on the shared store. Calls are
// still answered at once, and a stop gives the queued metric events a short
// drain, not 5 s each: the rest are dropped with one warning.
test('a store that another process keeps locked holds up neither the answers nor the stop', async (t) => {
  execFileSync(process.env.PELLUX_MAKE_USER_STORE);
  const store = '/Library/Application Support/OvraVPNClient/metrics/metrics_user.db';
  for (const signal of ['SIGTERM', 'SIGINT']) {
    await t.test(signal, async () => {
      resetLocations();
      const agent = await new Agent(program).ready();
      const holder = spawn('sqlite3', [store], { stdio: ['pipe', 'pipe', 'inherit'] });
      try {
        let out = '';
        holder.stdout.on('data', (d) => { out += d; });
        holder.stdin.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
        await eventually(() => out, (o) => o.includes('locked'), 10000);
        assert.match(out, /locked/);

        const answers = await Promise.all(Array.from({ length: 30 }, () => call(collectPath, encodeRequest([1]))));
        assert.ok(answers.every((a) => a.code === 0));
        // The harness waits 10 s for the exit: were each queued event to wait out
        // the store's 5 s busy time-out, the stop would not end in time.
        assert.deepEqual(await agent.stop(signal), { code: 0, signal: null });
      } finally {
        holder.kill('SIGKILL');
      }
      const log = logText();
      const dropped = log.match(/WARN .*Metric events dropped at shutdown.*/g) ?? [];
      assert.equal(dropped.length, 1, log);
      assert.match(dropped[0], /dropped=\d+/);
      // At most the write in progress and the one that waited out the drain.
      assert.ok((log.match(/Failed to record metric/g) ?? []).length <= 2, log);
    });
  }
});

test('a list of 100,000 providers is refused up front and leaves the memory at idle', async () => {
  const agent = await new Agent(program).ready();
  const rssKiB = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${agent.pid}/status`, 'utf8'))[1]);
  const client = new grpc.Client(`unix://${socketPath}`, grpc.credentials.createInsecure());
  try {
    assert.equal((await call(collectPath, encodeRequest([1]), client)).code, 0);
    const idle = rssKiB();
    for (let i = 0; i < 3; ++i) {
      assert.deepEqual(await call(collectPath, encodeRequest(new Array(100000).fill(1)), client),
        { code: 3, details: 'providers list holds 100000 entries; at most 64 are accepted' });
    }
    // The longest list accepted is still collected in full.
    const longest = await call(collectPath, encodeRequest(new Array(64).fill(1)), client);
    assert.equal(decodeResponse(longest.bytes).results.length, 64);
    assert.ok(rssKiB() - idle < 8 * 1024, `resident memory grew from ${idle} KiB to ${rssKiB()} KiB`);
  } finally {
    client.close();
  }
  await agent.stop();
  assert.match(logText(), /WARN .*CollectPosture rejected: too many providers provider_count=100000 limit=64/);
});

// Runs raw_peer.mjs (see there for the modes), as `nobody` when `wrap` says so.
function rawPeer(dir, mode, count, { wrap = [], pid = '' } = {}) {
  const [command, ...args] = [...wrap, process.execPath];
  return spawn(command, [...args, path.join(dir, 'peer.mjs'), socketPath, mode, String(count), String(pid)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
}

test('a refused peer costs the agent a bounded amount, whatever it sends or leaves unread', async () => {
  const agent = await new Agent(program).ready();
  fs.chmodSync(socketPath, 0o666);
  const statusKiB = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(fs.readFileSync(`/proc/${agent.pid}/status`, 'utf8'))[1]);
  const descriptors = () => fs.readdirSync(`/proc/${agent.pid}/fd`).length;
  // The address sanitiser keeps freed memory in quarantine by design: its
  // resident memory says nothing about what the agent holds.
  const sanitised = fs.readFileSync(`/proc/${agent.pid}/maps`, 'utf8').includes('libasan');
  const dir = nobodyReadableDir('agent-raw-peer-', { 'peer.mjs': path.join(import.meta.dirname, 'raw_peer.mjs') });
  const client = new grpc.Client(`unix://${socketPath}`, grpc.credentials.createInsecure());
  try {
    assert.equal((await call(collectPath, encodeRequest([1]), client)).code, 0);
    const idleDescriptors = descriptors();
    const idleKiB = statusKiB('VmRSS');
    const cases = [
      // Refusals that cannot be written held every call in flight for good.
      { mode: 'requests', count: 30000 },
      { mode: 'pings', count: 1000000 },
      { mode: 'continuation', count: 100000 },
      { mode: 'rapid-reset', count: 50000 },
    ];
    // Subtests would run the hooks that remove the socket file.
    for (const c of cases) {
      const peer = rawPeer(dir, c.mode, c.count, { wrap: asNobody });
      try {
        // Connected first: the peer's own count holds its connection.
        await eventually(descriptors, (n) => n > idleDescriptors, 5000);
        await new Promise((resolve) => peer.stdout.once('data', resolve));
        const started = Date.now();
        const answer = await call(collectPath, encodeRequest([1]), client);
        assert.equal(answer.code, 0, `${c.mode}: ${answer.details}`);
        assert.ok(Date.now() - started < 2000, `${c.mode}: the root call took ${Date.now() - started} ms`);
        // Closed at the agent's end while the peer still holds its own.
        const open = await eventually(descriptors, (n) => n <= idleDescriptors, 10000);
        assert.ok(open <= idleDescriptors, `${c.mode}: ${open} descriptors open, ${idleDescriptors} at idle`);
        if (!sanitised) {
          const kept = await eventually(() => statusKiB('VmRSS'), (kib) => kib - idleKiB < 32 * 1024, 5000);
          assert.ok(kept - idleKiB < 32 * 1024, `${c.mode}: resident memory ${kept} KiB, ${idleKiB} KiB at idle`);
        }
      } finally {
        peer.stdin.end();
        peer.kill('SIGKILL');
      }
    }
    const peak = statusKiB('VmHWM');
    if (!sanitised) assert.ok(peak - idleKiB < 128 * 1024, `resident memory peaked at ${peak} KiB, ${idleKiB} KiB at idle`);
  } finally {
    client.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  assert.deepEqual(await agent.stop(), { code: 0, signal: null });
});

test('a stop signal still answers every request the agent has received', async () => {
  const agent = await new Agent(program).ready();
  const dir = nobodyReadableDir('agent-raw-peer-', { 'peer.mjs': path.join(import.meta.dirname, 'raw_peer.mjs') });
  try {
    // 3,000 requests in one write on one connection; SIGTERM at the first answer.
    const peer = rawPeer(dir, 'drain', 3000, { pid: agent.pid });
    let out = '';
    peer.stdout.on('data', (d) => { out += d; });
    await new Promise((resolve) => peer.on('exit', resolve));
    const { answered, reset } = JSON.parse(out);
    assert.deepEqual({ answered, reset }, { answered: 3000, reset: 0 });
    assert.deepEqual(await agent.exit(), { code: 0, signal: null });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The first two CPUs this process may run on, as taskset takes them.
function twoAllowedCpus() {
  const list = /^Cpus_allowed_list:\s*(\S+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1];
  const cpus = list.split(',').flatMap((range) => {
    const [first, last = first] = range.split('-').map(Number);
    return Array.from({ length: last - first + 1 }, (_, i) => first + i);
  });
  return cpus.slice(0, 2).join(',');
}

// User ids that no process runs as, so that a thread limit for one of them
// counts the agent's own threads alone.
function unusedUids(count) {
  const inUse = new Set();
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      inUse.add(Number(/^Uid:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]));
    } catch { /* ended meanwhile */ }
  }
  const uids = [];
  for (let uid = 3000000000 + (process.pid % 10000) * 100; uids.length < count; ++uid) {
    if (!inUse.has(uid)) uids.push(uid);
  }
  return uids;
}

test('under any thread limit the agent serves or fails with its code, and a stop signal always ends it', async () => {
  // Threads the agent may have, each limit in a run of its own and as a user
  // of its own: too few for the log writer, for the runtime, for gRPC's
  // build, for the queue thread, for gRPC's own, then enough. Confined to two
  // CPUs, the agent needs the same threads on any machine.
  const limits = [1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 19, 20, 21, 22, 24, 28, 32, 48, 256];
  const uids = unusedUids(limits.length);
  const cpus = twoAllowedCpus();
  const dir = nobodyReadableDir('agent-threads-', { agent: realProgram });
  // LeakSanitizer's check at exit needs a thread the limit may not leave.
  const asanOptions = [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':');
  const runs = limits.map(async (limit, i) => {
    const uid = uids[i];
    const socket = `/var/tmp/com.ovra.vpn-client.${uid}.agent`;
    const home = path.join(dir, `home-${limit}`);
    fs.mkdirSync(home);
    fs.chownSync(home, uid, uid);
    const agent = new Agent(path.join(dir, 'agent'), { HOME: home, ASAN_OPTIONS: asanOptions }, {
      socket,
      wrap: ['taskset', '-c', cpus, 'prlimit', `--nproc=${limit}:${limit}`,
        'setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'],
    });
    let ended = null;
    agent.exited.then((status) => { ended = status; });
    // Served means answered: the socket alone may be there when gRPC failed.
    const client = new grpc.Client(`unix://${socket}`, grpc.credentials.createInsecure());
    const served = await eventually(async () => {
      if (ended || !fs.existsSync(socket)) return false;
      return (await call(collectPath, encodeRequest([1]), client, { deadline: Date.now() + 2000 })).code === 0;
    }, (answered) => answered || ended !== null, 10000);
    client.close();
    if (served) agent.child.kill('SIGTERM');
    const status = await agent.exit(10000).catch((error) => ({ error: error.message }));
    const logs = execFileSync('find', [home, '-name', 'ovra_vpn_client_agent*', '-type', 'f'], { encoding: 'utf8' })
      .split('\n').filter(Boolean).map((f) => fs.readFileSync(f, 'utf8')).join('');
    for (const p of [socket, `${fs.realpathSync('/var/tmp')}/com.ovra.vpn-client.${uid}.agent.lock`]) fs.rmSync(p, { force: true });
    return { limit, served, status, stderr: agent.stderr, logs };
  });
  try {
    const outcomes = await Promise.all(runs);
    for (const o of outcomes) {
      const seen = `limit ${o.limit}: ${JSON.stringify(o.status)} ${o.stderr}`;
      // A thread that cannot be had is a failure of the step, not a crash.
      assert.doesNotMatch(o.logs + o.stderr, /PANIC|terminate called/, seen);
      if (o.served) {
        assert.deepEqual(o.status, { code: 0, signal: null }, seen);
        assert.match(o.logs, /INFO .*Agent shut down gracefully/, seen);
      } else if (o.status.code === 14 && o.stderr !== '') {
        assert.match(o.stderr, /^Agent failed to initialize logging: .*Resource temporarily unavailable.*\n$/, seen);
      } else {
        assert.ok([13, 14].includes(o.status.code) && o.status.signal === null, seen);
        assert.match(o.logs, /ERROR .*(gRPC server failed|Failed to initialize async runtime): .* fatal=true/, seen);
      }
    }
    // Both ends of the table are reached.
    assert.equal(outcomes[0].status.code, 14);
    assert.ok(outcomes.at(-1).served, 'the agent did not serve with 256 threads');
  } finally {
    killRunningAgents();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
