// A whole dictation under Wine into a real Win32 EDIT control of another process: vellorand.exe with the
// development audio source against the dev service on 127.0.0.1 over https, and the tests' window program
// (dictation_window.exe) in front with a known text on the clipboard. Started by a stored hotkey, by a
// Ctrl double tap and from the page (Linux Chromium through the bridge), pasted by Ctrl+V and by
// WM_PASTE: each time the text is in the control (WM_GETTEXT), the clipboard holds its text again and a
// completed history row is in the SQLite file under the prefix's LOCALAPPDATA. The context snapshot of a
// start names the window and the control's text from the edit-control reads, and says that UI
// Automation and PowerShell (a stand-in that runs no script of its own) gave nothing. Then the same
// program and window serve the steps of program-features.mjs: the dual dictation, the text action and
// what follows; a dictation into a copy of the window program named mstsc.exe (the remote-desktop paste)
// and one in MP3 with the level events while it records. The system programs the program starts by name
// (powershell.exe, explorer.exe) are the recording stand-in, in the program's current folder. Last, the
// microphones through WASAPI: the sources of the PulseAudio daemon that scripts/test-win32 starts (a
// null sink, a virtual source fed by its monitor), listed each once by its whole name and no mapper, and
// a dictation from the virtual source, the development source gone, while espeak-ng's speech plays into
// the sink: the completed row's recording, decoded by Chromium, holds the speech.
//
//   WINEPREFIX=<prefix, set up> VELLORAND_WIN32_BUILD=build/win32 VELLORAND_DEV_SERVICE=<Linux dev service> \
//     PULSE_SERVER=<the daemon's socket> xvfb-run -a node tests/win32/dictation.e2e.mjs
// (scripts/test-win32 runs it, with the daemon started and stopped around it)
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { check, report, step } from '../e2e/harness.mjs';
import { bridgeCall, launchBrowser, openMainPage } from './bridge-page.mjs';
import { httpsSteps, startHttpsFront } from './https-front.mjs';
import { DUAL_PROFILE, TEXT_ACTION_HOTKEY, TEXT_ACTION_PROFILE, featureSteps } from './program-features.mjs';
import {
  END_MS,
  START_MS,
  UNANSWERED,
  WINE_ENV,
  delay,
  ended,
  interrupt,
  killAll,
  linuxPath,
  localAppData,
  readAgainWhenUnanswered,
  start,
  waitFor,
  windowReadCall,
  windowsPath,
} from './wine-process.mjs';

const prefix = process.env.WINEPREFIX;
const build = resolve(process.env.VELLORAND_WIN32_BUILD ?? 'build/win32');
const devService = process.env.VELLORAND_DEV_SERVICE;
if (!prefix || !devService) throw new Error('WINEPREFIX and VELLORAND_DEV_SERVICE are required');
// The PulseAudio daemon that scripts/test-win32 starts for this test: Wine's capture devices are its sources.
if (!process.env.PULSE_SERVER) throw new Error('PULSE_SERVER is required: the PulseAudio daemon of scripts/test-win32');

const CLIPBOARD = 'Presse-papiers d\u2019origine \u2713';
const HOTKEY = 'ctrl+shift+F8';
// A voice dictation starts only under a profile: the hotkey and the double tap name it, as the page
// stores them, and the page starts it by its id.
const PROFILE = 1;
const PROFILE_ACTION = `profile:${PROFILE}`;
const DICTATED = 'Dev service transcription of recording.ogg';
const WINDOW_TITLE = 'Vellorand dictation target';
// How long each dictation records from the development source.
const RECORD_MS = 1500;
// The dictation's own limits are seconds; these bound a hang under a loaded Wine.
const DICTATION_MS = 60_000;
// What the program logs (at debug level) once it has put the clipboard's text back, or why it did not.
const RESTORE_LOG =
  /^.*(?:Clipboard restored after successful conditional check|Clipboard restore skipped|Skipped clipboard restore|Clipboard restore failed).*$/m;
