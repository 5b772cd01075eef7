// vellorand.exe's pages inside its own windows under Wine, with the WebView2 stand-in (tests/win32/
// webview2_standin) installed where the registry says the runtime is. The driver program plays each
// window's page through the stand-in's control pipe; the stand-in's record (every call the program made on
// it, per parent window) and the program's log and windows say what the program did. A start without the
// runtime keeps its windows' notices and its tray. No development mode: the program runs as a user's does.
// Given the Linux dev service and a PulseAudio daemon, it is the program's service and sound, and a
// dictation starts by its hotkey while the badge has the focus.
//
//   WINEPREFIX=<prefix, set up> VELLORAND_WIN32_BUILD=build/win32 [VELLORAND_DEV_SERVICE=<Linux dev service>
//     PULSE_SERVER=<the daemon's socket>] xvfb-run -a node tests/win32/webview.e2e.mjs
//       (scripts/test-win32 runs it)
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';
import { isDeepStrictEqual } from 'node:util';

import { check, report, step } from '../e2e/harness.mjs';
import { Driver } from './shell-driver.mjs';
import { END_MS, START_MS, WINE_ENV, delay, ended, interrupt, killAll, start, waitFor, windowsPath } from './wine-process.mjs';

if (!process.env.WINEPREFIX) throw new Error('WINEPREFIX is required');
const build = resolve(process.env.VELLORAND_WIN32_BUILD ?? 'build/win32');
const work = mkdtempSync(join(tmpdir(), 'vellorand-webview-'));
const recordFile = join(work, 'standin.jsonl');

const MAIN = 'Vellorand';
const BADGE = 'Vellorand Badge';
const ORIGIN = 'http://vellorand.localhost';

// With the Linux dev service as its service and the PulseAudio daemon of scripts/test-win32 as its sound, a
// dictation can start: the program then records from the daemon's virtual source.
const devService = process.env.VELLORAND_DEV_SERVICE;
const dictating = Boolean(devService && process.env.PULSE_SERVER);
const HOTKEY = 'ctrl+shift+F8';
let serviceEnv = {};

const program = () =>
  start('wine', [join(build, 'vellorand.exe')], {
    env: {
      ...WINE_ENV,
      ...serviceEnv,
      VELLORAND_LOG_LEVEL: 'debug',
      VELLORAND_WEBVIEW2_STANDIN_LOG: windowsPath(recordFile),
    },
  });

// The stand-in's record, one JSON object a line.
const lines = () =>
  existsSync(recordFile)
    ? readFileSync(recordFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : [];
// A pattern is the members a line has, or a test of the line.
const matches = (line, pattern) =>
  typeof pattern === 'function' ? pattern(line) : Object.entries(pattern).every(([key, value]) => isDeepStrictEqual(line[key], value));
async function recorded(what, pattern, from = 0, ms = 60_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = lines().slice(from).find((line) => matches(line, pattern));
    if (found) return found;
    if (Date.now() >= deadline) throw new Error(`${what}: not recorded within ${ms} ms; last lines:\n${lines().slice(-8).map((l) => JSON.stringify(l)).join('\n')}`);
    await delay(100);
  }
}

// The TCP sockets listening in this test's Wine prefix: Wine's sockets are made and held by the prefix's
// Wine server (the program's own Linux process holds none), and only the program opens any here.
const prefix = process.env.WINEPREFIX;
const inPrefix = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('wineserver') &&
      readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`WINEPREFIX=${prefix}`);
  } catch {
    return false;
  }
};
const listening = () => {
  const ss = spawnSync('ss', ['-ltnpH'], { encoding: 'utf8' });
  check(ss.status === 0, `ss: ${ss.error ?? ss.stderr}`);
  return ss.stdout.split('\n').filter((line) => [...line.matchAll(/pid=(\d+)/g)].some(([, pid]) => inPrefix(pid)));
};

const driver = new Driver(build);
// The page of a window, as the stand-in plays it: its message, drop or request.
let processId = 0;
const play = async (parent, command) => {
  const from = lines().length;
  const line = JSON.stringify({ parent, ...command });
  await driver.ask(`pipe ${processId} ${line}`);
  await recorded(`played ${line}`, { event: 'played', command: { parent, ...command } }, from);
  return from;
};
const invoke = (id, command, args = {}, extra = {}) => ({ message: { type: 'invoke', id, command, args, ...extra } });
// The answer the page gets to a call (a call not answered at once is first told it was taken).
const replyTo = (parent, id) => (line) =>
  line.call === 'ICoreWebView2.PostWebMessageAsJson' && line.parent === parent && line.json?.type === 'reply' && line.json.id === id;

