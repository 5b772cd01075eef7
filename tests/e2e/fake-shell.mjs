// A stand-in for the program's loopback bridge: serves frontend/dist and speaks the page's IPC
// (POST /ipc/invoke, GET /ipc/events as server-sent events, POST /ipc/emit), so the browser test
// can run before the real shell exists. Run alone: node tests/e2e/fake-shell.mjs [port].
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
export const DIST = resolve(here, '../../frontend/dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

/** Answers of the commands the pages call at start; any other command echoes what it got. */
function answers(state) {
  return {
    get_recording_state: () => ({ state: state.recording, timestamp_ms: Date.now() }),
    set_recording_state: ({ value }, emit) => {
      state.recording = ['recording', 'processing', 'error'].includes(value) ? value : 'idle';
      emit('recording_state', { state: state.recording, timestamp_ms: Date.now() });
      return null;
    },
    get_speechmike_status: () => false,
    list_audio_input_devices: () => ['Test microphone'],
    get_startup_settings: () => ({
      minimize_to_tray_on_launch: false,
      close_to_tray: true,
      badge_visibility: 'always',
      launch_at_login: false,
    }),
    get_backend_config: () => ({
      base_url: 'http://127.0.0.1:9',
      api_key: 'vello_e2e',
      device_id: 'e2e-device',
      device_platform: 'windows',
      device_label: 'E2E',
      voice_profile_id: 1,
      dual_profile_id: null,
      text_action_profile_id: null,
    }),
    get_double_tap_profile_map: () => ({ ctrl: 1 }),
    get_speechmike_profile_map: () => ({}),
    backend_health_check: () => ({ status: 'ok' }),
    backend_list_profiles: () => [{ id: 1, name: 'Courrier', settings: { mode: 'stt' } }],
    backend_list_instruction_templates: () => [],
    sync_pull: () => null,
    get_dictation_context_session: () => null,
    refresh_dictation_context_session: () => null,
    set_ui_locale: ({ locale }) => {
      state.uiLocale = locale;
      return null;
    },
    set_badge_visible: () => null,
    // The window sizes the pages asked for, read back as the shell does.
    'plugin:window|set_size': ({ label, value }) => {
      const size = value?.Logical ?? value?.Physical ?? value;
      state.sizes[label] = { width: size.width, height: size.height };
      return null;
    },
    'plugin:window|inner_size': ({ label }) => state.sizes[label] ?? null,
  };
}

export async function startFakeShell({ port = 0, token = randomBytes(16).toString('hex') } = {}) {
  const state = {
    recording: 'idle',
    uiLocale: null,
    sizes: { main: { width: 1080, height: 720 }, badge: { width: 220, height: 60 } },
  };
  const table = answers(state);
  const clients = new Set();

  const emit = (event, payload) => {
    const line = `data: ${JSON.stringify({ event, payload: payload ?? null })}\n\n`;
    for (const client of clients) client.res.write(line);
  };

  const readBody = (req) =>
    new Promise((ok, fail) => {
      let text = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (text += chunk));
      req.on('end', () => ok(text));
      req.on('error', fail);
    });

  const json = (res, status, value) => {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify(value));
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      if (url.pathname === '/ipc/invoke' || url.pathname === '/ipc/emit') {
        if (req.method !== 'POST') return json(res, 405, { error: 'POST only' });
        if (req.headers['x-vellorand-token'] !== token) return json(res, 403, { error: 'bad token' });
        let body;
        try {
          body = JSON.parse(await readBody(req));
        } catch {
          return json(res, 400, { error: 'malformed JSON' });
        }
        if (url.pathname === '/ipc/emit') {
          emit(body.event, body.payload);
          return json(res, 200, { ok: null });
        }
        const handler = table[body.cmd];
        if (!handler) return json(res, 200, { ok: { cmd: body.cmd, args: body.args ?? {} } });
        try {
          return json(res, 200, { ok: handler(body.args ?? {}, emit) ?? null });
        } catch (error) {
          return json(res, 200, { err: String(error) });
        }
      }
      if (url.pathname === '/ipc/events') {
        if (url.searchParams.get('token') !== token) return json(res, 403, { error: 'bad token' });
        res.writeHead(200, {
          'Content-Type': 'text/event-stream',
          'Cache-Control': 'no-cache',
          Connection: 'keep-alive',
        });
        res.write(': connected\n\n');
        const client = { label: url.searchParams.get('window'), res };
        clients.add(client);
        req.on('close', () => clients.delete(client));
        return;
      }
      // Static files of the built front-end; anything unknown gets the page.
      const wanted = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
      const path = normalize(join(DIST, wanted));
      if (!path.startsWith(DIST + sep)) return json(res, 404, { error: 'not found' });
      const data = await readFile(path).catch(() => null);
      if (!data) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('not found');
      }
      res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
      res.end(data);
    } catch (error) {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(String(error));
    }
  });

  await new Promise((ok) => server.listen(port, '127.0.0.1', ok));
  const address = server.address();
  return {
    url: `http://127.0.0.1:${address.port}`,
    token,
    state,
    emit,
    async close() {
      for (const client of clients) client.res.end();
      await new Promise((ok) => server.close(ok));
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const shell = await startFakeShell({ port: Number(process.argv[2] ?? 0) });
  console.log(`main:  ${shell.url}/?window=main#token=${shell.token}`);
  console.log(`badge: ${shell.url}/?window=badge#token=${shell.token}`);
}