// The daemon's null sink, and the virtual source fed by its monitor, as Wine names it (longer than the
// 31 characters of an MME name).
const PULSE_SINK = 'vellorand_sink';
const PULSE_SOURCE = 'Virtual Source vellorand_mic on Monitor of Null Output';
// The development source's place in the device list.
const DEV_DEVICE = 'Dev WAV file';
// What the recording through the source must hold at least: speech louder than -40 dBFS this long.
const SPEECH_SECONDS = 0.5;
// Development mode keeps its folder under LOCALAPPDATA.
const historyDb = join(localAppData(prefix), 'com.vellorand.desktop.dev', 'data', 'history.db');

const work = mkdtempSync(join(tmpdir(), 'vellorand-win32-dictation-'));

// The window program: one command a line, one answer a line. `program`: the program's file, by default
// the build's own (a copy of it stands for another application).
class TargetWindow {
  constructor(editText, program = join(build, 'dictation_window.exe')) {
    this.child = start('wine', [program, editText, CLIPBOARD], {
      env: WINE_ENV,
      stdin: 'pipe',
    });
    this.answered = 0;
  }
  async ready() {
    const [, handle] = await waitFor('the window program', this.child, /^ready (\d+)\n/m, START_MS);
    this.answered = this.child.output.length;
    return Number(handle);
  }
  async ask(line) {
    this.child.stdin.write(`${line}\n`);
    const [, answer] = await waitFor(`the answer to "${line}"`, this.child, /^(ok|error .*|state .*)\n/m, 60_000, this.answered);
    this.answered = this.child.output.indexOf(answer, this.answered) + answer.length;
    if (answer.startsWith('error')) throw new Error(`window program: ${line}: ${answer}`);
    return answer;
  }
  // "peek" leaves out the clipboard: reading it holds it open, and the program under test then may
  // find it taken when it saves, sets or restores it.
  async read(verb = 'read') {
    return JSON.parse((await this.ask(verb)).slice('state '.length));
  }
  // The window's state without the clipboard once `done` holds, or the last state seen with the reason.
  async until(what, done, ms = DICTATION_MS) {
    const deadline = Date.now() + ms;
    let seen;
    do {
      seen = await this.read('peek');
      if (done(seen)) return seen;
      await delay(200);
    } while (Date.now() < deadline);
    throw new Error(`${what}: not seen within ${ms} ms; the window holds ${JSON.stringify(seen)}`);
  }
}

function historyRows() {
  const out = spawnSync(
    'sqlite3',
    [
      '-json',
      historyDb,
      'SELECT t.transcribed_text, t.transcription_status, t.sync_status, a.file_path FROM Transcriptions t ' +
        'LEFT JOIN AudioRecordings a ON a.id = t.audio_recording_id ORDER BY t.id',
    ],
    { encoding: 'utf8' },
  );
  if (out.status !== 0) return [];
  return out.stdout.trim() ? JSON.parse(out.stdout) : [];
}

const service = start(devService, ['--port', '0']);
const [, port] = await waitFor('the dev service port', service, /^(\d+)$/m, 60_000);
const serviceUrl = `http://127.0.0.1:${port}`;
// The program reaches the service and the update feed over https only, through a TLS front whose
// certificate it checks against the test authority (a development run's CURL_CA_BUNDLE); the test's own
// requests, as another device's, go to the service directly.
const front = await startHttpsFront({ work, servicePort: Number(port) });
const wav = join(work, 'dev.wav');
execFileSync('node', [new URL('../e2e/dev-wav.mjs', import.meta.url).pathname, wav]);
// Played into the null sink while a dictation records from its monitor's virtual source.
const speech = join(work, 'speech.wav');
execFileSync('espeak-ng', ['-w', speech, 'The figures are ready for Thursday.']);

// The system programs the program starts (powershell.exe, explorer.exe), in the prefix's system folders,
// are the recording stand-in; copies planted in the program's current folder, which a bare name would find
// first, must never run.
const standins = {
  powershell: join(prefix, 'drive_c', 'windows', 'system32', 'WindowsPowerShell', 'v1.0'),
  explorer: join(prefix, 'drive_c', 'windows'),
  planted: join(prefix, 'drive_c', 'vellorand-planted'),
};
mkdirSync(standins.powershell, { recursive: true });
mkdirSync(standins.planted, { recursive: true });
for (const name of ['powershell', 'explorer']) {
  copyFileSync(join(build, 'recording_standin.exe'), join(standins[name], `${name}.exe`));
  copyFileSync(join(build, 'recording_standin.exe'), join(standins.planted, `${name}.exe`));
}

