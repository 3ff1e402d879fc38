// The agent program's three providers at their fixed locations, inside the
// test sandbox, called by @grpc/grpc-js as root (the daemon's role). At the
// end every log file written is searched: no token may appear in any.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  Agent, call, collectPath, decodeResponse, encodeRequest, logDir, resetLocations,
} from './agent_harness.mjs';

const program = process.env.PELLUX_AGENT_PROGRAM;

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
  fs.mkdirSync(path.dirname(crowdstrikeFile), { recursive: true });
  fs.writeFileSync(crowdstrikeFile, `${tokens.crowdstrike}\n`);
  writeExecutable(jamfHost, `cat >/dev/null\nprintf '%s\\r\\n' '${tokens.jamf}'`);
  jumpcloudAnswers({ result: 'Success', session: tokens.jumpcloud }, `auth ok session=${tokens.onStderr}`);
  agent = await new Agent(program, { PELLUX_LOG: 'trace' }).ready();
});

after(async () => {
  if (agent) await agent.stop('SIGTERM');
});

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