// The tests' window program (an EDIT control of another program), started, and a way to ask it things.
async function windowProgram() {
  const target = start('wine', [join(build, 'dictation_window.exe'), 'Notes: ', 'clipboard text'], { env: WINE_ENV, stdin: 'pipe' });
  const ready = await waitFor('the window program', target, /^ready (\d+)\n/m, START_MS);
  const handle = ready[1];
  let answered = ready.index + ready[0].length;
  const ask = async (line) => {
    target.stdin.write(`${line}\n`);
    const [, answer] = await waitFor(`the window program: ${line}`, target, /^(ok|error .*|state .*)\n/m, 60_000, answered);
    answered = target.output.indexOf(answer, answered) + answer.length;
    check(!answer.startsWith('error'), `${line}: ${answer}`);
    return answer;
  };
  return { target, ask, handle };
}

// The badge page's commands on its own window, as the page calls them, each answered before the next.
async function badgeCommandSteps() {
  let id = 70;
  const badgeCall = async (command, args = {}) => {
    id += 1;
    const from = await play(BADGE, invoke(id, command, args));
    const isReply = (l) => l.call === 'ICoreWebView2.PostWebMessageAsJson' && l.parent === BADGE && l.json?.type === 'reply' && l.json.id === id;
    const deadline = Date.now() + 60_000;
    let reply;
    while (!(reply = lines().slice(from).find(isReply)) && Date.now() < deadline) await delay(100);
    check(reply && 'ok' in reply.json, `${command}: ${JSON.stringify(reply?.json)}`);
    return { from, ok: reply.json.ok };
  };
  await step('the badge page\'s commands: hidden, shown without the focus, centred and stored, reloaded, a drag with no button held', async () => {
    await badgeCall('set_badge_visible', { visible: false });
    await driver.until('the badge hidden', (w) => !w.badge.visible);
    await badgeCall('set_badge_visible', { visible: true });
    let s = await driver.until('the badge shown', (w) => w.badge.visible);
    check(!s.badge.foreground, 'the badge took the focus');
    // A hidden badge comes back with its centring.
    await badgeCall('set_badge_visible', { visible: false });
    await driver.until('the badge hidden again', (w) => !w.badge.visible);
    await badgeCall('badge_center');
    s = await driver.until('the badge centred and shown', (w) => w.badge.visible && w.badge.x === (1280 - w.badge.width) / 2);
    // The work area is the 1280×800 desktop less Wine's taskbar at its foot.
    check(s.badge.y > 250 && s.badge.y <= (800 - s.badge.height) / 2, `badge at ${s.badge.x},${s.badge.y}`);
    const { ok: paths } = await badgeCall('get_runtime_storage_paths');
    const store = JSON.parse(readFileSync(join(prefix, 'drive_c', ...paths.store_path.slice(3).split('\\')), 'utf8'));
    check(store.badge_position_x === s.badge.x && store.badge_position_y === s.badge.y,
      `stored ${store.badge_position_x},${store.badge_position_y}`);
    // One reload, and the badge's own page asked for again (the main page is not).
    const { from } = await badgeCall('badge_reload');
    await recorded('the badge page again', { event: 'request', uri: `${ORIGIN}/?window=badge`, parent: BADGE }, from);
    const reloads = lines().slice(from).filter((l) => l.call === 'ICoreWebView2.Reload');
    const mainPages = lines().slice(from).filter((l) => l.event === 'request' && l.uri === `${ORIGIN}/?window=main`);
    check(reloads.length === 1 && mainPages.length === 0, `reloads ${JSON.stringify(reloads)}, main pages ${mainPages.length}`);
    // No mouse button is down: the drag does not start and the badge stays.
    await badgeCall('badge_start_drag');
    const after = await driver.windows();
    check(after.badge.x === s.badge.x && after.badge.y === s.badge.y && after.badge.visible, `badge ${JSON.stringify(after.badge)}`);
  });
}

