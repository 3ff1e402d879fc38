// Run as an unprivileged user: calls the agent on the method path and on an
// unknown path and prints both outcomes as JSON.
//   node unprivileged_caller.mjs <node_modules dir> <socket path>
import { createRequire } from 'node:module';
import path from 'node:path';

const [modules, socket] = process.argv.slice(2);
const grpc = createRequire(path.join(modules, 'x.js'))('@grpc/grpc-js');
const client = new grpc.Client(`unix://${socket}`, grpc.credentials.createInsecure());
const call = (p) => new Promise((resolve) => client.makeUnaryRequest(p, (x) => x, (x) => x, Buffer.from([0x0a, 0x01, 0x01]),
  (err) => resolve(err ? { code: err.code, details: err.details } : { code: 0 })));
const outcomes = [await call('/agent.AgentService/CollectPosture'), await call('/agent.AgentService/Unknown')];
client.close();
console.log(JSON.stringify(outcomes));