// The browser trusts the trusted front as the pages' WebView2 trusts the service, so that the page's
// mobile dictation listener runs over wss as a user's does.
const browser = await launchBrowser([`--ignore-certificate-errors-spki-list=${front.spki}`]);
const FIRST_TEXT = 'Dear team, the figures are ready: ';
const target = new TargetWindow(FIRST_TEXT);
let app;
try {
  const handle = await target.ready();
  // Development mode installs the keyboard hook only when asked, so that a development copy does not
  // take the shortcuts of an installed one.
  app = start('wine', [join(build, 'vellorand.exe'), '--headless', '--vellorand-dev-shortcuts'], {
    cwd: standins.planted,
    env: {
      ...WINE_ENV,
      VELLORAND_LOG_LEVEL: 'debug',
      VELLORAND_DEV: '1',
      VELLORAND_BACKEND_URL: front.url,
      VELLORAND_DEV_RELEASE_HOST: front.url,
      CURL_CA_BUNDLE: front.caFile,
      VELLORAND_API_KEY: 'win32-dictation-key',
      VELLORAND_DEV_AUDIO_WAV: windowsPath(wav),
      // For the steps of program-features.mjs: the telemetry file, and the profiles of the dual
      // dictation and the text action, as the setup assistant stores them.
      VELLORAND_TELEMETRY: '1',
      VELLORAND_DUAL_PROFILE_ID: String(DUAL_PROFILE),
      VELLORAND_TEXT_ACTION_PROFILE_ID: String(TEXT_ACTION_PROFILE),
    },
  });
  const page = await openMainPage(browser, app);
  const call = bridgeCall(page);
  // What the page fetches from the release host over https opens over the page in its own time: the
  // news ("What's new") and the notes of the update the feed offers. Closed as a user closes them,
  // whenever one stands in a click's way.
  await page.addLocatorHandler(page.locator('.whats-new, .notes-window'), async (dialog) => {
    await dialog.getByRole('button', { name: /^(Fermer|Close)$/ }).click();
  });
  const recording = async (wanted) => {
    const deadline = Date.now() + DICTATION_MS;
    while (Date.now() < deadline) {
      if ((await call('get_recording_state'))?.state === (wanted ? 'recording' : 'idle')) return;
      await delay(100);
    }
    throw new Error(`the recording did not ${wanted ? 'start' : 'end'}; output:\n${app.output.slice(-3000)}`);
  };

  let voiceDictations = 0;
  // One dictation: the control holds `before`, `begin` and `end` start and stop it; the dictated text
  // follows `before` in the control, the clipboard holds its text again, one more completed row.
  const dictation = async (before, begin, end, dictated = DICTATED) => {
    await target.ask(`edit ${before}`);
    await target.ask('focus');
    const rows = historyRows().length;
    const logFrom = app.output.length;
    await begin();
    voiceDictations += 1;
    await recording(true);
    await delay(RECORD_MS);
    await end();
    const state = await target.until('the dictated text in the control', (s) =>
      s.edit.startsWith(before) && s.edit.slice(before.length).trimStart().startsWith(dictated),
    );
    // The clipboard is read once the program says what its restore did, so that reading it cannot
    // keep the program from opening it.
    const [restore] = await waitFor('the clipboard restore', app, RESTORE_LOG, 60_000, logFrom);
    check(restore.includes('Clipboard restored'), `the clipboard was not restored: ${restore}`);
    const restored = await target.read();
    check(restored.clipboard === CLIPBOARD, `the clipboard holds ${JSON.stringify(restored.clipboard)}`);
    check(restored.edit === state.edit, `the control changed after the paste: ${JSON.stringify(restored.edit)}`);
    await recording(false);
    const added = historyRows().slice(rows);
    check(added.length === 1, `${added.length} new history rows: ${JSON.stringify(added)}`);
    check(added[0].transcribed_text.startsWith(dictated), `row text ${added[0].transcribed_text}`);
    check(added[0].transcription_status === 'completed', `row status ${added[0].transcription_status}`);
    return { state: restored, log: app.output.slice(logFrom), row: added[0] };
  };

  // A dictation started and stopped by the stored hotkey typed in the window: its log, and the summary of
  // the context snapshot its start took.
  const hotkeyDictation = async () => {
    const logFrom = app.output.length;
    const { log } = await dictation(
      FIRST_TEXT,
      () => target.ask(`keys ${HOTKEY}`),
      () => target.ask(`keys ${HOTKEY}`),
    );
    const triggered = log.split('\n').filter((line) => line.includes(`Hotkey triggered: ${HOTKEY} -> ${PROFILE_ACTION}`));
    check(triggered.length === 2, `the hook saw the hotkey ${triggered.length} times, not twice`);
    // The start's context snapshot and document scan run beside the dictation and may end after it (their
    // PowerShell fallback is a process start): the window keeps its text until both have read it.
    const workflow = log.match(/Context prefetch begin \| workflow_id=([0-9a-f-]+)/)?.[1];
    check(workflow, `no context prefetch in the dictation's log:\n${log.slice(-3000)}`);
    const [summary] = await waitFor(
      'the context snapshot summary',
      app,
      new RegExp(`Context snapshot summary \\| workflow_id=${workflow} \\|[^\\n]*`),
      60_000,
      logFrom,
    );
    // A later start finds the document known, or its scan running or failed lately, and reads nothing.
    const [, status] = await waitFor(
      'the document memory lookup',
      app,
      new RegExp(`Document memory lookup (?:completed \\| workflow_id=${workflow} \\| status=(\\S+)|failed for workflow_id=${workflow})`),
      60_000,
      logFrom,
    );
    if (status === 'missing' || status === 'unsupported') {
      await waitFor('the document scan', app, new RegExp(`Document scan (?:summary|skipped) \\| workflow_id=${workflow} `), 60_000, logFrom);
    }
    return { summary, log: app.output.slice(logFrom) };
  };

  let hotkeyRun;
  await step('a stored hotkey typed in the window starts and stops a dictation that lands in its EDIT', async () => {
    await call('register_hotkey', { combination: HOTKEY, action: PROFILE_ACTION });
    const hotkeys = await call('list_hotkeys');
    check(JSON.stringify(hotkeys).includes(HOTKEY), `hotkeys ${JSON.stringify(hotkeys)}`);
    hotkeyRun = await hotkeyDictation();
  });

  await step('a Ctrl double tap starts and stops a dictation that lands in the same control', async () => {
    await call('set_double_tap_profile_map', { mapping: { ctrl: PROFILE } });
    const { log } = await dictation(
      'Double tap: ',
      () => target.ask('tap ctrl'),
      () => target.ask('tap ctrl'),
    );
    const triggered = log.split('\n').filter((line) => line.includes(`Double-tap triggered: ${PROFILE_ACTION}`));
    check(triggered.length === 2, `the hook saw ${triggered.length} double taps, not two`);
  });

  await step('a dictation started from the page lands in the same control', async () => {
    // The page's own start (its trial field): the profile by id; the stop ends whatever records.
    await dictation(
      'From the page: ',
      () => call('toggle_voice_transcription_for_profile', { profileId: PROFILE }),
      () => call('stop_voice_transcription'),
    );
  });

  await step('with the paste shortcut "wm_paste" the text arrives by WM_PASTE, no Ctrl+V typed', async () => {
    const settings = await call('get_advanced_settings');
    await call('set_advanced_settings', { settings: { ...settings, paste_shortcut: 'wm_paste' } });
    const counts = await target.read();
    const { state } = await dictation(
      'By message: ',
      () => target.ask(`keys ${HOTKEY}`),
      () => target.ask(`keys ${HOTKEY}`),
    );
    check(state.wmPaste === counts.wmPaste + 1, `WM_PASTE from the program ${counts.wmPaste} -> ${state.wmPaste}`);
    check(state.ctrlV === counts.ctrlV, `Ctrl+V typed ${counts.ctrlV} -> ${state.ctrlV}`);
    await call('set_advanced_settings', { settings });
  });

  await step('the context snapshot names the window and its caret text; UI Automation and PowerShell gave nothing', async () => {
    // The summary line of the snapshot taken when the hotkey started the first dictation. Its window
    // messages wait 150 ms at most: a window program too busy to answer in time (a loaded machine) leaves
    // the snapshot without its text, and the program logs each message left unanswered. Only then is the
    // hotkey dictation taken again; text missing without such a line fails at once.
    check(hotkeyRun, "no summary of the first dictation's context snapshot");
    const nativeText = (summary) => summary.includes('| native_available=true');
    const { result: summary, log } = await readAgainWhenUnanswered(
      app,
      'the hotkey dictation\'s snapshot',
      async () => (await hotkeyDictation()).summary,
      nativeText,
      { result: hotkeyRun.summary, log: hotkeyRun.log },
    );
    const field = (name) => summary.match(new RegExp(`\\| ${name}=([^|]*?)(?: \\||$)`))?.[1];
    check(field('target_hwnd') === String(handle), `target ${field('target_hwnd')}, the window is ${handle}`);
    check(field('focus_class')?.toLowerCase() === 'edit', `focus class ${field('focus_class')}`);
    check(
      field('native_available') === 'true',
      `native text ${field('native_available')}${UNANSWERED.test(log) ? '' : ' (no window message was left unanswered)'}`,
    );
    check(field('before_tail')?.endsWith('the figures are ready: '), `before ${field('before_tail')}`);
    check(field('ui_automation_score') === '0', `UI Automation score ${field('ui_automation_score')}`);

    // The whole record, for the remembered window (the last dictation's): the same reads, in full.
    await target.ask('edit Caret text here');
    const snapshot = await windowReadCall(call, app, 'debug_capture_context_snapshot', (s) =>
      Boolean(s.uiAutomation?.textContext?.beforeText),
    );
    check(snapshot.foregroundWindow?.title === WINDOW_TITLE, `window ${JSON.stringify(snapshot.foregroundWindow)}`);
    check(snapshot.foregroundWindow?.hwnd === handle, `window handle ${snapshot.foregroundWindow?.hwnd}, not ${handle}`);
    check(snapshot.foregroundWindow?.processName?.toLowerCase() === 'dictation_window.exe',
      `process ${snapshot.foregroundWindow?.processName}`);
    check(snapshot.focusedControl?.className?.toLowerCase() === 'edit', `focus ${JSON.stringify(snapshot.focusedControl)}`);
    const strategy = snapshot.inspection?.strategy ?? [];
    check(strategy.includes('native-selection'), `strategy ${JSON.stringify(strategy)}`);
    // Native UI Automation found nothing, so the PowerShell script was tried, and gave nothing either.
    check(strategy.includes('powershell-ui-automation'), `strategy ${JSON.stringify(strategy)}`);
    check(snapshot.inspection?.uiAutomationScore === 0, `score ${snapshot.inspection?.uiAutomationScore}`);
    check(snapshot.uiAutomation?.available === false, `uiAutomation ${JSON.stringify(snapshot.uiAutomation)}`);
    const text = snapshot.uiAutomation?.textContext;
    check(text?.beforeText === 'Caret text here', `caret text ${JSON.stringify(text)}`);
    check(text?.source === 'win32Selection', `text source ${text?.source}`);
    check(['em_getsel', 'em_exgetsel'].includes(text?.selectionSource), `selection source ${text?.selectionSource}`);
  });

  await featureSteps({
    app,
    call,
    page,
    target,
    recording,
    prefix,
    work,
    serviceUrl,
    clipboard: CLIPBOARD,
    dictated: DICTATED,
    firstText: FIRST_TEXT,
    windowTitle: WINDOW_TITLE,
    recordMs: RECORD_MS,
    restoreLog: RESTORE_LOG,
    voiceDictations,
    voiceProfile: PROFILE,
    standins,
  });

  await step('a target whose image is mstsc.exe gets the text by WM_PASTE, and the clipboard is left as pasted', async () => {
    // The window program under the remote-desktop client's name.
    const image = join(work, 'mstsc.exe');
    copyFileSync(join(build, 'dictation_window.exe'), image);
    const remote = new TargetWindow('Remote: ', image);
    try {
      await remote.ready();
      await remote.ask('focus');
      const counts = await remote.read();
      const logFrom = app.output.length;
      await remote.ask(`keys ${HOTKEY}`);
      await recording(true);
      await delay(RECORD_MS);
      await remote.ask(`keys ${HOTKEY}`);
      await remote.until('the dictated text in the control', (s) => s.edit.startsWith(`Remote: ${DICTATED}`));
      const [report] = await waitFor('the insertion report', app, /^.*Injection txn success .*$/m, DICTATION_MS, logFrom);
      check(
        /target_process=\S*mstsc\.exe/.test(report) && / method=wm_paste /.test(report) && / restore_policy=never /.test(report),
        `report: ${report}`,
      );
      await recording(false);
      const state = await remote.read();
      check(state.wmPaste === counts.wmPaste + 1 && state.ctrlV === counts.ctrlV, `pastes ${JSON.stringify([counts, state])}`);
      check(state.clipboard.startsWith(DICTATED), `the clipboard holds ${JSON.stringify(state.clipboard)}`);
    } finally {
      remote.child.stdin.end('quit\n');
      await ended(remote.child, END_MS);
      await call('clipboard_copy', { text: CLIPBOARD });
    }
  });

  await step('a dictation in MP3: the upload, the kept recording and the level events while it records', async () => {
    const recordingSettings = await call('get_recording_settings');
    await call('set_recording_settings', { settings: { ...recordingSettings, audio_format: 'mp3' } });
    await page.evaluate(() => {
      window.__levels = [];
      window.__stopLevels = window.__VELLORAND_BRIDGE__.listen('recording_audio_level', (sample) =>
        window.__levels.push(sample),
      );
    });
    try {
      const { row } = await dictation(
        'In MP3: ',
        () => call('toggle_voice_transcription_for_profile', { profileId: PROFILE }),
        () => call('stop_voice_transcription'),
        'Dev service transcription of recording.mp3',
      );
      check(row.file_path?.endsWith('.mp3'), `recording ${row.file_path}`);
      // An ID3 tag or an MPEG audio frame's sync word at the start, not an Ogg page.
      const head = readFileSync(linuxPath(prefix, row.file_path)).subarray(0, 3);
      check(
        head.toString('latin1') === 'ID3' || (head[0] === 0xff && (head[1] & 0xe0) === 0xe0),
        `the recording starts with ${head.toString('hex')}`,
      );
      const levels = await page.evaluate(() => window.__levels);
      const wellFormed = levels.every(
        (l) =>
          Object.keys(l).join() === 'rms,peak,timestamp_ms' &&
          l.rms >= 0 && l.rms <= l.peak && l.peak <= 1 && Number.isInteger(l.timestamp_ms),
      );
      // At most one every 80 ms of the samples' own times.
      const spaced = levels.every((l, i) => i === 0 || l.timestamp_ms - levels[i - 1].timestamp_ms >= 80);
      check(
        levels.length >= 3 && wellFormed && spaced && levels.some((l) => l.peak > 0.01),
        `level events ${JSON.stringify(levels.slice(0, 20))}`,
      );
    } finally {
      await page.evaluate(() => window.__stopLevels());
      await call('set_recording_settings', { settings: recordingSettings });
    }
  });

  await step(
    'after a pause longer than the front keeps idle connections: a text action, a dictation and its sync push each go once and succeed',
    async () => {
      // The program's pooled connections sit idle until the front has closed them; the requests that go
      // once must not go onto one of those (Schannel does not notice the close).
      const pause = front.keepAliveMs + 2000;
      // A request just before the pause, so that the program holds a pooled connection whatever the
      // steps before left: on a slow machine the front may have closed every other one already.
      await call('sync_list_devices');
      const from = front.requests().length;
      const logFrom = app.output.length;
      const closes = front.idleCloses();
      // Until the front has closed one (the page's health check every 30 s may have kept it a while).
      const closed = Date.now() + 10 * pause;
      while (front.idleCloses() <= closes && Date.now() < closed) await delay(100);
      check(front.idleCloses() > closes,
        `the front closed no idle connection in ${10 * pause} ms; requests: ${front.requests().slice(from)}`);
      // The text action first after the pause.
      const before = 'Les chiffres ';
      const selected = 'sont prets';
      await target.ask(`edit ${before}${selected} pour jeudi`);
      await target.ask('focus');
      await target.ask(`select ${before.length} ${before.length + selected.length}`);
      await target.ask(`keys ${TEXT_ACTION_HOTKEY}`);
      await target.until('the rewrite after the pause', (s) => s.edit === `${before}Sont prets. pour jeudi`);
      await waitFor('the clipboard restore', app, RESTORE_LOG, 60_000, logFrom);
      // The dictation's start first after another pause; its upload's reply held as long, so that its sync
      // push finds every other connection closed.
      await delay(pause);
      front.holdReply('POST /transcriptions', pause);
      const { row } = await dictation(
        'After a pause: ',
        () => call('toggle_voice_transcription_for_profile', { profileId: PROFILE }),
        () => call('stop_voice_transcription'),
      );
      const deadline = Date.now() + DICTATION_MS;
      let synced = historyRows().at(-1);
      while (synced?.sync_status !== 'cloud' && Date.now() < deadline) {
        await delay(200);
        synced = historyRows().at(-1);
      }
      check(synced?.sync_status === 'cloud' && synced.transcribed_text === row.transcribed_text, `row ${JSON.stringify(synced)}`);
      const came = front.requests().slice(from);
      const times = (line) => came.filter((r) => r === line).length;
      const once = ['POST /actions/text', 'POST /transcriptions/context/begin', 'POST /transcriptions', 'POST /sync/push'];
      check(once.every((line) => times(line) === 1), `requests after the pause: ${came}`);
      const lost = app.output.slice(logFrom).match(/^.*connection closed before a reply.*$/gm) ?? [];
      check(lost.length === 0, `requests lost to a closed connection:\n${lost.join('\n')}`);
    },
  );

  await step('the phone\'s text over wss: the page\'s listener connects through the front, the text is inserted once', async () => {
    // The main view keeps the listener whichever section it shows; the dev service says when one connects.
    await waitFor('the page\'s listener', service, /^mobile dictation listener connected: /m, DICTATION_MS);
    check(front.upgrades().includes('GET /remote-dictations/listen'), `WebSockets through the front: ${front.upgrades()}`);
    const before = 'Depuis le t\u00e9l\u00e9phone : ';
    const phoneText = 'Rendez-vous jeudi \u00e0 dix heures.';
    await target.ask(`edit ${before}`);
    await target.ask('focus');
    const logFrom = app.output.length;
    // Sent once a listener is open (none is between a socket's end and the next one's ticket).
    const deadline = Date.now() + DICTATION_MS;
    let sent;
    do {
      sent = await fetch(`${serviceUrl}/remote-dictations/phone/send`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ text: phoneText }),
      }).then((response) => response.json());
      if (sent.sent < 1) await delay(500);
    } while (sent.sent < 1 && Date.now() < deadline);
    check(sent.sent >= 1, `sent to ${JSON.stringify(sent)} listeners`);
    await target.until('the phone\'s text in the control', (s) => s.edit.includes(phoneText));
    await waitFor('the clipboard restore', app, RESTORE_LOG, 60_000, logFrom);
    const { edit } = await target.read('peek');
    check(edit.split(phoneText).length === 2 && edit.startsWith(before), `the control holds ${JSON.stringify(edit)}`);
  });

  await httpsSteps({ call, front });

  await step(
    'the microphones come from WASAPI, each once by its whole name; a dictation records the speech played into one',
    async () => {
      // Wine also lists its own "PulseAudio" endpoint, which follows the daemon's default source.
      const devices = await call('list_audio_input_devices');
      const wasapi = devices.filter((name) => name !== DEV_DEVICE);
      check(wasapi.filter((name) => name === PULSE_SOURCE).length === 1, `devices ${JSON.stringify(devices)}`);
      check(new Set(devices).size === devices.length, `a device listed twice: ${JSON.stringify(devices)}`);
      const mappers = devices.filter((name) => /sound mapper|primary sound capture/i.test(name));
      check(mappers.length === 0, `a mapper listed: ${JSON.stringify(devices)}`);
      // The 31-character names of the MME host API, cut from a longer one.
      const cut = wasapi.filter((name) => wasapi.some((other) => other !== name && other.startsWith(name)));
      check(cut.length === 0, `cut names listed: ${JSON.stringify(cut)}`);

      // The development source gone, the program records from the microphone stored by its whole name.
      await call('set_audio_input_device', { device: PULSE_SOURCE });
      renameSync(wav, `${wav}.away`);
      const logFrom = app.output.length;
      const before = historyRows().length;
      await call('toggle_voice_transcription_for_profile', { profileId: PROFILE });
      await recording(true);
      const played = await new Promise((done) => {
        const player = spawn('paplay', ['--device', PULSE_SINK, speech], { stdio: 'ignore' });
        player.on('error', (error) => done(String(error)));
        player.on('exit', (code) => done(code));
      });
      check(played === 0, `paplay: ${played}`);
      await call('stop_voice_transcription');
      await recording(false);
      const log = app.output.slice(logFrom);
      check(log.includes(`Audio input device: ${PULSE_SOURCE}`), `no capture from the source:\n${log.slice(-3000)}`);
      const deadline = Date.now() + DICTATION_MS;
      let rows = historyRows();
      while (rows.length <= before && Date.now() < deadline) {
        await delay(200);
        rows = historyRows();
      }
      check(rows.length === before + 1, `${rows.length - before} new history rows`);
      const row = rows.at(-1);
      check(
        row.transcription_status === 'completed' && row.transcribed_text.startsWith(DICTATED),
        `row ${JSON.stringify(row)}`,
      );
      check(row.file_path, `the row kept no recording: ${JSON.stringify(row)}`);

      // The kept recording, decoded by the browser: the speech is in it, loud and long enough.
      const bytes = readFileSync(linuxPath(prefix, row.file_path));
      const level = await page.evaluate(async (base64) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const audio = await new OfflineAudioContext(1, 1, 16000).decodeAudioData(data.buffer);
        const samples = audio.getChannelData(0);
        // 20 ms frames; a frame above -40 dBFS (RMS) counts as sound.
        const frame = Math.round(audio.sampleRate / 50);
        let peak = 0;
        let loud = 0;
        for (let at = 0; at + frame <= samples.length; at += frame) {
          let sum = 0;
          for (let i = at; i < at + frame; i++) {
            sum += samples[i] * samples[i];
            peak = Math.max(peak, Math.abs(samples[i]));
          }
          if (Math.sqrt(sum / frame) > 0.01) loud += 1;
        }
        return { seconds: audio.duration, peak, loudSeconds: loud / 50 };
      }, bytes.toString('base64'));
      check(
        level.peak > 0.1 && level.loudSeconds >= SPEECH_SECONDS,
        `the recording is near silence: ${JSON.stringify(level)}`,
      );
    },
  );

  await step('a source plugged in and pulled out while the program runs: each list holds the default source once, no name twice, and not the source pulled out', async () => {
    // A second source of the daemon, plugged in now. Wine 8 takes its endpoint list once per process and
    // sends no endpoint notice, so whether the new source is listed, and whether the program was told to
    // list again, is printed, not checked: the notices' path is tested in test_platform_win32
    // (capture_device_watch_test.cpp) and on real Windows.
    const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' }).trim();
    const logFrom = app.output.length;
    const sink = pactl('load-module', 'module-null-sink', 'sink_name=desk_sink');
    const source = pactl('load-module', 'module-virtual-source', 'source_name=desk_mic', 'master=desk_sink.monitor');
    let plugged;
    try {
      plugged = await call('list_audio_input_devices');
    } finally {
      pactl('unload-module', source);
      pactl('unload-module', sink);
    }
    const pulled = await call('list_audio_input_devices');
    const listedAgain = app.output.slice(logFrom).includes('Audio devices may have changed: listing them again');
    console.log(`# not checked under Wine: a source plugged in: listed again ${listedAgain}; ${JSON.stringify(plugged)}`);
    console.log(`# Wine, the source pulled out: ${JSON.stringify(pulled)}`);
    for (const list of [plugged, pulled]) {
      check(list.filter((name) => name === PULSE_SOURCE).length === 1, `devices ${JSON.stringify(list)}`);
      check(new Set(list).size === list.length, `a device listed twice: ${JSON.stringify(list)}`);
    }
    check(!pulled.some((name) => name.includes('desk_mic')), `the source pulled out is still listed: ${JSON.stringify(pulled)}`);
  });

  await page.close();
  await step('the program ends by a stop request and no Windows process is left once the window closes', async () => {
    const end = await interrupt(app);
    check(end.code === 0, `the program ended with ${JSON.stringify(end)}`);
    await target.ask('read');
    target.child.stdin.end('quit\n');
    const waited = spawnSync('wineserver', ['-w'], { timeout: END_MS });
    check(waited.status === 0, `wineserver -w: ${waited.error ?? waited.status} (a process is still running)`);
  });
} finally {
  await browser.close();
  await front.close();
  killAll();
  rmSync(work, { recursive: true, force: true });
  report();
}