// A synchronous command that waits longer than the page's deadline (an insertion held back by its paste
// delay) and a second insertion posted meanwhile, as two remote dictations come in: the host tells the
// second it took it while the first still waits, so the page keeps waiting for it; each is answered once,
// and each answer is what happened: a text reported inserted is in the window program once, one refused is
// not there, and only an insertion that outlived its wait may be either.
async function heldCallSteps(app) {
  await step('a call posted while a command waits is taken at once and answered once, with what it did', async () => {
    // On a loaded machine Wine may hand the front back late to a window of the program (its activation
    // from the step before) while the first insertion waits, and keys typed right after a window of a
    // third process is brought back may reach it before its own activation gives its control the focus:
    // a text missing while the window program lost the front meanwhile, or while the program's log says
    // another window was in front as its paste keys went out, is tried again. One missing while the
    // window program stayed in front throughout fails the step.
    for (let attempt = 1; ; attempt += 1) {
      const missing = await heldCallAttempt(app, 1000 * attempt);
      if (!missing) return;
      check(attempt < 3, missing);
      console.log(`# attempt ${attempt}: ${missing}; the front moved meanwhile: again`);
    }
  });
}

// One try of the step above with call ids from `base` on; the text that did not land, when the front
// moved meanwhile, else nothing.
async function heldCallAttempt(app, base) {
  const { target, ask } = await windowProgram();
  let id = base;
  const mainCall = async (command, args = {}) => {
    id += 1;
    const from = await play(MAIN, invoke(id, command, args));
    const reply = await recorded(`the reply to ${command}`, replyTo(MAIN, id), from, 60_000);
    check('ok' in reply.json, `${command}: ${JSON.stringify(reply.json)}`);
    return reply.json.ok;
  };
  const peek = async () => JSON.parse((await ask('peek')).slice('state '.length));
  const before = await mainCall('get_advanced_settings');
  try {
    await mainCall('set_advanced_settings', { settings: { ...before, paste_delay_ms: 5100, insert_delay_ms: 100 } });
    await ask('focus');
    await driver.until('the window program in front', (w) => !w.badge.foreground && !w.main.foreground);
    const { leftFront, keysDown } = await peek();
    await mainCall('cache_foreground_window');
    const logFrom = app.output.length;
    const first = { id: base + 51, text: 'un ' };
    const second = { id: base + 52, text: 'deux' };
    const from = await play(MAIN, invoke(first.id, 'inject_text', { text: first.text }));
    // The second one quick: its own outcome is then certain once the first has ended.
    await play(MAIN, invoke(base + 53, 'set_advanced_settings', { settings: before }));
    await play(MAIN, invoke(second.id, 'inject_text', { text: second.text }));
    await recorded('the second insertion answered', replyTo(MAIN, second.id), from, 60_000);
    const since = lines().slice(from);
    const at = (pattern) => since.findIndex(pattern);
    const taken = (call) => (l) => l.call === 'ICoreWebView2.PostWebMessageAsJson' && l.parent === MAIN &&
      isDeepStrictEqual(l.json, { type: 'taken', id: call.id });
    check(at(taken(second)) >= 0 && at(taken(second)) < at(replyTo(MAIN, first.id)),
      'the second call was not taken while the first one waited');
    const answers = [first, second].map((call) => {
      const replies = since.filter(replyTo(MAIN, call.id));
      check(replies.length === 1, `call ${call.id} answered ${replies.length} times`);
      return replies[0].json;
    });
    // Only a first insertion that outlived its wait keeps the second from its turn.
    check('ok' in answers[1] || answers[0].err === 'injection timeout', `answers ${JSON.stringify(answers)}`);
    // Ctrl+V reaches the window program through its own queue: on a busy machine a text reported
    // inserted may be pasted a moment after the reply.
    let state = await peek();
    for (const deadline = Date.now() + 30_000; Date.now() < deadline; state = await peek()) {
      if ([first, second].every((call, i) => !('ok' in answers[i]) || state.edit.includes(call.text))) break;
      await delay(200);
    }
    const wrong = [first, second].flatMap((call, i) => {
      const landed = state.edit.split(call.text).length - 1;
      const told = answers[i];
      const fits = 'ok' in told ? landed === 1 : told.err === 'injection timeout' ? landed <= 1 : landed === 0;
      return fits ? [] : [{ landed, text: `${JSON.stringify(call.text)} landed ${landed} times, answered ${JSON.stringify(told)}: ${JSON.stringify(state.edit)}` }];
    });
    if (wrong.length === 0) return null;
    // Each insertion reported done logs, before its answer, the window in front as its keys went out.
    const sent = await pasteLines(app, logFrom, answers.filter((told) => 'ok' in told).length);
    const elsewhere = sent.filter(([, target, front]) => target !== front);
    const message = `${wrong.map((w) => w.text).join('; ')} (the window program left the front ${state.leftFront - leftFront} times; its control got ${state.keysDown - keysDown} key presses; ${sent.map(([line]) => line).join('; ') || 'no paste sent'})`;
    // A text pasted twice, or one refused that is there, is never the window manager's doing.
    check((state.leftFront > leftFront || elsewhere.length > 0) && wrong.every((w) => w.landed === 0), message);
    return message;
  } finally {
    await mainCall('set_advanced_settings', { settings: before });
    target.stdin.end('quit\n');
    await ended(target, END_MS);
  }
}

