// The road the product exists for, hop by hop: the GUI script asks the add-on
// to connect a profile with the start-agent flag; the add-on starts the
// posture agent and asks the daemon to connect; the daemon (the test daemon,
// as root) asks the user's agent for posture; the agent's CrowdStrike
// provider reads the data file and the token goes back to the daemon.
// Runs inside the test sandbox (run_demo.sh), where the product's fixed
// locations are private.
//   node examples/posture/demo.mjs ADDON_PATH AGENT_PROGRAM
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const checkout = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { startDaemon } = await import(path.join(checkout, 'tests/fixtures/daemon/control.mjs'));

const daemonSocket = '/Library/Application Support/OvraVPNClient/runtime/com.ovra.vpn-client.daemon.sock';
const helpers = '/Applications/Ovra VPN Client/Ovra VPN Client.app/Contents/Helpers';
const agentProgram = path.join(helpers, 'ovra-vpn-client-agent');
const uid = process.getuid();
const agentSocket = `/var/tmp/com.ovra.vpn-client.${uid}.agent`;
const dataFile = '/Library/Application Support/CrowdStrike/ZeroTrustAssessment/data.zta';
const token = 'eyJhbGciOiJSUzI1NiJ9.eyJkZXZpY2UiOiJkZW1vIn0.demo-signature';

const addonPath = path.resolve(process.argv[2] ?? '');
const builtAgent = path.resolve(process.argv[3] ?? '');
const names = { 0: 'Disconnected', 1: 'Connecting', 2: 'Connected', 3: 'Disconnecting', 5: 'WaitingForIdentity', 6: 'Reconnecting' };
const step = (text) => console.log(`demo: ${text}`);
// A token is shown by its length and first letters only, as the product's
// own logs do.
const shown = (t) => (t ? `a token of ${t.length} bytes (${t.slice(0, 6)}...)` : 'no token');

function agentPids() {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === agentProgram) pids.push(Number(entry));
    } catch { /* gone, or not ours to read */ }
  }
  return pids;
}

const accepting = () => new Promise((resolve) => {
  const s = net.connect(agentSocket);
  s.on('connect', () => { s.destroy(); resolve(true); });
  s.on('error', () => resolve(false));
});

// The installed application's agent and the security product's data file.
fs.mkdirSync(helpers, { recursive: true });
fs.copyFileSync(builtAgent, agentProgram);
fs.chmodSync(agentProgram, 0o755);
fs.mkdirSync(path.dirname(dataFile), { recursive: true });
fs.writeFileSync(dataFile, `${token}\n`);
fs.mkdirSync(path.dirname(daemonSocket), { recursive: true });

step(`CrowdStrike's data file is in place: ${dataFile}`);
step(`before: agent processes ${JSON.stringify(agentPids())}, agent socket ${fs.existsSync(agentSocket) ? 'present' : 'absent'}`);
step(`starting the test daemon on ${daemonSocket}; profile 'demo' has posture (CrowdStrike)`);
const daemon = await startDaemon({ socketPath: daemonSocket });
let failed = false;
try {
  await daemon.posture('demo', [1]);
  await daemon.states('demo', [{ state: 1 }, { state: 2, last_updated_at: String(Date.now()) }]);
  const addon = createRequire(import.meta.url)(addonPath);
  const client = new addon.DaemonClientWrapper();

  step("script -> add-on: connectProfile('demo', true)   (true: make sure the agent runs)");
  const connected = await client.connectProfile('demo', true);

  const pids = agentPids();
  step(`add-on -> agent: started ${agentProgram} (pid ${pids.join(', ') || 'none'}); its socket ${agentSocket} ${await accepting() ? 'accepts' : 'does not accept'}`);
  const start = (await daemon.requests()).find((r) => r.method === 'StartConnection');
  step(`add-on -> daemon: ${start?.path} for '${start?.request.profile_name}'`);
  const [call] = await daemon.postureCalls();
  if (!call) throw new Error('the daemon did not ask the agent');
  step(`daemon: the user is uid ${call.uid} (${start?.metadata['x-sudo-uid'] ? 'x-sudo-uid' : 'no x-sudo-uid: the caller itself'})`);
  step(`daemon -> agent (as root): /agent.AgentService/CollectPosture on ${call.socket}, providers ${JSON.stringify(call.providers)}`);
  if (call.error) throw new Error(`the agent did not answer: ${call.error.details}`);
  // The agent's own log (debug level, as run_demo.sh sets it) shows the provider at work.
  const logDir = '/private/var/log/OvraVPNClient';
  const agentLog = fs.existsSync(logDir)
    ? fs.readdirSync(logDir).filter((f) => f.startsWith('ovra_vpn_client_agent'))
      .map((f) => fs.readFileSync(path.join(logDir, f), 'utf8')).join('')
    : '';
  for (const line of agentLog.split('\n').filter((l) => /collecting CrowdStrike|CrowdStrike ZTA token read/.test(l))) {
    step(`agent -> provider (agent's log): ${line.replace(/^.*?\.cc:\d+: /, '')}`);
  }
  for (const r of call.results) {
    step(`agent -> daemon: provider ${r.provider} (CrowdStrike) error_code ${r.error_code}, ${shown(r.token)}, details ${JSON.stringify(r.details)}`);
  }
  if (call.results[0]?.token !== token) throw new Error('the token that came back is not the data file\'s');
  step('the token the daemon received is the one in the data file');
  step(`daemon -> add-on -> script: profile '${connected.profileName}' is ${names[connected.state]}`);

  for (const pid of pids) process.kill(pid, 'SIGTERM');
  for (let i = 0; i < 500 && agentPids().length > 0; i += 1) await new Promise((r) => setTimeout(r, 10));
  step(`stopped the agent${agentPids().length > 0 ? ' (it has not exited yet)' : ''}`);
} catch (error) {
  failed = true;
  console.error(`demo: failed: ${error.code ?? ''} ${error.message}`);
  for (const pid of agentPids()) process.kill(pid, 'SIGKILL');
} finally {
  await daemon.exit();
}
process.exit(failed ? 1 : 0);
