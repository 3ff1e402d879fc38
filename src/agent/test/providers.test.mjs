// The agent program's three providers at their fixed locations, inside the
// test sandbox, called by @grpc/grpc-js as root (the daemon's role). At the
// end every log file written and the metrics store are searched: no token may
// appear in any.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  Agent, call, collectPath, decodeResponse, encodeRequest, eventually, killRunningAgents, logDir, logText, resetLocations,
} from './agent_harness.mjs';

const program = process.env.PELLUX_AGENT_PROGRAM;
const userStore = '/Library/Application Support/OvraVPNClient/metrics/metrics_user.db';

const crowdstrikeFile = '/Library/Application Support/CrowdStrike/ZeroTrustAssessment/data.zta';
const jamfHost = '/Applications/Jamf Trust.app/Contents/MacOS/native-host.app/Contents/MacOS/native-host';
const jumpcloudHost = '/opt/jc_user_ro/JumpCloudGo-Chrome';
const jumpcloudReply = '/opt/jc_user_ro/reply.bin';

const tokens = {
  crowdstrike: 'eyJjcm93ZHN0cmlrZQ.cs-payload.cs-signature',
  jamf: 'eyJqYW1m.jamf-payload.jamf-signature',
  jumpcloud: 'eyJqdW1wY2xvdWQ.jc-payload.jc-signature',
  onStderr: 'eyJzdGRlcnI.stderr-payload.stderr-signature',
  rejected: 'opaque-secret-that-is-no-jwt',
  inResult: 'eyJpbi1yZXN1bHQ.result-payload.result-signature',
};

// The 65-byte access request the JumpCloud host reads before it answers.
const jumpcloudRequestBytes = 65;

