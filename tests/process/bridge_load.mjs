// The bridge's command path under load, against the running program: a call must still be answered,
// within a generous bound, while (1) 96 event streams are opened, (2) 100 strangers dribble requests
// that never finish, (3) 90 asynchronous calls wait on a stalled service. A correctness check: before,
// each of these held calls for 10 to 38 s.
//   node bridge_load.mjs <bridge origin> <token>
import http from 'node:http';
import net from 'node:net';

const [base, token] = process.argv.slice(2);
const { hostname, port } = new URL(base);
const BOUND_MS = 5000;

const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });

function request(path, { method = 'GET', body = null, keep = false } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { hostname, port, path, method, agent, headers: { Origin: base, 'X-Vellorand-Token': token, 'Content-Type': 'application/json' } },
      (res) => {
        if (keep) return resolve({ status: res.statusCode, res, req });
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on('error', reject);
    if (body !== null) req.write(body);
    req.end();
  });
}

const invoke = (cmd, args = {}) =>
  request('/ipc/invoke', { method: 'POST', body: JSON.stringify({ cmd, window: 'main', args }) });

// A page call answered within the bound, or the failure's description.
async function answeredCall(what) {
  const started = Date.now();
  const timer = new Promise((resolve) => setTimeout(() => resolve(null), BOUND_MS));
  const reply = await Promise.race([invoke('get_recording_state'), timer]);
  const elapsed = Date.now() - started;
  if (reply === null) throw new Error(`${what}: no answer within ${BOUND_MS} ms`);
  if (reply.status !== 200 || !reply.text.includes('"ok"')) throw new Error(`${what}: ${reply.status} ${reply.text}`);
  console.log(`ok - ${what}: a call was answered in ${elapsed} ms`);
}

// 1. Event streams: a flood is refused past the bridge's cap; the ones kept open hold no call's place.
const streams = [];
let refused = 0;
for (let i = 0; i < 96; i++) {
  const opened = await request(`/ipc/events?window=main&token=${token}`, { keep: true });
  if (opened.status === 200) streams.push(opened);
  else if (opened.status === 503) {
    refused += 1;
    opened.res.resume();
  } else throw new Error(`event stream ${i}: status ${opened.status}`);
}
if (streams.length === 0 || refused === 0) throw new Error(`streams: ${streams.length} open, ${refused} refused`);
await answeredCall(`${streams.length} event streams open, ${refused} refused`);
for (const { req } of streams) req.destroy();

// 2. Strangers dribbling a request head a byte at a time.
const strangers = [];
for (let i = 0; i < 100; i++) {
  const socket = net.connect({ host: hostname, port: Number(port) });
  socket.on('error', () => {});
  socket.write('POST /ipc/invoke HTTP/1.1\r\n');
  strangers.push(socket);
}
const dribble = setInterval(() => strangers.forEach((s) => s.writable && s.write('X')), 200);
await new Promise((resolve) => setTimeout(resolve, 500));
await answeredCall('100 strangers dribbling');
clearInterval(dribble);
strangers.forEach((s) => s.destroy());

// 3. Asynchronous calls stalled on the service (the dev service holds GET /health).
const stalled = [];
for (let i = 0; i < 90; i++) stalled.push(invoke('backend_health_check').catch(() => null));
await new Promise((resolve) => setTimeout(resolve, 1000));
const started = Date.now();
const version = await Promise.race([invoke('backend_get_version'), new Promise((r) => setTimeout(() => r(null), BOUND_MS))]);
if (version === null) throw new Error(`90 stalled service calls: an unrelated asynchronous call got no answer within ${BOUND_MS} ms`);
console.log(`ok - 90 stalled service calls: an unrelated asynchronous call was answered in ${Date.now() - started} ms`);
await answeredCall('90 stalled service calls');
process.exit(0);
