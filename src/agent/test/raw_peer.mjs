// A peer of the agent that speaks HTTP/2 by hand, to do what no gRPC client
// does: send many requests at once and not read the answers, or flood the
// connection with frames.
//   node raw_peer.mjs <socket path> <mode> <count> [agent pid]
// Modes (after the connection preface and SETTINGS):
//   requests      <count> complete CollectPosture requests in one write; the
//                 answers are never read
//   pings         <count> PING frames, never read
//   continuation  one HEADERS frame followed by <count> CONTINUATION frames
//   rapid-reset   <count> times HEADERS and RST_STREAM on a new stream
//   drain         <count> complete requests in one write; at the first answer
//                 SIGTERM goes to <agent pid>; the answers are read until the
//                 agent closes the connection, then printed as JSON:
//                 { answered, reset, goaway } (streams with a response
//                 message, streams reset by the agent, GOAWAY frames)
//   reconnect     <count> connections one after the other, each sending the
//                 preface and 8 complete requests in one write and closed
//                 without reading; prints "sent" after the first and stops
//                 early when standard input ends
// The flooding modes print "sent" once their bytes are written or the agent
// has closed the connection, and keep it until standard input ends.
import net from 'node:net';

const [socketPath, mode, countText, agentPid] = process.argv.slice(2);
const count = Number(countText);

function frame(type, flags, stream, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(9);
  head.writeUIntBE(payload.length, 0, 3);
  head[3] = type;
  head[4] = flags;
  head.writeUInt32BE(stream, 5);
  return Buffer.concat([head, payload]);
}

const DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, PING = 6, GOAWAY = 7, WINDOW_UPDATE = 8, CONTINUATION = 9;
const END_STREAM = 1, ACK = 1, END_HEADERS = 4;

// A literal header field without indexing (HPACK), short strings only.
const literal = (nameIndex, value) => Buffer.from([nameIndex, value.length, ...Buffer.from(value)]);
const requestHeaders = Buffer.concat([
  Buffer.from([0x83, 0x86]),  // :method POST, :scheme http
  literal(0x04, '/agent.AgentService/CollectPosture'),
  literal(0x01, 'localhost'),
  Buffer.from([0x0f, 0x10, 16, ...Buffer.from('application/grpc')]),  // content-type
  Buffer.from([0x00, 2, ...Buffer.from('te'), 8, ...Buffer.from('trailers')]),
]);
// One gRPC message: providers [1].
const requestBody = Buffer.from([0, 0, 0, 0, 3, 0x0a, 0x01, 0x01]);

function preface() {
  const settings = Buffer.alloc(6);
  settings.writeUInt16BE(4, 0);  // INITIAL_WINDOW_SIZE
  settings.writeUInt32BE(1 << 30, 2);
  const increment = Buffer.alloc(4);
  increment.writeUInt32BE(1 << 30, 0);
  return [Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n'), frame(SETTINGS, 0, 0, settings), frame(WINDOW_UPDATE, 0, 0, increment)];
}

function requests(n) {
  const parts = [];
  for (let i = 0; i < n; ++i) {
    const stream = 2 * i + 1;
    parts.push(frame(HEADERS, END_HEADERS, stream, requestHeaders), frame(DATA, END_STREAM, stream, requestBody));
  }
  return parts;
}

function flood() {
  const parts = preface();
  if (mode === 'requests' || mode === 'drain') {
    parts.push(...requests(count));
  } else if (mode === 'reconnect') {
    parts.push(...requests(8));
  } else if (mode === 'pings') {
    for (let i = 0; i < count; ++i) parts.push(frame(PING, 0, 0, Buffer.alloc(8, i & 0xff)));
  } else if (mode === 'continuation') {
    parts.push(frame(HEADERS, 0, 1, requestHeaders));
    // A header "x" of 100 bytes per frame, the block never ending.
    const filler = Buffer.from([0x00, 1, 0x78, 100, ...Buffer.alloc(100, 0x61)]);
    for (let i = 0; i < count; ++i) parts.push(frame(CONTINUATION, 0, 1, filler));
  } else if (mode === 'rapid-reset') {
    const cancel = Buffer.alloc(4);
    cancel.writeUInt32BE(8, 0);  // CANCEL
    for (let i = 0; i < count; ++i) {
      parts.push(frame(HEADERS, END_HEADERS, 2 * i + 1, requestHeaders), frame(RST_STREAM, 0, 2 * i + 1, cancel));
    }
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
  return Buffer.concat(parts);
}

if (mode === 'reconnect') {
  const bytes = flood();
  let stopped = false;
  process.stdin.resume();
  process.stdin.on('end', () => { stopped = true; });
  for (let i = 0; i < count && !stopped; ++i) {
    await new Promise((resolve) => {
      const s = net.connect(socketPath);
      s.on('error', resolve);
      s.on('close', resolve);
      s.on('connect', () => s.write(bytes, () => s.destroy()));
    });
    if (i === 0) console.log('sent');
  }
  process.exit(0);
}

const socket = net.connect(socketPath);
socket.on('error', () => {});

if (mode !== 'drain') {
  // Nothing the agent sends is ever read.
  socket.pause();
  let said = false;
  const sent = () => { if (!said) { said = true; console.log('sent'); } };
  socket.on('close', sent);
  socket.on('connect', () => socket.write(flood(), sent));
  process.stdin.resume();
  process.stdin.on('end', () => { socket.destroy(); process.exit(0); });
} else {
  const answered = new Set();
  const reset = new Set();
  let goaway = 0;
  let signalled = false;
  let pending = Buffer.alloc(0);
  socket.on('connect', () => socket.write(flood()));
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 9) {
      const length = pending.readUIntBE(0, 3);
      if (pending.length < 9 + length) break;
      const [type, flags, stream] = [pending[3], pending[4], pending.readUInt32BE(5) & 0x7fffffff];
      const payload = pending.subarray(9, 9 + length);
      pending = pending.subarray(9 + length);
      if (type === SETTINGS && !(flags & ACK)) socket.write(frame(SETTINGS, ACK, 0));
      if (type === PING && !(flags & ACK)) socket.write(frame(PING, ACK, 0, payload));
      if (type === HEADERS && stream > 0 && !signalled) {
        signalled = true;
        process.kill(Number(agentPid), 'SIGTERM');
      }
      if (type === DATA && length > 0) answered.add(stream);
      if (type === RST_STREAM) reset.add(stream);
      if (type === GOAWAY) ++goaway;
    }
  });
  socket.on('close', () => console.log(JSON.stringify({ answered: answered.size, reset: reset.size, goaway })));
}
