// Browser test of the IPC bridge of the running program: a page of "main" gets replies to its calls
// and receives events; calls without the token or from another origin are refused.
//
//   VELLORAND_E2E_URL=http://127.0.0.1:<port> VELLORAND_E2E_TOKEN=<token> node tests/e2e/bridge.e2e.mjs
import { request } from 'node:http';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import { check, report, step } from './harness.mjs';

const require = createRequire(new URL('../../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const base = process.env.VELLORAND_E2E_URL?.replace(/\/+$/, '');
const token = process.env.VELLORAND_E2E_TOKEN;
if (!base || !token) throw new Error('VELLORAND_E2E_URL and VELLORAND_E2E_TOKEN are required');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

/** A raw call to the bridge, with the headers a browser could not forge. */
function post(path, body, headers) {
  const url = new URL(path, base);
  return new Promise((resolve, reject) => {
    const req = request(url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ['--no-sandbox', '--disable-gpu'],
  headless: true,
});
try {
  const page = await browser.newPage();
  await page.goto(`${base}/?window=main#token=${encodeURIComponent(token)}`);
  await page.waitForFunction(() => Boolean(window.__VELLORAND_BRIDGE__), null, { timeout: 60_000 });

  await step('invoke gets the command reply', async () => {
    const state = await page.evaluate(() => window.__VELLORAND_BRIDGE__.invoke('get_recording_state'));
    check(state?.state === 'idle', `unexpected recording state ${JSON.stringify(state)}`);
    check(Number.isInteger(state.timestamp_ms), 'no timestamp_ms');
  });

  await step('a refused command comes back as its error text', async () => {
    const error = await page.evaluate(() =>
      window.__VELLORAND_BRIDGE__.invoke('not_a_command').then(
        () => null,
        (e) => String(e?.message ?? e),
      ),
    );
    check(error?.includes('Command not_a_command not found'), `unexpected rejection ${error}`);
  });

  await step('the page receives an event the back-end emits', async () => {
    const payload = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const bridge = window.__VELLORAND_BRIDGE__;
          // The event stream may still be connecting: the state is set again until the event is heard.
          const sent = [];
          const set = () => sent.push(bridge.invoke('set_recording_state', { value: 'processing' }));
          const again = setInterval(set, 500);
          const timer = setTimeout(() => {
            clearInterval(again);
            reject(new Error('no recording_state event'));
          }, 60_000);
          bridge.listen('recording_state', (event) => {
            clearTimeout(timer);
            clearInterval(again);
            // Each call answered, so that none lands after the next step's state.
            Promise.allSettled(sent).then(() => resolve(event.payload ?? event));
          });
          set();
        }),
    );
    check(payload?.state === 'processing', `unexpected payload ${JSON.stringify(payload)}`);
    await page.evaluate(() => window.__VELLORAND_BRIDGE__.invoke('set_recording_state', { value: 'idle' }));
  });

  await step('the sync commands reach the dev service', async () => {
    const [count, devices] = await page.evaluate(() =>
      Promise.all([
        window.__VELLORAND_BRIDGE__.invoke('sync_pull'),
        window.__VELLORAND_BRIDGE__.invoke('sync_list_devices'),
      ]),
    );
    check(Number.isInteger(count) && count >= 0, `sync_pull answered ${JSON.stringify(count)}`);
    check(Array.isArray(devices), `sync_list_devices answered ${JSON.stringify(devices)}`);
  });

  await step('the context snapshot is captured on the simulated desktop', async () => {
    const snapshot = await page.evaluate(() => window.__VELLORAND_BRIDGE__.invoke('debug_capture_context_snapshot'));
    check(snapshot?.recordingMode === 'debug', `unexpected snapshot ${JSON.stringify(snapshot)}`);
    check(
      typeof snapshot.capturedAt === 'string' && Array.isArray(snapshot.inspection?.strategy),
      `incomplete snapshot ${JSON.stringify(snapshot)}`,
    );
  });

  await step('a picked audio file is transcribed by the dev service', async () => {
    // One second of Opus in WebM: measured through libavformat, sent with its length. The history and
    // sync are off for the call, so the pages' tests find the profile as the self-test left it.
    const filePath = fileURLToPath(new URL('../fixtures/audio/tone.webm', import.meta.url));
    const reply = await page.evaluate(async (path) => {
      const bridge = window.__VELLORAND_BRIDGE__;
      const [history, sync] = await Promise.all([
        bridge.invoke('get_history_settings'),
        bridge.invoke('get_sync_settings'),
      ]);
      await bridge.invoke('set_history_settings', { settings: { ...history, enabled: false } });
      await bridge.invoke('set_sync_settings', { settings: { ...sync, enabled: false } });
      try {
        return await bridge.invoke('backend_transcribe_file', {
          filePath: path,
          filename: 'Visite.webm',
          profileId: 1,
        });
      } finally {
        await bridge.invoke('set_history_settings', { settings: history });
        await bridge.invoke('set_sync_settings', { settings: sync });
      }
    }, filePath);
    check(
      reply?.text?.startsWith('Dev service transcription of Visite.webm ('),
      `unexpected reply ${JSON.stringify(reply)}`,
    );
    check(reply.profile_id === 1, `profile_id ${reply.profile_id}`);
    check(Math.abs(reply.duration_seconds - 1) < 0.05, `duration_seconds ${reply.duration_seconds}`);
  });

  const call = { cmd: 'get_recording_state', args: {}, window: 'main' };
  await step('a call without the token is refused', async () => {
    const res = await post('/ipc/invoke', call, { Origin: base });
    check(res.status === 403, `status ${res.status}: ${res.text}`);
  });
  await step('a call from another origin is refused', async () => {
    const res = await post('/ipc/invoke', call, { Origin: 'http://evil.example', 'X-Vellorand-Token': token });
    check(res.status === 403, `status ${res.status}: ${res.text}`);
  });
  await step('the same call with the token and the page origin is answered', async () => {
    const res = await post('/ipc/invoke', call, { Origin: base, 'X-Vellorand-Token': token });
    check(res.status === 200 && JSON.parse(res.text).ok?.state, `status ${res.status}: ${res.text}`);
  });
} finally {
  await browser.close();
}
report();