function writeExecutable(file, body, mode = 0o755) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`);
  fs.chmodSync(file, mode);
}

function frame(json) {
  const body = Buffer.from(JSON.stringify(json));
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32LE(body.length);
  return Buffer.concat([prefix, body]);
}

function jumpcloudAnswers(json, stderr = '') {
  fs.mkdirSync(path.dirname(jumpcloudReply), { recursive: true });
  fs.writeFileSync(jumpcloudReply, frame(json));
  writeExecutable(jumpcloudHost,
    `head -c ${jumpcloudRequestBytes} >/dev/null\n${stderr ? `printf '%s\\n' '${stderr}' >&2\n` : ''}cat ${jumpcloudReply}`);
}

async function collect(providers) {
  const answer = await call(collectPath, encodeRequest(providers));
  assert.equal(answer.code, 0, answer.details);
  return decodeResponse(answer.bytes).results;
}

let agent;
before(async () => {
  resetLocations();
  execFileSync(process.env.PELLUX_MAKE_USER_STORE);
  fs.mkdirSync(path.dirname(crowdstrikeFile), { recursive: true });
  fs.writeFileSync(crowdstrikeFile, `${tokens.crowdstrike}\n`);
  writeExecutable(jamfHost, `cat >/dev/null\nprintf '%s\\r\\n' '${tokens.jamf}'`);
  jumpcloudAnswers({ result: 'Success', session: tokens.jumpcloud }, `auth ok session=${tokens.onStderr}`);
  agent = await new Agent(program, { PELLUX_LOG: 'trace' }).ready();
});

after(async () => {
  if (agent) await agent.stop('SIGTERM');
  killRunningAgents();
});

// Resident memory of a process in KiB: now, and the peak since the last reset.
function memoryKib(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

test('each provider gives its token, in request order', async () => {
  const results = await collect([3, 1, 2]);
  assert.deepEqual(results.map((r) => [r.provider, r.errorCode, r.token, r.details]), [
    [3, 0, tokens.jumpcloud, {}],
    [1, 0, tokens.crowdstrike, {}],
    [2, 0, tokens.jamf, {}],
  ]);
});

test('failures come back as results with their details', async () => {
  fs.writeFileSync(crowdstrikeFile, tokens.rejected);
  fs.chmodSync(jamfHost, 0o644);
  jumpcloudAnswers({ result: 'denied', session: tokens.jumpcloud });
  const results = await collect([1, 2, 3]);
  assert.deepEqual(results.map((r) => [r.provider, r.errorCode, r.token, r.details]), [
    [1, 4, '', { reason: 'not_a_jwt', path: crowdstrikeFile, response: `<redacted:len=${tokens.rejected.length}>` }],
    [2, 3, '', { reason: 'spawn_permission_denied', path: jamfHost }],
    [3, 4, '', { reason: 'host_reported_failure', result: 'denied' }],
  ]);

  fs.rmSync(crowdstrikeFile);
  fs.symlinkSync('/etc/hostname', crowdstrikeFile);
  fs.rmSync(jamfHost);
  fs.rmSync(jumpcloudHost);
  const missing = await collect([1, 2, 3]);
  assert.deepEqual(missing.map((r) => [r.provider, r.errorCode, r.details]), [
    [1, 2, { reason: 'untrusted_path', path: crowdstrikeFile, check: 'Path is a symlink' }],
    [2, 2, { reason: 'binary_not_found', path: jamfHost }],
    [3, 2, { reason: 'binary_not_found', path: jumpcloudHost }],
  ]);
});

test('a JumpCloud result naming a token reaches the daemon as given, the metrics store redacted', async () => {
  jumpcloudAnswers({ result: `denied ${tokens.inResult}`, session: null });
  const results = await collect([3]);
  assert.deepEqual(results.map((r) => [r.errorCode, r.details]), [
    [4, { reason: 'host_reported_failure', result: `denied ${tokens.inResult}` }],
  ]);
  const redacted = (r) => /"reason=host_reported_failure, result=denied \[redacted-jwt\]"/.test(r);
  const rows = await eventually(() => execFileSync('sqlite3', ['-readonly', userStore,
    "SELECT fields_json FROM analytics_events WHERE fields_json LIKE '%host_reported%'"], { encoding: 'utf8' })
    .trim().split('\n'), (found) => found.some(redacted));
  assert.ok(rows.some(redacted), rows.join('\n'));
});

test('a huge data file is refused by its size, without reading it', { timeout: 60000 }, async () => {
  fs.rmSync(crowdstrikeFile, { force: true });
  fs.writeFileSync(crowdstrikeFile, tokens.crowdstrike);
  fs.truncateSync(crowdstrikeFile, 2 ** 31);  // sparse: 2 GiB that cost no memory
  const tooLarge = [4, { reason: 'token_too_large', path: crowdstrikeFile, size_bytes: String(2 ** 31) }];
  const before = memoryKib(agent.pid);
  fs.writeFileSync(`/proc/${agent.pid}/clear_refs`, '5');  // restarts the peak
  assert.deepEqual((await collect([1])).map((r) => [r.errorCode, r.details]), [tooLarge]);
  const four = await Promise.all([1, 2, 3, 4].map(() => collect([1])));
  assert.deepEqual(four.map((results) => results.map((r) => [r.errorCode, r.details])), Array(4).fill([tooLarge]));
  const { peak } = memoryKib(agent.pid);
  // An address-sanitised agent starts above the absolute bound; its growth is
  // what tells.
  const sanitised = fs.readFileSync(`/proc/${agent.pid}/maps`, 'utf8').includes('libasan');
  assert.ok(peak - before.rss < 32 * 1024, `peak ${peak} KiB from ${before.rss} KiB`);
  if (!sanitised) assert.ok(peak < 64 * 1024, `peak ${peak} KiB`);
  fs.rmSync(crowdstrikeFile);
});

test('no token appears in any log file written', async () => {
  await agent.stop('SIGTERM');
  agent = null;
  const files = fs.readdirSync(logDir).map((f) => path.join(logDir, f));
  assert.ok(files.length > 0, 'the agent wrote its log');
  const text = files.map((f) => fs.readFileSync(f, 'utf8')).join('');
  // The lines that would carry them are there, with lengths and redactions only.
  assert.match(text, new RegExp(`CrowdStrike ZTA token read .*token_len=${tokens.crowdstrike.length}`));
  assert.match(text, /Jamf device-trust token collected .*token_len=/);
  assert.match(text, /JumpCloud NMH stderr .*stderr=auth ok \[redacted-jwt\]/);
  assert.match(text, /CrowdStrike posture collection failed/);
  for (const [name, token] of Object.entries(tokens)) {
    assert.equal(text.includes(token), false, `${name} token in a log file`);
  }
  assert.doesNotMatch(text, /eyJ/);
});

test('nor in the metrics store, in its rows or its files', () => {
  const dump = execFileSync('sqlite3', ['-readonly', userStore, '.dump'], { encoding: 'utf8' });
  assert.match(dump, /host_reported_failure/);
  const files = [userStore, `${userStore}-wal`].filter((f) => fs.existsSync(f));
  const bytes = files.map((f) => fs.readFileSync(f).toString('latin1')).join('');
  for (const [name, token] of Object.entries(tokens)) {
    assert.equal(dump.includes(token), false, `${name} token in a store row`);
    assert.equal(bytes.includes(token), false, `${name} token in a store file`);
  }
});

// A FIFO with no writer at the data path: were a call to wait in open() for
// a writer, more calls than the blocking pool has threads (64) would leave the
// agent unable to read a good file or to shut down.
test('a FIFO at the data path holds no thread: a good file after it is read, SIGTERM ends the agent', { timeout: 60000 }, async () => {
  resetLocations();
  fs.rmSync(crowdstrikeFile, { force: true });
  execFileSync('mkfifo', [crowdstrikeFile]);
  const fifoAgent = await new Agent(program).ready();
  const answers = await Promise.all(Array.from({ length: 80 }, () => collect([1])));
  for (const results of answers) {
    assert.deepEqual(results.map((r) => [r.errorCode, r.details]), [
      [2, { reason: 'not_a_regular_file', path: crowdstrikeFile, file_type: 'fifo' }],
    ]);
  }
  fs.rmSync(crowdstrikeFile);
  fs.writeFileSync(crowdstrikeFile, `${tokens.crowdstrike}\n`);
  assert.deepEqual((await collect([1])).map((r) => [r.errorCode, r.token]), [[0, tokens.crowdstrike]]);
  fifoAgent.child.kill('SIGTERM');
  assert.deepEqual(await fifoAgent.exit(15000), { code: 0, signal: null });
});

// The stuck file system program (a FUSE server that never answers a read)
// serving `dir` with the data file; `reads` counts the read requests that
// reached it.
async function stuckFileSystem(dir) {
  const server = spawn(process.env.PELLUX_STUCK_FILE_SYSTEM, [dir, path.basename(crowdstrikeFile)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const state = { server, reads: 0, readReached: null };
  let ready;
  const isReady = new Promise((resolve, reject) => { ready = resolve; server.on('exit', () => reject(new Error('stuck file system ended'))); });
  let firstRead;
  state.readReached = new Promise((resolve) => { firstRead = resolve; });
  let pending = '';
  server.stdout.on('data', (d) => {
    pending += d;
    for (let nl; (nl = pending.indexOf('\n')) >= 0; pending = pending.slice(nl + 1)) {
      const line = pending.slice(0, nl);
      if (line === 'ready') ready();
      if (line === 'read') { state.reads += 1; firstRead(); }
    }
  });
  state.ended = new Promise((resolve) => server.on('exit', resolve));
  await isReady;
  return state;
}

// A data file on a file system that never answers a read (a hung network
// share or FUSE server): the call ends in ProviderTimeout at the 2 s limit,
// calls for other providers on other connections are answered meanwhile, a
// later call meets the same read still waiting and ends at its limit too
// without a second read, and SIGTERM ends the service: the agent says so and
// frees its lock, so that a new one starts. The process itself is reaped only
// once that server goes: a thread waiting on a request the server has taken
// cannot be interrupted by any signal.
test('a data file whose read never ends: ProviderTimeout at 2 s, other calls go on, SIGTERM ends the service', { timeout: 60000 }, async () => {
  resetLocations();
  const dir = path.dirname(crowdstrikeFile);
  fs.rmSync(dir, { recursive: true, force: true });
  const stuck = await stuckFileSystem(dir);
  let stuckAgent;
  try {
    stuckAgent = await new Agent(program).ready();
    const started = Date.now();
    const crowdstrike = collect([1]).then((results) => ({ results, ms: Date.now() - started }));
    await stuck.readReached;
    // Answered while the read waits (it waits for good).
    const other = await collect([2]);
    assert.deepEqual(other.map((r) => [r.provider, r.errorCode, r.details.reason]), [[2, 2, 'binary_not_found']]);

    const timedOut = [[1, 1, '', { timeout_ms: '2000' }]];
    const { results, ms } = await crowdstrike;
    assert.deepEqual(results.map((r) => [r.provider, r.errorCode, r.token, r.details]), timedOut);
    assert.ok(ms >= 1900 && ms < 10000, `answered after ${ms} ms`);
    assert.deepEqual((await collect([1])).map((r) => [r.provider, r.errorCode, r.token, r.details]), timedOut);
    assert.equal(stuck.reads, 1);

    stuckAgent.child.kill('SIGTERM');
    const shutDown = (text) => /Agent shut down gracefully/.test(text);
    assert.ok(shutDown(await eventually(logText, shutDown, 10000)), 'the agent did not end its service');
    const next = await new Agent(program).ready();
    assert.deepEqual((await collect([2])).map((r) => [r.provider, r.errorCode]), [[2, 2]]);
    assert.deepEqual(await next.stop('SIGTERM'), { code: 0, signal: null });
  } finally {
    stuck.server.stdin.end();
    await stuck.ended;
  }
  assert.deepEqual(await stuckAgent.exit(10000), { code: 0, signal: null });
});
