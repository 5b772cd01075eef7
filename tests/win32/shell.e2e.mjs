// vellorand.exe's own windows under Wine (the desktop shell), driven from another process by the tests'
// driver program (shell_driver.exe) as a user would act: the window styles and sizes, the close to the
// tray and its one-time hint, the tray icon's click and menu, the file-open dialog of a page's call, the
// badge's and the main window's places across starts, a start to the tray and a second start. What Wine
// does not show (the balloon's text, the icon's place on the taskbar) is read from the program's log and
// from Win32 state instead of the screen.
// With VELLORAND_TEST_DPI=144, in a prefix at 144 DPI (150 %) on a 1920x1080 desktop, it makes two starts
// instead, whose stored places are off the screen or from a larger screen: the windows' logical sizes
// scaled and kept on the work area, the window queries in physical pixels, a stop request by taskkill.
//
//   WINEPREFIX=<prefix, set up> VELLORAND_WIN32_BUILD=build/win32 xvfb-run -a node tests/win32/shell.e2e.mjs
//   WINEPREFIX=<prefix, set up with --dpi 144 --desktop 1920x1080> VELLORAND_TEST_DPI=144 \
//       VELLORAND_WIN32_BUILD=build/win32 xvfb-run -a -s "-screen 0 1920x1080x24" node tests/win32/shell.e2e.mjs
//       (scripts/test-win32 runs both)
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { userInfo } from 'node:os';
import { join, resolve } from 'node:path';
import { spawnSync } from 'node:child_process';

import { check, report, step } from '../e2e/harness.mjs';
import { Driver } from './shell-driver.mjs';
import { END_MS, START_MS, WINE_ENV, delay, ended, killAll, start, waitFor } from './wine-process.mjs';

const prefix = process.env.WINEPREFIX;
if (!prefix) throw new Error('WINEPREFIX is required');
const build = resolve(process.env.VELLORAND_WIN32_BUILD ?? 'build/win32');
const scaled = (process.env.VELLORAND_TEST_DPI ?? '96') !== '96';
if (scaled && process.env.VELLORAND_TEST_DPI !== '144') throw new Error('VELLORAND_TEST_DPI is 96 or 144');
// The scaled starts' desktop: at 150 % the main window's client (1620x1080) does not fit it; its minimum
// (1410x930) does.
const desktop = { width: 1920, height: 1080 };
const driveC = join(prefix, 'drive_c');
const profile = { windows: 'C:\\users\\Public\\Vellorand shell' };
profile.linux = join(driveC, 'users', 'Public', 'Vellorand shell');
const storeFile = join(profile.linux, 'config', 'vellorand-store.json');
// With a profile root the windows' places are kept inside the profile, like everything else the program
// writes: no "com.vellorand.desktop…" folder appears in Roaming.
const roaming = join(driveC, 'users', userInfo().username, 'AppData', 'Roaming');
const windowStateFile = () => {
  const folders = existsSync(roaming) ? readdirSync(roaming).filter((f) => f.startsWith('com.vellorand.desktop')) : [];
  check(folders.length === 0, `application folders in Roaming: ${JSON.stringify(folders)}`);
  return join(profile.linux, 'config', '.window-state.json');
};

// Window styles as Windows defines them.
const WS = { POPUP: 0x80000000, CAPTION: 0x00c00000, THICKFRAME: 0x00040000 };
const WS_EX = { TOPMOST: 0x8, TOOLWINDOW: 0x80 };
// Neither: a layered window may not draw a windowed web view, and one that never activates gets no key.
const WS_EX_NOT = { LAYERED: 0x80000, NOACTIVATE: 0x08000000 };

const program = (args = []) =>
  start('wine', [join(build, 'vellorand.exe'), '--vellorand-profile-root', profile.windows, ...args], {
    env: { ...WINE_ENV, VELLORAND_LOG_LEVEL: 'info' },
  });
const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));
const count = (text, pattern) => (text.match(pattern) ?? []).length;

