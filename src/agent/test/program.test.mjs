// The agent program end to end, at its fixed locations inside the test
// sandbox, called by @grpc/grpc-js.
import { test, afterEach, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  Agent, call, canConnect, grpc, collectPath, decodeResponse, encodeRequest, killRunningAgents, lockPath, logDir, logText,
  resetLocations, socketPath,
} from './agent_harness.mjs';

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
    while (!fs.existsSync(path.join(gate, 'started'))) await new Promise((r) => setTimeout(r, 5));

    agent.child.kill('SIGTERM');
    // Draining: new connections are no longer accepted, the agent still runs.
    while (await canConnect()) await new Promise((r) => setTimeout(r, 5));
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
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-caller-'));
  try {
    fs.chmodSync(dir, 0o755);
    fs.cpSync(path.join(process.env.PELLUX_SOURCE_DIR, 'node_modules'), path.join(dir, 'node_modules'), { recursive: true });
    fs.copyFileSync(path.join(import.meta.dirname, 'unprivileged_caller.mjs'), path.join(dir, 'caller.mjs'));
    execFileSync('chmod', ['-R', 'a+rX', dir]);
    const out = execFileSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups',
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
