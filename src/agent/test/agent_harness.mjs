// Runs the agent program at its fixed locations (inside the test sandbox) and
// calls it over its socket with @grpc/grpc-js, an independent gRPC
// implementation.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { eventually } from '../../../tests/support/promises.mjs';

export { eventually };

const source = process.env.PELLUX_SOURCE_DIR;
const require = createRequire(path.join(source, 'package.json'));
export const grpc = require('@grpc/grpc-js');
const protobuf = require('protobufjs');

export const uid = process.getuid();
export const socketPath = `/var/tmp/com.ovra.vpn-client.${uid}.agent`;
export const lockPath = `${fs.realpathSync('/var/tmp')}/com.ovra.vpn-client.${uid}.agent.lock`;
export const logDir = uid === 0 ? '/private/var/log/OvraVPNClient' : null;
export const collectPath = '/agent.AgentService/CollectPosture';

const root = protobuf.loadSync(path.join(source, 'src/agent_contract/agent.proto'));
const Response = root.lookupType('agent.CollectPostureResponse');
const Request = root.lookupType('agent.CollectPostureRequest');

export function encodeRequest(providers) {
  return Buffer.from(Request.encode({ providers }).finish());
}
export function decodeResponse(bytes) {
  return Response.toObject(Response.decode(bytes), { defaults: true });
}

// Removes what earlier runs left at the fixed locations.
export function resetLocations() {
  for (const p of [socketPath, lockPath]) fs.rmSync(p, { force: true, recursive: true });
  if (logDir) fs.rmSync(logDir, { force: true, recursive: true });
}

export function logText() {
  if (!logDir || !fs.existsSync(logDir)) return '';
  return fs.readdirSync(logDir).filter((f) => f.startsWith('ovra_vpn_client_agent'))
    .map((f) => fs.readFileSync(path.join(logDir, f), 'utf8')).join('');
}

export function canConnect(socket = socketPath) {
  return new Promise((resolve) => {
    const s = net.connect(socket);
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// Agents started and not yet ended, so that a failed test cannot leave one
// running (and the test runner waiting for it).
const running = new Set();

export function killRunningAgents() {
  for (const child of running) child.kill('SIGKILL');
  running.clear();
}

// The socket file's permission bits, or null when it is missing.
function socketMode(socket) {
  try { return fs.lstatSync(socket).mode & 0o7777; } catch { return null; }
}

export class Agent {
  // `wrap`: a command line the program is run under (limits, another user);
  // `socket`: where that agent listens.
  constructor(program, env = {}, { wrap = [], socket = socketPath } = {}) {
    this.stderr = '';
    this.socket = socket;
    const [command, ...args] = [...wrap, program];
    this.child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    running.add(this.child);
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => {
      running.delete(this.child);
      resolve({ code, signal });
    }));
  }

  get pid() { return this.child.pid; }

  // The exit status, or a failure after `ms`.
  async exit(ms = 10000) {
    let timer;
    const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('agent did not exit')), ms); });
    try { return await Promise.race([this.exited, timeout]); } finally { clearTimeout(timer); }
  }

  // Resolves once the socket accepts connections and has its final mode (the
  // agent restricts it just after it starts listening); fails when the agent
  // exits first.
  async ready(ms = 10000) {
    let ended = false;
    this.exited.then(() => { ended = true; });
    const seen = await eventually(async () => {
      if (ended) return 'exited';
      return socketMode(this.socket) === 0o600 && await canConnect(this.socket) ? 'serving' : null;
    }, Boolean, ms);
    if (seen === 'exited') throw new Error(`agent exited before serving: ${this.stderr}`);
    if (seen !== 'serving') throw new Error('agent did not start serving');
    return this;
  }

  async stop(signal = 'SIGTERM') {
    this.child.kill(signal);
    return this.exit();
  }
}

// One unary call with raw request bytes; gives { code, details, bytes }.
// `options` are grpc-js call options (a deadline).
export function call(requestPath, bytes, client, options = {}) {
  const own = !client;
  client ??= new grpc.Client(`unix://${socketPath}`, grpc.credentials.createInsecure());
  return new Promise((resolve) => {
    client.makeUnaryRequest(requestPath, (x) => x, (x) => x, Buffer.from(bytes), options, (err, value) => {
      if (own) client.close();
      resolve(err ? { code: err.code, details: err.details } : { code: 0, bytes: value });
    });
  });
}

// A scratch directory that the unprivileged user `nobody` can read, holding
// copies of `files` (name -> source path). Removed by the caller.
export function nobodyReadableDir(prefix, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.chmodSync(dir, 0o755);
  for (const [name, from] of Object.entries(files)) fs.cpSync(from, path.join(dir, name), { recursive: true });
  execFileSync('chmod', ['-R', 'a+rX', dir]);
  return dir;
}

// Runs a command as `nobody` (no supplementary groups).
export const asNobody = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'];