// The loopback bridge of a started program, as its pages reach it.
async function bridgeOf(app) {
  const [, url] = await waitFor('the main page address', app, /^main: (http:\/\/127\.0\.0\.1:\d+\/\S*)$/m, START_MS);
  const { origin, hash } = new URL(url);
  const token = decodeURIComponent(hash.slice('#token='.length));
  const headers = { Origin: origin, 'X-Vellorand-Token': token, 'Content-Type': 'application/json' };
  return {
    invoke(cmd, args = {}, window = 'main') {
      return new Promise((ok, fail) => {
        const request = http.request(`${origin}/ipc/invoke`, { method: 'POST', headers }, (response) => {
          let text = '';
          response.setEncoding('utf8');
          response.on('data', (chunk) => (text += chunk));
          response.on('end', () => {
            const reply = JSON.parse(text);
            if ('err' in reply) fail(new Error(`${cmd}: ${JSON.stringify(reply.err)}`));
            else ok(reply.ok);
          });
        });
        request.on('error', fail);
        request.end(JSON.stringify({ cmd, window, args }));
      });
    },
    // The main page's event stream: the events seen so far, once connected.
    async events() {
      const stream = { seen: [], connected: false };
      const query = `window=main&token=${encodeURIComponent(token)}`;
      stream.request = http.get(`${origin}/ipc/events?${query}`, { headers: { Origin: origin } }, (response) => {
        let buffer = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          buffer += chunk;
          for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            if (block.startsWith(': connected')) stream.connected = true;
            if (block.startsWith('data: ')) stream.seen.push(JSON.parse(block.slice('data: '.length)));
          }
        });
      });
      stream.request.on('error', () => {});
      for (let i = 0; i < 100 && !stream.connected; i += 1) await delay(100);
      check(stream.connected, 'the event stream did not connect');
      return stream;
    },
  };
}

// The tray menu's entries by keys: nothing is selected when it opens.
async function chooseFromTrayMenu(driver, keys) {
  await driver.ask('tray menu');
  await driver.until('the tray menu open', (s) => s.menu);
  await driver.ask(`keys ${keys}`);
}