// The program's "Paste sent" lines from `from` on, as [line, target, front], once `count` of them are in.
async function pasteLines(app, from, count) {
  const read = () => [...app.output.slice(from).matchAll(/Paste sent: target_hwnd=(\d+) foreground_hwnd=(\d+)/g)];
  for (const deadline = Date.now() + 30_000; read().length < count && Date.now() < deadline;) await delay(100);
  return read().map(([line, target, front]) => [line, target, front]);
}

// The user drags the badge: the left button pressed on it, the page's `badge_start_drag` (what the badge
// page does on a press), the system's move loop, the button released elsewhere. The badge ends where the
// cursor took it and the store holds that place.
async function badgeDragSteps() {
  await step('the badge dragged with the left button: the system moves it with the cursor and the store keeps its place', async () => {
    const before = await driver.windows();
    const pressed = JSON.parse((await driver.ask('press badge')).slice('state '.length));
    const id = 90;
    let cursor;
    try {
      const from = await play(BADGE, invoke(id, 'badge_start_drag'));
      const reply = await recorded('the reply', replyTo(BADGE, id), from);
      check(isDeepStrictEqual(reply.json, { type: 'reply', id, ok: null }), JSON.stringify(reply.json));
      // The reply comes once the drag is under way: the system's move loop takes the window thread next,
      // ahead of the cursor's moves below, and follows them until the button comes up.
    } finally {
      // Released whatever happened, so that no later step finds the button held.
      cursor = JSON.parse((await driver.ask(`release ${pressed.x - 300} ${pressed.y - 180}`)).slice('state '.length));
    }
    const to = { x: before.badge.x + cursor.x - pressed.x, y: before.badge.y + cursor.y - pressed.y };
    // Somewhere else on the 1280×800 desktop.
    check(to.x !== before.badge.x && to.y !== before.badge.y && to.x >= 0 && to.y >= 0 &&
      to.x + before.badge.width <= 1280 && to.y + before.badge.height <= 800,
      `the badge to go to ${JSON.stringify(to)}: pressed at ${JSON.stringify(pressed)}, released at ${JSON.stringify(cursor)}`);
    const after = await driver.until(`the badge at ${to.x},${to.y}`, (w) => w.badge.x === to.x && w.badge.y === to.y && w.badge.visible);
    check(after.badge.width === before.badge.width && after.badge.height === before.badge.height, `badge ${JSON.stringify(after.badge)}`);
    const from = await play(BADGE, invoke(id + 1, 'get_runtime_storage_paths'));
    const { json: { ok: paths } } = await recorded('the storage paths', replyTo(BADGE, id + 1), from);
    const storePath = join(prefix, 'drive_c', ...paths.store_path.slice(3).split('\\'));
    const deadline = Date.now() + 60_000;
    let store;
    while ((store = JSON.parse(readFileSync(storePath, 'utf8'))).badge_position_x !== to.x || store.badge_position_y !== to.y) {
      check(Date.now() < deadline, `stored ${store.badge_position_x},${store.badge_position_y}, the badge is at ${to.x},${to.y}`);
      await delay(100);
    }
  });
}

