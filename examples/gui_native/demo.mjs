// The main road through the GUI add-on, as the desktop GUI walks it: load the
// add-on, connect a profile, read its status, disconnect. Runs inside the
// test sandbox (run_demo.sh) against the test daemon on the daemon's real
// socket path.
//   node examples/gui_native/demo.mjs ADDON_PATH
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const checkout = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { startDaemon } = await import(path.join(checkout, 'tests/fixtures/daemon/control.mjs'));
const socketPath = '/Library/Application Support/OvraVPNClient/runtime/com.ovra.vpn-client.daemon.sock';

const addonPath = path.resolve(process.argv[2] ?? '');
const addon = createRequire(import.meta.url)(addonPath);
const names = { 0: 'Disconnected', 1: 'Connecting', 2: 'Connected', 3: 'Disconnecting', 5: 'WaitingForIdentity', 6: 'Reconnecting' };
const step = (text) => console.log(`demo: ${text}`);

fs.mkdirSync(path.dirname(socketPath), { recursive: true });
step(`starting the test daemon on ${socketPath}`);
const daemon = await startDaemon({ socketPath });
let failed = false;
try {
  step(`loaded ${path.basename(addonPath)}: ${Object.keys(addon).join(', ')}`);
  const client = new addon.DaemonClientWrapper();

  await daemon.states('demo', [{ state: 1 }, { state: 2, last_updated_at: String(Date.now()) }]);
  step("connectProfile('demo', false) ...");
  const connected = await client.connectProfile('demo', false);
  step(`Connected: profile '${connected.profileName}' is ${names[connected.state]}`);

  await daemon.replyOnce('GetConnectionStatus', {
    message: {
      status: { profile_name: 'demo', state: 2, login_banner: 'Welcome to the demo network' },
      details: { tun_bytes_in: '12345', tun_bytes_out: '6789', transport_bytes_in: '15000', transport_bytes_out: '9000' },
    },
  });
  step("getConnectionStatus('demo', true) ...");
  const status = await client.getConnectionStatus('demo', true);
  step(`Status: ${names[status.state]}, banner "${status.loginBanner}", tunnel ${status.tunBytesIn} bytes in / ${status.tunBytesOut} out`);

  await daemon.states('demo', [{ state: 3 }, { state: 0 }]);
  step("disconnectProfile('demo') ...");
  const name = await client.disconnectProfile('demo');
  const after = await client.getConnectionStatus('demo', false);
  step(`Disconnected: profile '${name}' is ${names[after.state]}`);

  const calls = (await daemon.requests()).map((c) => c.method);
  step(`the daemon received: ${calls.join(', ')}`);
} catch (error) {
  failed = true;
  console.error(`demo: failed: ${error.code ?? ''} ${error.message}`);
} finally {
  await daemon.exit();
}
process.exit(failed ? 1 : 0);
