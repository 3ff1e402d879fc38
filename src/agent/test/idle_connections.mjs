// Run as the agent's own (unprivileged) user: opens connections to the agent
// that send nothing, prints how many were opened, and keeps them until its
// standard input ends.
//   node idle_connections.mjs <socket path> <count>
import net from 'node:net';

const [socket, count] = [process.argv[2], Number(process.argv[3])];
const sockets = [];
let settled = 0;
let opened = 0;
for (let i = 0; i < count; ++i) {
  const s = net.connect(socket);
  let done = false;
  const settle = (ok) => {
    if (done) return;
    done = true;
    if (ok) ++opened;
    if (++settled === count) console.log(`opened ${opened}`);
  };
  s.on('connect', () => settle(true));
  s.on('error', () => settle(false));
  sockets.push(s);
}
process.stdin.resume();
process.stdin.on('end', () => { for (const s of sockets) s.destroy(); process.exit(0); });