const driver = new Driver(build);
try {
  await step('vellorand.exe is a Windows program (GUI subsystem)', async () => {
    const exe = readFileSync(join(build, 'vellorand.exe'));
    const pe = exe.readUInt32LE(0x3c);
    check(exe.toString('latin1', pe, pe + 4) === 'PE\0\0', 'no PE header');
    const subsystem = exe.readUInt16LE(pe + 24 + 68);
    check(subsystem === 2, `subsystem ${subsystem}, not 2 (IMAGE_SUBSYSTEM_WINDOWS_GUI)`);
  });

  if (!scaled) {
    // First start: the windows as the configuration gives them; moves, closes, the tray, a dialog.
    const first = program();
    let bridge;
    await step('first start: the addresses reach a redirected standard output; both windows and the tray', async () => {
      bridge = await bridgeOf(first);
      const s = await driver.until('the main window shown', (w) => w.main?.visible && w.badge && w.tray);
      check(s.main.clientWidth === 1080 && s.main.clientHeight === 720, `main client ${s.main.clientWidth}x${s.main.clientHeight}`);
      check((s.main.style & WS.CAPTION) === WS.CAPTION && (s.main.style & WS.THICKFRAME) !== 0, `main style ${s.main.style}`);
      check(Math.abs(s.main.x + s.main.width / 2 - 640) <= 1, `main not centred on the 1280-pixel desktop: x ${s.main.x}`);
      check(s.badge.clientWidth === 220 && s.badge.clientHeight === 60, `badge ${s.badge.clientWidth}x${s.badge.clientHeight}`);
      check((s.badge.style & WS.POPUP) !== 0 && (s.badge.style & (WS.CAPTION | WS.THICKFRAME)) === 0, `badge style ${s.badge.style}`);
      for (const [name, bit] of Object.entries(WS_EX))
        check((s.badge.exStyle & bit) !== 0, `badge extended style ${s.badge.exStyle} lacks ${name}`);
      for (const [name, bit] of Object.entries(WS_EX_NOT))
        check((s.badge.exStyle & bit) === 0, `badge extended style ${s.badge.exStyle} has ${name}`);
      check(s.badge.classBrush === 0, `a class brush behind the transparent badge: ${s.badge.classBrush}`);
      check(s.badge.owner === 0 && !s.badge.foreground, `badge owner ${s.badge.owner}, in front ${s.badge.foreground}`);
      // Without the WebView2 runtime (none in this prefix) the badge has no page, so it shows nothing.
      check(!s.badge.visible, 'the badge is shown without its page');
      await waitFor('the see-through badge', first, /The badge window is (not )?see-through/, START_MS);
    });

    await step('the main window keeps its minimum size; the badge stays where it is put, at a negative x too', async () => {
      await driver.ask('resize main 500 300');
      let s = await driver.until('main resized', (w) => w.main.width !== 1080 + (w.main.width - w.main.clientWidth));
      check(s.main.clientWidth === 940 && s.main.clientHeight === 620, `main client ${s.main.clientWidth}x${s.main.clientHeight}`);
      await driver.ask('resize main 1000 700');
      await driver.ask('move main 60 40');
      await driver.ask('move badge -120 30');
      s = await driver.until('badge moved', (w) => w.badge.x === -120 && w.badge.y === 30 && w.main.x === 60);
      check(s.main.width === 1000 && s.main.height === 700, `main ${s.main.width}x${s.main.height}`);
      const stored = async (x, y) => {
        const deadline = Date.now() + 60_000;
        while (readJson(storeFile).badge_position_x !== x && Date.now() < deadline) await delay(100);
        const store = readJson(storeFile);
        check(store.badge_position_x === x && store.badge_position_y === y, `stored badge ${store.badge_position_x},${store.badge_position_y}`);
      };
      await stored(-120, 30);
      await driver.ask('move badge 700 500');
      await driver.until('badge moved again', (w) => w.badge.x === 700 && w.badge.y === 500);
      await stored(700, 500);
    });

    await step('closing the main window hides it, the program runs on, the hint comes once; a tray click brings it back', async () => {
      await driver.ask('close main');
      await driver.until('main hidden', (w) => w.main && !w.main.visible);
      await waitFor('the hint', first, /Notification shown: Vellorand: Vellorand reste actif/, START_MS);
      await driver.ask('tray left');
      let s = await driver.until('main back in front', (w) => w.main.visible && w.main.foreground);
      await driver.ask('close main');
      s = await driver.until('main hidden again', (w) => !w.main.visible);
      await driver.ask('tray left');
      await driver.until('main back', (w) => w.main.visible);
      check(first.exitCode === null, 'the program ended');
      // (The other notification of this start says that the WebView2 runtime is missing.)
      const hints = count(first.output, /Notification shown: Vellorand: Vellorand reste actif/g);
      check(hints === 1, `hints shown: ${hints}`);
      check(readJson(storeFile).tray_hint_shown === true, 'tray_hint_shown not stored');
      check(s.badge !== null, 'the badge went with the main window');
    });

    await step('the tray menu: "Préférences" shows the main window and sends tray_navigate "avance"', async () => {
      const events = await bridge.events();
      await driver.ask('close main');
      await driver.until('main hidden', (w) => !w.main.visible);
      await chooseFromTrayMenu(driver, 'down down enter');
      await waitFor('the menu choice', first, /Tray menu item chosen: tray_settings/, START_MS);
      for (let i = 0; i < 100 && !events.seen.some((e) => e.event === 'tray_navigate'); i += 1) await delay(100);
      events.request.destroy();
      const navigate = events.seen.filter((e) => e.event === 'tray_navigate');
      check(navigate.length === 1 && navigate[0].payload === 'avance', `events: ${JSON.stringify(events.seen)}`);
      await driver.until('main shown', (w) => w.main.visible && !w.menu);
    });

    await step('the file-open dialog of a page call: a typed path comes back, Escape gives null', async () => {
      const folder = join(driveC, 'users', 'Public', 'Dossier été');
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'dictée du matin.wav'), 'RIFF');
      const path = 'C:\\users\\Public\\Dossier été\\dictée du matin.wav';
      const options = { options: { filters: [{ name: 'Audio', extensions: ['wav', 'mp3'] }] } };
      const picked = bridge.invoke('plugin:dialog|open', options);
      await driver.until('the dialog open', (w) => w.dialog !== null);
      await driver.ask(`type ${path}`);
      await driver.ask('keys enter');
      const answer = await picked;
      check(typeof answer === 'string' && answer.toLowerCase() === path.toLowerCase(), `picked ${JSON.stringify(answer)}`);

      const cancelled = bridge.invoke('plugin:dialog|open', options);
      await driver.until('the dialog open again', (w) => w.dialog !== null);
      await driver.ask('keys escape');
      check((await cancelled) === null, 'a cancelled dialog did not answer null');
    });

    await step('"Quitter Vellorand" ends the program with 0 and keeps the main window maximised in the state', async () => {
      await driver.ask('sys main maximize');
      await driver.until('main maximised', (w) => w.main.maximized);
      await chooseFromTrayMenu(driver, 'up enter');
      const end = await ended(first, END_MS);
      check(end.code === 0, `ended with ${JSON.stringify(end)}`);
      check(existsSync(windowStateFile()), `no window state at ${windowStateFile()}`);
      const saved = readJson(windowStateFile());
      check(!('badge' in saved), 'the badge has a window state');
      const m = saved.main;
      check(m?.maximized === true && m.x === 60 && m.y === 40 && m.width === 1000 && m.height === 700,
        `saved main ${JSON.stringify(m)}`);
    });

    // Second start, to the tray: the badge back in its place, the main window hidden until a third start.
    const second = program(['--autostart']);
    await step('--autostart starts with the main window hidden and the badge where it was left', async () => {
      await bridgeOf(second);
      const s = await driver.until('the badge back', (w) => w.badge && w.badge.x === 700 && w.badge.y === 500);
      check(s.main && !s.main.visible, 'the main window is shown');
    });

    await step('a third start ends with 0 and brings the hidden main window to the front, maximised, its place kept', async () => {
      const third = program();
      const end = await ended(third, START_MS);
      check(end.code === 0, `the third start ended with ${JSON.stringify(end)}:\n${third.output.slice(-2000)}`);
      check(!/^main: /m.test(third.output), 'the third start served pages of its own');
      await driver.until('main in front, maximised', (w) => w.main.visible && w.main.foreground && w.main.maximized);
      await driver.ask('sys main restore');
      const s = await driver.until('main restored', (w) => !w.main.maximized);
      check(s.main.x === 60 && s.main.y === 40 && s.main.width === 1000 && s.main.height === 700,
        `main restored at ${s.main.x},${s.main.y} ${s.main.width}x${s.main.height}`);
      await chooseFromTrayMenu(driver, 'up enter');
      const quit = await ended(second, END_MS);
      check(quit.code === 0, `the second start ended with ${JSON.stringify(quit)}`);
    });
  } else {
    // Starts at 150 % on a 1920x1080 desktop, where the main window's configured size (1620x1080 client)
    // does not fit: the first with both stored places off the screen (the badge where a second monitor
    // was, the main window's title bar above the top), ended by a stop request; the second with the main
    // window's place from a larger screen.
    const onWork = (w, work) =>
      w.x >= work.x && w.y >= work.y && w.x + w.width <= work.x + work.width && w.y + w.height <= work.y + work.height;
    const where = (w) => `${w.x},${w.y} ${w.width}x${w.height}`;
    let app = null;
    await step('at 144 DPI: logical sizes scaled, places off the screen replaced by default ones on the work area', async () => {
      mkdirSync(join(profile.linux, 'config'), { recursive: true });
      writeFileSync(storeFile, JSON.stringify({ badge_position_x: 5000, badge_position_y: -3000 }));
      writeFileSync(windowStateFile(), JSON.stringify({ main: { width: 1000, height: 700, x: 200, y: -690, maximized: false } }));
      app = program(['--autostart']);
      const pages = await bridgeOf(app);
      let s = await driver.until('the windows', (w) => w.main && w.badge && w.tray);
      // The configuration's 220x60 at 150 %, at its default place.
      check(s.badge.clientWidth === 330 && s.badge.clientHeight === 90, `badge ${s.badge.clientWidth}x${s.badge.clientHeight}`);
      check(onWork(s.badge, s.work), `badge at ${where(s.badge)}, work area ${JSON.stringify(s.work)}`);
      // The monitor in physical pixels with its scale, as a page sees it.
      const monitor = await pages.invoke('plugin:window|primary_monitor');
      check(monitor.size.width === desktop.width && monitor.size.height === desktop.height && monitor.scaleFactor === 1.5,
        `primary monitor ${JSON.stringify(monitor)}`);
      // The badge page's sizes, logical as it sends them: its larger states stay on the work area, and the
      // pill comes back to its place.
      const pill = { x: s.badge.x, y: s.badge.y };
      for (const [what, width, height] of [['context panel', 390, 520], ['error notice', 430, 270], ['context panel again', 390, 520]]) {
        await pages.invoke('plugin:window|set_size', { value: { Logical: { width, height } } }, 'badge');
        s = await driver.until(`the ${what}'s size`, (w) => w.badge.clientWidth === width * 1.5);
        check(s.badge.clientHeight === height * 1.5, `the ${what}: badge ${s.badge.clientWidth}x${s.badge.clientHeight}`);
        check(onWork(s.badge, s.work), `the ${what} at ${where(s.badge)}, off the work area ${JSON.stringify(s.work)}`);
      }
      await pages.invoke('plugin:window|set_size', { value: { Logical: { width: 220, height: 60 } } }, 'badge');
      s = await driver.until('the pill\'s size', (w) => w.badge.clientWidth === 330);
      check(s.badge.clientHeight === 90 && s.badge.x === pill.x && s.badge.y === pill.y,
        `the pill at ${where(s.badge)}, not back at ${pill.x},${pill.y}`);
      check((await pages.invoke('plugin:window|scale_factor', {}, 'badge')) === 1.5, 'scale factor');
      // Shown from the tray, the main window at its default place, centred and cut to the work area above
      // the taskbar, not below its minimum (1410x930).
      await driver.ask('tray left');
      s = await driver.until('the main window shown', (w) => w.main.visible);
      check(onWork(s.main, s.work), `main at ${where(s.main)}, off the work area ${JSON.stringify(s.work)}`);
      check(s.main.clientWidth === 1620 && s.main.clientHeight >= 930 && s.main.clientHeight < 1080,
        `main client ${s.main.clientWidth}x${s.main.clientHeight}`);
      check(Math.abs(s.main.x + s.main.width / 2 - desktop.width / 2) <= 1, `main at ${where(s.main)}`);
      await driver.ask('resize main 500 300');
      s = await driver.until('main at its minimum', (w) => w.main.clientWidth !== 1620);
      check(s.main.clientWidth === 1410 && s.main.clientHeight === 930, `main client ${s.main.clientWidth}x${s.main.clientHeight}`);
      // The window queries in physical pixels, as the driver reads the windows: the client area's corner
      // below the title bar, the frame's size, the client's size.
      const inner = await pages.invoke('plugin:window|inner_position');
      const outer = await pages.invoke('plugin:window|outer_position');
      const innerSize = await pages.invoke('plugin:window|inner_size');
      const outerSize = await pages.invoke('plugin:window|outer_size');
      check(outer.x === s.main.x && outer.y === s.main.y && inner.y > outer.y, `inner ${JSON.stringify(inner)}, outer ${JSON.stringify(outer)}`);
      check(outerSize.width === s.main.width && outerSize.height === s.main.height, `outer size ${JSON.stringify(outerSize)}`);
      check(innerSize.width === 1410 && innerSize.height === 930, `inner size ${JSON.stringify(innerSize)}`);
      const badgeAt = await pages.invoke('plugin:window|outer_position', {}, 'badge');
      check(badgeAt.x === s.badge.x && badgeAt.y === s.badge.y, `badge's outer position ${JSON.stringify(badgeAt)}`);
    });

    await step('taskkill ends the program as a stop request: no close-to-tray hint, none marked shown', async () => {
      const { process: id } = await driver.windows();
      check(id > 0, 'no process id of the main window');
      // Without /F: WM_CLOSE to each of the program's top-level windows, the main window's among them.
      const kill = spawnSync('wine', ['taskkill', '/pid', String(id)], { env: { ...process.env, ...WINE_ENV }, timeout: END_MS, encoding: 'utf8' });
      check(kill.status === 0, `taskkill ended with ${kill.status}: ${kill.stderr}`);
      const end = await ended(app, END_MS);
      check(end.code === 0, `the start ended with ${JSON.stringify(end)}`);
      check(!/Notification shown: Vellorand: Vellorand reste actif/.test(app.output), 'the close-to-tray hint was shown');
      check(readJson(storeFile).tray_hint_shown !== true, 'the close-to-tray hint is marked shown');
      check(existsSync(windowStateFile()), 'the window state was not saved');
    });

    await step('a place saved on a larger screen is fitted to the work area its title bar is on', async () => {
      writeFileSync(windowStateFile(), JSON.stringify({ main: { width: 2400, height: 1500, x: 300, y: 383, maximized: false } }));
      app = program();
      await bridgeOf(app);
      const s = await driver.until('the main window shown', (w) => w.main?.visible && w.tray);
      check(onWork(s.main, s.work), `main at ${where(s.main)}, off the work area ${JSON.stringify(s.work)}`);
      check(s.main.width === s.work.width && s.main.clientHeight >= 930, `main at ${where(s.main)}, client ${s.main.clientHeight} high`);
      await chooseFromTrayMenu(driver, 'up enter');
      const end = await ended(app, END_MS);
      check(end.code === 0, `the start ended with ${JSON.stringify(end)}`);
    });
  }

  await step('no Windows process is left', async () => {
    await driver.quit();
    const waited = spawnSync('wineserver', ['-w'], { timeout: END_MS });
    check(waited.status === 0, `wineserver -w: ${waited.error ?? waited.status}`);
  });
} finally {
  killAll();
  report();
}
