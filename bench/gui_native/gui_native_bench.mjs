// getConnectionStatus from script: through the GUI add-on, and the same call
// made with @grpc/grpc-js, both against the test daemon on the daemon's real
// socket path (run inside the test sandbox by gui_native_bench).
//
// Each side is timed alone, block by block (blocks of the sides alternate so
// that drift of the machine hits both alike); the figure of a block is its
// wall time per call; the headline is the median of the blocks. The add-on
// opens a new daemon connection for every call (as the method must), so
// grpc-js is timed twice: with a new channel per call (the same work) and
// with one channel for all calls (the cheapest way to make the call at all).
// The new channels use a subchannel pool of their own: from the shared pool a
// new channel would pick up the connection a closed one left behind, and
// would not connect at all.
//   node gui_native_bench.mjs ADDON_PATH [BLOCKS] [CALLS_PER_BLOCK]
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const checkout = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(checkout, 'package.json'));
const grpc = require('@grpc/grpc-js');
const protoLoader = require('@grpc/proto-loader');
const { startDaemon } = await import(path.join(checkout, 'tests/fixtures/daemon/control.mjs'));

const socketPath = '/Library/Application Support/OvraVPNClient/runtime/com.ovra.vpn-client.daemon.sock';
const [addonPath, blocksArg, callsArg] = process.argv.slice(2);
const BLOCKS = Number(blocksArg ?? 7);
const CALLS = Number(callsArg ?? 200);
const addon = createRequire(import.meta.url)(path.resolve(addonPath));

const definition = protoLoader.loadSync(path.join(checkout, 'src/daemon_contract/pellux.proto'), {
  keepCase: true, longs: String, enums: Number, defaults: false,
});
const { PelluxDaemon } = grpc.loadPackageDefinition(definition).pellux;
const metadata = new grpc.Metadata();
metadata.set('x-frontend-type', 'GUI');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const nowNs = () => process.hrtime.bigint();

function grpcCall(client) {
  return new Promise((resolve, reject) => {
    client.GetConnectionStatus({ profile_name: 'bench', include_details: true }, metadata,
      (error, reply) => (error ? reject(error) : resolve(reply)));
  });
}

const w = new addon.DaemonClientWrapper();
let shared;
const sides = {
  addon: () => w.getConnectionStatus('bench', true),
  grpcNewChannel: async () => {
    const client = new PelluxDaemon(`unix:${socketPath}`, grpc.credentials.createInsecure(),
      { 'grpc.use_local_subchannel_pool': 1 });
    try {
      return await grpcCall(client);
    } finally {
      client.close();
    }
  },
  grpcSharedChannel: () => grpcCall(shared),
};

async function block(call) {
  const start = nowNs();
  for (let i = 0; i < CALLS; i += 1) await call();
  return Number(nowNs() - start) / 1000 / CALLS;  // microseconds per call
}

fs.mkdirSync(path.dirname(socketPath), { recursive: true });
const daemon = await startDaemon({ socketPath });
try {
  await daemon.reply('GetConnectionStatus', {
    message: {
      status: { profile_name: 'bench', state: 2, last_updated_at: '1700000000', warnings: [{ code: 0x10000002 }] },
      details: { tun_bytes_in: '1', tun_bytes_out: '2', transport_bytes_in: '3', transport_bytes_out: '4' },
    },
  });
  shared = new PelluxDaemon(`unix:${socketPath}`, grpc.credentials.createInsecure());
  // Warm up every side (JIT, connections, thread pools).
  for (const call of Object.values(sides)) for (let i = 0; i < 50; i += 1) await call();
  await daemon.requests(true);

  const results = Object.fromEntries(Object.keys(sides).map((k) => [k, []]));
  for (let b = 0; b < BLOCKS; b += 1) {
    for (const [name, call] of Object.entries(sides)) {
      results[name].push(await block(call));
      await daemon.requests(true);  // the daemon keeps every request otherwise
    }
  }

  // The synchronous part: from the call to the returned promise.
  const syncNs = [];
  for (let i = 0; i < BLOCKS * CALLS; i += 1) {
    const start = nowNs();
    const promise = w.getConnectionStatus('bench', true);
    syncNs.push(Number(nowNs() - start));
    await promise;
    if (i % CALLS === 0) await daemon.requests(true);
  }

  const m = Object.fromEntries(Object.entries(results).map(([k, v]) => [k, median(v)]));
  const fmt = (us) => `${us.toFixed(1)} us`;
  console.log(`getConnectionStatus round trip, wall time per call, median of ${BLOCKS} blocks of ${CALLS} calls:`);
  console.log(`  add-on (new daemon connection per call):   ${fmt(m.addon)}`);
  console.log(`  grpc-js, new channel per call:             ${fmt(m.grpcNewChannel)}`);
  console.log(`  grpc-js, one channel for all calls:        ${fmt(m.grpcSharedChannel)}`);
  console.log(`  ratio add-on / grpc-js new channel:        ${(m.addon / m.grpcNewChannel).toFixed(2)}x`);
  console.log(`  ratio add-on / grpc-js one channel:        ${(m.addon / m.grpcSharedChannel).toFixed(2)}x`);
  console.log(`  blocks (us/call): ${JSON.stringify(Object.fromEntries(Object.entries(results).map(([k, v]) => [k, v.map((x) => Math.round(x))])))}`);
  console.log(`synchronous part (call to returned promise), median of ${syncNs.length}: ${(median(syncNs) / 1000).toFixed(2)} us`);
} finally {
  shared?.close();
  await daemon.exit();
}