// WebView2 runs no handler of either window while one runs: the file picker, were it shown inside the
// handler of the page's call, would hold every page message until it closed. It is shown once the handler
// has returned: a badge call made while it is open is answered then, and the picker's own call when it
// closes.
async function pickerSteps() {
  await step('a badge call made while the file picker is open is answered at once; the picker\'s call when it closes', async () => {
    const picker = 960;
    const from = await play(MAIN, invoke(picker, 'plugin:dialog|open', { options: { filters: [{ name: 'Audio', extensions: ['wav'] }] } }));
    try {
      await driver.until('the picker open', (w) => w.dialog !== null);
      const at = await play(BADGE, invoke(961, 'get_recording_state'));
      const reply = await recorded('the badge call answered while the picker is open', replyTo(BADGE, 961), at);
      check('ok' in reply.json, JSON.stringify(reply.json));
      check((await driver.windows()).dialog !== null, 'the picker closed before the badge call was answered');
      check(!lines().slice(from).some(replyTo(MAIN, picker)), 'the picker\'s call was answered while it was open');
    } finally {
      await driver.ask('keys escape');
    }
    const picked = await recorded('the picker\'s answer', replyTo(MAIN, picker), from);
    check(isDeepStrictEqual(picked.json, { type: 'reply', id: picker, ok: null }), JSON.stringify(picked.json));
  });
}

// PowerShell for the report e-mail: the tests' stand-in (tests/win32/recording_standin), in the system's
// folder of PowerShell, held while its .hold file exists, as PowerShell waits while Outlook starts or asks
// its first-start question.
const powershellFolder = join(prefix, 'drive_c', 'windows', 'system32', 'WindowsPowerShell', 'v1.0');
const powershell = { calls: join(powershellFolder, 'powershell.calls'), hold: join(powershellFolder, 'powershell.hold') };
const EMAIL = 980;

// Only calls that depend on each other keep an order: while the report e-mail waits for PowerShell, the
// badge's device poll and the pages' reads and quick writes are answered, and the e-mail's call is not. The
// hold ends with the program, in the stop step after this one.
async function heldEmailSteps() {
  await step('while PowerShell holds the report e-mail, the badge\'s device poll and the pages\' reads are answered', async () => {
    mkdirSync(powershellFolder, { recursive: true });
    copyFileSync(join(build, 'recording_standin.exe'), join(powershellFolder, 'powershell.exe'));
    writeFileSync(powershell.hold, '');
    const from = await play(MAIN, invoke(EMAIL, 'compose_report_email', { subject: 'Rapport', plainText: 'Bonjour' }));
    const deadline = Date.now() + 60_000;
    while (!(existsSync(powershell.calls) && readFileSync(powershell.calls, 'utf8').includes('"-File"'))) {
      check(Date.now() < deadline, 'PowerShell was not started for the report e-mail');
      await delay(100);
    }
    const calls = [
      [BADGE, 'list_audio_input_devices', {}],
      [BADGE, 'get_recording_state', {}],
      [MAIN, 'get_advanced_settings', {}],
      [MAIN, 'clipboard_copy', { text: 'copié' }],
      [MAIN, 'cache_foreground_window', {}],
    ];
    let id = EMAIL;
    for (const [parent, command, args] of calls) {
      id += 1;
      const at = await play(parent, invoke(id, command, args));
      const reply = await recorded(`${command} while PowerShell waits`, replyTo(parent, id), at);
      check(command === 'list_audio_input_devices' || 'ok' in reply.json, `${command}: ${JSON.stringify(reply.json)}`);
    }
    check(existsSync(powershell.hold) && !lines().slice(from).some(replyTo(MAIN, EMAIL)),
      'the report e-mail was answered while PowerShell still waited');
  });
}

