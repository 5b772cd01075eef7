// Stands in front of the dev service for the browser tests with a mobile dictation listener WebSocket of
// its own, which the tests drive (the dev service's own socket carries only what its phone page sends). Every
// HTTP request goes through to the dev service unchanged;
// the listener tickets it issues are remembered, and "/remote-dictations/listen" accepts a socket
// only with one of them (each good once) and a device id. A second, control port lets a test send
// frames to the connected listeners and read what they sent.
//
//   node tests/e2e/remote-dictation-server.mjs http://127.0.0.1:<dev service port>
//
// Prints the service port, then the control port, one per line. Control endpoints (JSON):
//   GET  /connections   the open listeners: [{ "id", "device_id" }]
//   POST /send          body: a frame (any JSON value), sent as text to every open listener; { "sent": n }
//   GET  /received      what the listeners sent: [{ "connection", "frame" }] (frames parsed when JSON)
//   POST /reset         forgets what was received
//   POST /refuse        body: { "method", "path", "status" }: the relay answers that request (query
//                       aside) itself with the status until the same body comes with "status": null
import { createServer, request as httpRequest } from 'node:http';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../frontend/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

const LISTEN_PATH = '/remote-dictations/listen';
const TICKET_PATH = '/remote-dictations/listener-ticket';

const upstream = new URL(process.argv[2] ?? '');
const tickets = new Set();
const sockets = new Map();
let received = [];
let nextConnection = 1;

// Requests the relay answers itself instead of the dev service, by "METHOD /path": the status.
const refusals = new Map();

/** Relays one request to the dev service; a ticket reply is read on the way to note its ticket. */
function relay(req, res) {
  const refused = refusals.get(`${req.method} ${req.url.split('?')[0]}`);
  if (refused) {
    req.resume();
    return json(res, refused, { detail: 'refused by the browser test' });
  }
  const forward = httpRequest(
    {
      host: upstream.hostname,
      port: upstream.port,
      method: req.method,
      path: req.url,
      headers: { ...req.headers, host: upstream.host },
    },
    (reply) => {
      const isTicket = req.method === 'POST' && req.url.split('?')[0] === TICKET_PATH;
      if (!isTicket) {
        res.writeHead(reply.statusCode, reply.rawHeaders);
        reply.pipe(res);
        return;
      }
      const chunks = [];
      reply.on('data', (c) => chunks.push(c));
      reply.on('end', () => {
        const body = Buffer.concat(chunks);
        try {
          const ticket = JSON.parse(body.toString('utf8'))?.ticket;
          if (reply.statusCode < 300 && typeof ticket === 'string') tickets.add(ticket);
        } catch {
          /* not JSON: passed on as it came */
        }
        res.writeHead(reply.statusCode, reply.rawHeaders);
        res.end(body);
      });
    },
  );
  forward.on('error', (error) => {
    res.writeHead(502, { 'content-type': 'text/plain' });
    res.end(`dev service unreachable: ${error.message}`);
  });
  req.pipe(forward);
}

const service = createServer(relay);
const wss = new WebSocketServer({ noServer: true });

function refuse(socket, status, reason) {
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

service.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://localhost');
  if (url.pathname !== LISTEN_PATH) return refuse(socket, 404, 'Not Found');
  const ticket = url.searchParams.get('ticket');
  const deviceId = url.searchParams.get('device_id');
  if (!deviceId) return refuse(socket, 400, 'Bad Request');
  if (!ticket || !tickets.delete(ticket)) return refuse(socket, 401, 'Unauthorized');
  wss.handleUpgrade(req, socket, head, (ws) => {
    const id = nextConnection++;
    sockets.set(id, { ws, deviceId });
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      let frame = text;
      try {
        frame = JSON.parse(text);
      } catch {
        /* kept as text */
      }
      received.push({ connection: id, frame });
    });
    ws.on('close', () => sockets.delete(id));
  });
});

function json(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

const control = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const route = `${req.method} ${req.url}`;
    if (route === 'GET /connections') {
      return json(
        res,
        200,
        Array.from(sockets, ([id, s]) => ({ id, device_id: s.deviceId })),
      );
    }
    if (route === 'GET /received') return json(res, 200, received);
    if (route === 'POST /reset') {
      received = [];
      return json(res, 200, { ok: true });
    }
    if (route === 'POST /refuse') {
      let refusal;
      try {
        refusal = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        return json(res, 400, { error: 'the body must be JSON' });
      }
      const key = `${refusal?.method} ${refusal?.path}`;
      if (Number.isInteger(refusal?.status)) refusals.set(key, refusal.status);
      else refusals.delete(key);
      return json(res, 200, { refused: Array.from(refusals.keys()) });
    }
    if (route === 'POST /send') {
      let frame;
      try {
        frame = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        return json(res, 400, { error: 'the body must be JSON' });
      }
      const text = typeof frame === 'string' ? frame : JSON.stringify(frame);
      let sent = 0;
      for (const { ws } of sockets.values()) {
        if (ws.readyState === ws.OPEN) {
          ws.send(text);
          sent += 1;
        }
      }
      return json(res, 200, { sent });
    }
    return json(res, 404, { error: `no route ${route}` });
  });
});

const listening = (server) => new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server.address().port)));
const servicePort = await listening(service);
const controlPort = await listening(control);
console.log(servicePort);
console.log(controlPort);

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    for (const { ws } of sockets.values()) ws.terminate();
    service.close();
    control.close();
    process.exit(0);
  });
}