try {
  // Before the first start, which stores the service's address.
  if (dictating) {
    const service = start(devService, ['--port', '0']);
    const [, port] = await waitFor('the dev service port', service, /^(\d+)$/m, 60_000);
    serviceEnv = { VELLORAND_BACKEND_URL: `http://127.0.0.1:${port}`, VELLORAND_API_KEY: 'win32-webview-key' };
  }
  await step('without the runtime: the pages offered in the browser, said once in the user\'s language; the tray serves on', async () => {
    const app = program();
    await waitFor('the reason', app, /pages cannot be shown in the program's windows: the WebView2 runtime is not installed/, START_MS);
    await waitFor('the notification', app, /Notification shown: Vellorand: Le composant Microsoft Edge WebView2 Runtime est absent .*developer\.microsoft\.com\/microsoft-edge\/webview2/, START_MS);
    const s = await driver.until('windows and tray', (w) => w.main !== null && w.badge !== null && w.tray);
    check(s.process !== 0, 'no process id');
    // No port: the loopback bridge the button opens the page from starts only when the button is pressed
    // (tests/win32/shell/browser_offer_test.cpp presses it).
    check(listening().length === 0, `listening: ${listening()}`);
    check(!s.badge.visible, 'the badge is shown without its page');
    await waitFor('the SpeechMike listener', app, /SpeechMike listener thread started/, START_MS);
    // The loop and the tray serve on: closed to the tray, a tray click brings the window back.
    await driver.ask('close main');
    await driver.until('main hidden', (w) => !w.main.visible);
    await driver.ask('tray left');
    await driver.until('main shown by the tray', (w) => w.main.visible);
    check((app.output.match(/Notification shown: Vellorand: Le composant/g) ?? []).length === 1, 'the notice shown more than once');
    const end = await interrupt(app);
    check(end.code === 0, `ended with ${JSON.stringify(end)}:\n${app.output.slice(-2000)}`);
  });

  await driver.ask('standin C:\\users\\Public\\WebView2 Zoë');
  const app = program();

  await step('both windows get a web view with their policies; the badge\'s background is transparent', async () => {
    for (const parent of [MAIN, BADGE]) {
      await recorded(`${parent}'s web view`, { call: 'ICoreWebView2Environment.CreateCoreWebView2Controller', parent });
      // The window's own first document, as the bridge serves it: the badge's is marked as the badge's.
      const page = await recorded(`${parent}'s page`, { event: 'request', uri: `${ORIGIN}/?window=${parent === MAIN ? 'main' : 'badge'}`, parent });
      check(page.status === 200 && /^Content-Type: text\/html/m.test(page.headers), `${parent}: ${page.status} ${page.headers}`);
      check(page.body_start.includes('class="badge-mode"') === (parent === BADGE), `${parent}: ${page.body_start}`);
    }
    const created = await recorded('the environment', { call: 'CreateWebViewEnvironmentWithOptionsInternal' });
    check(/\\com\.vellorand\.desktop\\EBWebView$/.test(created.user_data_folder), `user data in ${created.user_data_folder}`);
    check(lines().filter((l) => l.call === 'CreateWebViewEnvironmentWithOptionsInternal').length === 1, 'more than one environment');
    await recorded('transparent badge', { call: 'ICoreWebView2Controller2.put_DefaultBackgroundColor', parent: BADGE, a: 0 });
    check(!lines().some((l) => l.call === 'ICoreWebView2Controller2.put_DefaultBackgroundColor' && l.parent === MAIN),
      'the main window\'s web view is transparent');
    for (const setting of ['put_AreDevToolsEnabled', 'put_AreDefaultContextMenusEnabled', 'put_AreHostObjectsAllowed']) {
      const values = lines().filter((l) => l.call === `ICoreWebView2Settings.${setting}`).map((l) => l.value);
      check(values.length === 2 && values.every((v) => v === false), `${setting}: ${JSON.stringify(values)}`);
    }
    await waitFor('the log', app, /The badge window shows its page in a web view/, START_MS);
    check(!/^(main|badge): /m.test(app.output), 'page addresses printed');
    processId = (await driver.windows()).process;
    check(processId !== 0, 'no process id');
  });

  await step('each window\'s index.html comes back with its type and policy', async () => {
    for (const parent of [MAIN, BADGE]) {
      const from = await play(parent, { fetch: `${ORIGIN}/index.html` });
      const reply = await recorded('index.html', { event: 'request', uri: `${ORIGIN}/index.html`, parent }, from);
      check(reply.status === 200, `${parent}: status ${reply.status}`);
      check(/^Content-Type: text\/html/m.test(reply.headers), `${parent}: ${reply.headers}`);
      check(/^Content-Security-Policy: .*default-src 'self'/m.test(reply.headers), `${parent}: ${reply.headers}`);
      check(reply.body_start.startsWith('<!doctype html>'), `${parent}: ${reply.body_start}`);
    }
  });

  await step('a call is answered; a call claiming the main window from the badge is answered as the badge', async () => {
    let from = await play(MAIN, invoke(1, 'get_recording_state'));
    const state = await recorded('the reply', replyTo(MAIN, 1), from);
    check('ok' in state.json, JSON.stringify(state.json));
    from = await play(BADGE, invoke(2, 'plugin:window|title', {}, { window: 'main' }));
    const title = await recorded('the reply', replyTo(BADGE, 2), from);
    check(isDeepStrictEqual(title.json, { type: 'reply', id: 2, ok: BADGE }), JSON.stringify(title.json));
  });

  await step('each resize of the badge gives its web view the new bounds and tells it its window moved', async () => {
    for (const [id, width, height] of [[21, 390, 520], [22, 220, 60], [23, 430, 270]]) {
      const from = await play(BADGE, invoke(id, 'plugin:window|set_size', { value: { Logical: { width, height } } }));
      await recorded(`the reply to ${width}x${height}`, replyTo(BADGE, id), from);
      await recorded(`the bounds ${width}x${height}`, { call: 'ICoreWebView2Controller.put_Bounds', parent: BADGE, width, height }, from);
      await recorded(`the move after ${width}x${height}`, { call: 'ICoreWebView2Controller.NotifyParentWindowPositionChanged', parent: BADGE }, from);
    }
    const from = await play(BADGE, invoke(24, 'plugin:window|set_size', { value: { Logical: { width: 220, height: 60 } } }));
    await recorded('the reply to the pill', replyTo(BADGE, 24), from);
  });

  await step('a call the host refuses is answered with the refusal, as through the loopback bridge', async () => {
    const deep = JSON.parse('['.repeat(600) + ']'.repeat(600));
    const refused = [
      [invoke(11, 'get_recording_state', [1]), 'invalid call: `args` is not an object'],
      [invoke(12, 'a b'), 'invalid call: no valid `command`'],
      [invoke(13, 'get_recording_state', { a: deep }), 'nesting deeper than 512 levels'],
    ];
    for (const [message, error] of refused) {
      const from = await play(MAIN, message);
      const answer = await recorded(`the refusal of ${message.message.id}`, replyTo(MAIN, message.message.id), from);
      check(typeof answer.json.err === 'string' && answer.json.err.includes(error), JSON.stringify(answer.json).slice(0, 300));
    }
  });

  await step('a drop on the badge: drag_drop to the badge, its request_transcription opens "transcrire" in the main window', async () => {
    const path = 'C:\\users\\Public\\dictée 1.wav';
    let from = await play(BADGE, { drop: [path] });
    const dropped = await recorded('drag_drop', { call: 'ICoreWebView2.PostWebMessageAsJson', parent: BADGE }, from);
    check(isDeepStrictEqual(dropped.json, { type: 'event', event: 'drag_drop', payload: { paths: [path] } }),
      JSON.stringify(dropped.json));
    // What the badge page does with it (frontend/src/badge/BadgeApp.tsx): its emit, then the main window.
    from = await play(BADGE, { message: { type: 'emit', event: 'request_transcription', payload: { path } } });
    await recorded('request_transcription to the main page', {
      call: 'ICoreWebView2.PostWebMessageAsJson', parent: MAIN,
      json: { type: 'event', event: 'request_transcription', payload: { path } },
    }, from);
    await driver.ask('close main');
    await driver.until('main hidden', (w) => !w.main.visible);
    from = await play(BADGE, invoke(3, 'focus_main_window', { section: 'transcrire' }));
    await recorded('tray_navigate to the main page', {
      call: 'ICoreWebView2.PostWebMessageAsJson', parent: MAIN,
      json: { type: 'event', event: 'tray_navigate', payload: 'transcrire' },
    }, from);
    await recorded('the reply', { call: 'ICoreWebView2.PostWebMessageAsJson', parent: BADGE, json: { type: 'reply', id: 3, ok: null } }, from);
    await driver.until('main shown', (w) => w.main.visible);
  });

  await badgeCommandSteps();
  await badgeDragSteps();
  await pickerSteps();

  await step('a click into the badge gives it the focus; the text meant for the window in front and the context of a dictation started then are still its own', async () => {
    // The application the user works in: an EDIT control of another program, in front.
    const { target, ask, handle } = await windowProgram();
    try {
      const peek = async () => JSON.parse((await ask('peek')).slice('state '.length));
      // Under a loaded X server Wine may hand the focus back to the main window late (its own activation from
      // the step before): the click is tried again once the window program is steadily in front.
      const clickIntoBadge = async () => {
        for (let attempt = 1; ; attempt += 1) {
          await ask('focus');
          await driver.until('the window program in front', (w) => w.badge.visible && !w.badge.foreground && !w.main.foreground);
          await delay(500);
          if (!(await peek()).focused) {
            check(attempt < 3, 'the window program never stayed in front');
            console.log(`# the window program not steadily in front (attempt ${attempt}); again`);
            continue;
          }
          await driver.ask('click badge');
          try {
            await driver.until('the badge in front after the click', (w) => w.badge.foreground, attempt < 3 ? 10_000 : 60_000);
            return;
          } catch (error) {
            if (attempt >= 3) throw error;
            console.log(`# the badge not in front after click ${attempt}; again`);
          }
        }
      };
      await clickIntoBadge();
      // What a start from the badge does first (the dictation's target), then the text it brings back.
      let from = await play(BADGE, invoke(4, 'cache_foreground_window'));
      await recorded('the target remembered', { call: 'ICoreWebView2.PostWebMessageAsJson', parent: BADGE, json: { type: 'reply', id: 4, ok: null } }, from);
      from = await play(BADGE, invoke(5, 'inject_text', { text: 'texte dicté' }));
      await recorded('the text inserted', { call: 'ICoreWebView2.PostWebMessageAsJson', parent: BADGE, json: { type: 'reply', id: 5, ok: null } }, from);
      const { edit } = await peek();
      check(edit === 'Notes: texte dicté', `the window program's control holds ${JSON.stringify(edit)}`);

      if (!dictating) {
        console.log('# skipped: a dictation by its hotkey from the badge (it needs VELLORAND_DEV_SERVICE and PULSE_SERVER)');
        return;
      }
      // A dictation by its hotkey, typed while the badge has the focus: its context snapshot reads the window
      // program's EDIT control and the text before its caret, as when the window is in front.
      from = await play(MAIN, invoke(6, 'register_hotkey', { combination: HOTKEY, action: 'profile:1' }));
      const registered = await recorded('the hotkey stored', replyTo(MAIN, 6), from);
      check('ok' in registered.json, `register_hotkey: ${JSON.stringify(registered.json)}`);
      await clickIntoBadge();
      const logFrom = app.output.length;
      await ask(`keys ${HOTKEY}`);
      const [summary] = await waitFor('the dictation\'s context snapshot', app, /Context snapshot summary \|[^\n]*/, 60_000, logFrom);
      const field = (name) => summary.match(new RegExp(`\\| ${name}=([^|]*?)(?: \\||$)`))?.[1];
      check(
        field('target_hwnd') === handle &&
          field('focus_class')?.toLowerCase() === 'edit' &&
          field('native_available') === 'true' &&
          field('before_tail')?.startsWith('Notes: texte dict'),
        `the snapshot of window ${handle}: ${summary}`,
      );
      // The same hotkey stops it; the program is left idle for the steps after.
      await ask(`keys ${HOTKEY}`);
      await waitFor('the dictation stopped', app, /Voice transcription stop requested/, 60_000, logFrom);
      // Its transcription and insertion end here: one still running would meet the next step's insertions
      // (and its end would remember this window program again as the one in front).
      for (let id = 200, deadline = Date.now() + 60_000; ; id += 1) {
        from = await play(MAIN, invoke(id, 'get_recording_state'));
        const { json } = await recorded('the recording state', replyTo(MAIN, id), from);
        if (['idle', 'error'].includes(json.ok?.state)) break;
        check(Date.now() < deadline, `the dictation still running after 60 s: ${JSON.stringify(json)}`);
        await delay(200);
      }
    } finally {
      // A failed step still ends the window program: the last step waits for every Windows process.
      target.stdin.end('quit\n');
      await ended(target, END_MS);
    }
  });

  await heldCallSteps(app);
  await heldEmailSteps();

  await step('no TCP port is open; a stop request ends the program with 0 while PowerShell still holds the report e-mail', async () => {
    check(listening().length === 0, `listening: ${listening()}`);
    try {
      const began = Date.now();
      const end = await interrupt(app);
      console.log(`  (ended ${Date.now() - began} ms after the stop request)`);
      check(end.code === 0, `ended with ${JSON.stringify(end)}:\n${app.output.slice(-2000)}`);
      check(existsSync(powershell.hold), 'PowerShell was let go before the program ended');
      check(/Stop request \(WM_CLOSE from another program\): the program ends/.test(app.output),
        `the log does not say which stop request came:\n${app.output.slice(-2000)}`);
    } finally {
      rmSync(powershell.hold, { force: true });
    }
    await recorded('the web views closed', { call: 'ICoreWebView2Controller.Close' });
  });

  await step('no Windows process is left', async () => {
    await driver.quit();
    const waited = spawnSync('wineserver', ['-w'], { timeout: END_MS });
    check(waited.status === 0, `wineserver -w: ${waited.error ?? waited.status}`);
  });
} finally {
  killAll();
  rmSync(work, { recursive: true, force: true });
  report();
}
