// The dictation test's program and window, used for what a user does beyond a voice dictation: a dual
// dictation (its row pushed to the cloud) and a text action on a two-line text whose selection follows
// the line break (the context snapshot and the document scan of that window read it), the document memory
// of the starts, the telemetry lines, the history commands on the rows the test made, a sync pull and the
// sync management commands against the dev service, a bug-report bundle opened and its manifest read
// back, the clipboard commands read by the window program (another process), the report e-mail's
// fallback and its script as PowerShell gets it, the opener (a link and a recording handed to the
// handlers the test registers in the prefix; the log folder and a recording to Explorer), the platform's
// capabilities, and last the history's purge.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { check, step } from '../e2e/harness.mjs';
import { WINE_ENV, delay, linuxPath as windowsToLinux, waitFor, windowReadCall, windowsPath } from './wine-process.mjs';

// The two-line text of the dual dictation and the text action; the selection follows the line break.
const FIRST_LINE = 'Réunion : budget';
const SECOND_LINE = 'Les chiffres sont prets pour jeudi';
const SELECTED = 'sont prets';
// The dev service's rewrite of the selection: blanks folded, a capital first, a full stop.
const REWRITTEN = 'Sont prets.';
const DUAL_HOTKEY = 'ctrl+shift+F6';
export const TEXT_ACTION_HOTKEY = 'ctrl+shift+F7';
export const DUAL_PROFILE = 2;
export const TEXT_ACTION_PROFILE = 3;

const sqlite = (db, sql) => {
  const out = spawnSync('sqlite3', ['-json', '-cmd', '.timeout 5000', db, sql], { encoding: 'utf8' });
  if (out.status !== 0) throw new Error(`sqlite3 ${sql}: ${out.stderr}`);
  return out.stdout.trim() ? JSON.parse(out.stdout) : [];
};

async function until(what, probe, ms = 60_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() >= deadline) throw new Error(`${what}: not seen within ${ms} ms`);
    await delay(200);
  }
}

// The values of one summary log line ("Name | key=value | key=value").
const summaryFields = (line) =>
  Object.fromEntries(
    line
      .split(' | ')
      .slice(1)
      .map((part) => [part.slice(0, part.indexOf('=')), part.slice(part.indexOf('=') + 1)]),
  );

// `ctx`: the running program (`app`), its bridge (`call`, `page`), the window program (`target`),
// `recording(wanted)`, `prefix`, `work`, `serviceUrl`, the clipboard's and the dictated texts.
export async function featureSteps(ctx) {
  const { app, call, page, target, recording, prefix, work, serviceUrl } = ctx;
  const linuxPath = (path) => windowsToLinux(prefix, path);
  // A stand-in of dictation.e2e.mjs (tests/win32/recording_standin), in the system folder or planted in
  // the current one: the calls it recorded, the script it kept, the file that sets its exit code.
  const standin = (name, folder = ctx.standins[name]) => {
    const file = (suffix) => join(folder, `${name}.${suffix}`);
    const recorded = file('calls');
    return {
      exit: file('exit'),
      script: file('script'),
      calls: () =>
        existsSync(recorded)
          ? readFileSync(recorded, 'utf8')
              .split('\n')
              .filter(Boolean)
              .map((line) => JSON.parse(line))
          : [],
    };
  };
  // A command's error text (a command that answers fails the check).
  const failure = async (cmd, args = {}) =>
    page.evaluate(
      ([c, a]) =>
        window.__VELLORAND_BRIDGE__.invoke(c, a).then(
          (ok) => ({ ok }),
          (err) => ({ err: typeof err === 'string' ? err : JSON.stringify(err) }),
        ),
      [cmd, args],
    );
  const paths = await call('get_runtime_storage_paths');
  const db = linuxPath(paths.history_db_path);
  const rows = () =>
    sqlite(
      db,
      'SELECT t.id, t.profile_id, t.transcribed_text, t.transcription_status, t.sync_id, t.sync_status, ' +
        't.sync_source_device_id, t.timestamp, a.file_path FROM Transcriptions t ' +
        'LEFT JOIN AudioRecordings a ON a.id = t.audio_recording_id ORDER BY t.id',
    );
  const twoLines = `${FIRST_LINE}\r\n${SECOND_LINE}`;
  const selectTwoLines = async () => {
    await target.ask(`edit ${FIRST_LINE}\\n${SECOND_LINE}`);
    await target.ask('focus');
    const start = twoLines.indexOf(SELECTED);
    await target.ask(`select ${start} ${start + SELECTED.length}`);
  };

  let dualRow = null;
  await step(
    'a dual dictation on a two-line text: nothing inserted, the reply in a history row, the selection in its snapshot',
    async () => {
      await call('register_hotkey', { combination: DUAL_HOTKEY, action: 'dual_transcription_reconcile' });
      await selectTwoLines();
      const before = rows().length;
      const logFrom = app.output.length;
      await target.ask(`keys ${DUAL_HOTKEY}`);
      await recording(true);
      await delay(ctx.recordMs);
      await target.ask(`keys ${DUAL_HOTKEY}`);
      await recording(false);
      const added = await until("the dual dictation's row", () =>
        rows()
          .slice(before)
          .find((r) => r.profile_id === DUAL_PROFILE),
      );
      check(
        added.transcribed_text.startsWith(ctx.dictated) && added.transcription_status === 'completed',
        `row ${JSON.stringify(added)}`,
      );
      check(rows().length === before + 1, `${rows().length - before} rows added`);
      const state = await target.read();
      check(state.edit === twoLines, `the window's text changed: ${JSON.stringify(state.edit)}`);
      check(state.clipboard === ctx.clipboard, `the clipboard holds ${JSON.stringify(state.clipboard)}`);
      // The snapshot its start took, from the summary line of its workflow.
      const [, workflow] = await waitFor(
        'the dual start',
        app,
        /Context prefetch begin \| workflow_id=(\S+) \| mode=dual/,
        60_000,
        logFrom,
      );
      const [line] = await waitFor(
        'its snapshot',
        app,
        new RegExp(`Context snapshot summary \\| workflow_id=${workflow} [^\\n]*`),
        60_000,
        logFrom,
      );
      const s = summaryFields(line);
      check(
        s.selected_len === String(SELECTED.length) &&
          s.before_tail === `${FIRST_LINE}\\r\\nLes chiffres ` &&
          s.after_head === ' pour jeudi',
        `snapshot summary: ${line}`,
      );
      dualRow = added;
    },
  );

  await step("the dual dictation's row is pushed to the cloud as it was made, as the voice dictations' rows are", async () => {
    const pushed = await until("the dual row's push", () =>
      rows().find((r) => r.id === dualRow.id && r.sync_status === 'cloud'),
    );
    const voice = rows().filter((r) => r.profile_id === ctx.voiceProfile);
    check(
      pushed.sync_id && voice.length > 0 && voice.every((r) => r.sync_status === 'cloud'),
      `rows ${JSON.stringify(rows())}`,
    );
  });

  await step(
    'the context snapshot and the document scan of the two-line text: the selection after the line break, the whole text',
    async () => {
      // The remembered window is the dual dictation's; its selection is still in place.
      const snapshot = await windowReadCall(call, app, 'debug_capture_context_snapshot', (s) =>
        Boolean(s.uiAutomation?.textContext?.beforeText),
      );
      const text = snapshot.uiAutomation?.textContext ?? {};
      const got = [
        text.beforeText,
        text.selectedText,
        text.afterText,
        text.caretStart,
        text.caretEnd,
        text.insertionKind,
      ];
      // Positions count characters, the line break as the two it is in the text.
      const want = [`${FIRST_LINE}\r\nLes chiffres `, SELECTED, ' pour jeudi', 31, 41, 'replace_selection'];
      // The window, its focus and how the text was read, so that a failure says where the text went.
      const seen = ['foregroundWindow', 'focusedControl', 'inspection']
        .map((key) => `${key} ${JSON.stringify(snapshot[key])}`)
        .join('; ');
      check(JSON.stringify(got) === JSON.stringify(want), `text context ${JSON.stringify(text)}; ${seen}`);
      const scan = await windowReadCall(call, app, 'debug_capture_document_scan', (s) => s.available === true);
      check(
        scan.available === true &&
          scan.source === 'win32FullText' &&
          scan.text === twoLines &&
          scan.charCount === [...twoLines].length &&
          scan.truncated === false,
        `scan ${JSON.stringify(scan)}`,
      );
      check(
        scan.foregroundWindow?.title === ctx.windowTitle && scan.focusedControl?.className?.toLowerCase() === 'edit',
        `scan window ${JSON.stringify([scan.foregroundWindow, scan.focusedControl])}`,
      );
    },
  );

  await step(
    'the text action: Ctrl+C copies the selection, the rewrite replaces it in place, the clipboard comes back',
    async () => {
      await call('register_hotkey', { combination: TEXT_ACTION_HOTKEY, action: 'llm_post_treatment_default' });
      // At the default copy delay: the window takes the typed Ctrl+C from its message queue, on a loaded
      // Wine later than the delay, and the program waits for the copy to land.
      const advanced = await call('get_advanced_settings');
      check(advanced.copy_delay_ms === 150, `copy delay ${advanced.copy_delay_ms}`);
      await selectTwoLines();
      const logFrom = app.output.length;
      await target.ask(`keys ${TEXT_ACTION_HOTKEY}`);
      const expected = twoLines.replace(SELECTED, REWRITTEN);
      await target.until('the rewrite in the window', (s) => s.edit === expected);
      const [restore] = await waitFor('the clipboard restore', app, ctx.restoreLog, 60_000, logFrom);
      check(restore.includes('Clipboard restored'), `the clipboard was not restored: ${restore}`);
      const state = await target.read();
      check(state.edit === expected, `the window holds ${JSON.stringify(state.edit)}`);
      check(state.clipboard === ctx.clipboard, `the clipboard holds ${JSON.stringify(state.clipboard)}`);
    },
  );

  await step('the document memory: the window scanned once and sent, the later starts find it remembered', async () => {
    const log = app.output;
    const scans = log.match(/^.*Document scan summary \|.*$/gm) ?? [];
    check(scans.length === 1, `${scans.length} document scans:\n${scans.join('\n')}`);
    const scan = summaryFields(scans[0]);
    check(
      scan.available === 'true' &&
        scan.source === 'win32FullText' &&
        scan.process.toLowerCase() === 'dictation_window.exe' &&
        scan.title === ctx.windowTitle &&
        scan.excerpt.startsWith(ctx.firstText.trimEnd()),
      `scan: ${scans[0]}`,
    );
    const refresh = log.match(
      new RegExp(`Document memory refresh completed \\| workflow_id=${scan.workflow_id} \\| status=(\\S+)`),
    );
    check(refresh?.[1] === 'ready', `refresh: ${refresh?.[0]}`);
    const lookups = [...log.matchAll(/Document memory lookup completed \| workflow_id=\S+ \| status=(\S+)/g)].map(
      (m) => m[1],
    );
    // One lookup per start (the voice dictations and the dual one): the document unknown at first, known
    // once the refresh is in (a start while the first scan still runs finds it pending, not scanned again).
    check(
      lookups.length === ctx.voiceDictations + 1 &&
        lookups[0] === 'missing' &&
        lookups.at(-1) === 'ready' &&
        lookups.every((s) => s === 'missing' || s === 'ready'),
      `lookups ${lookups}`,
    );
  });

  await step('telemetry: one JSON line per event in the Windows log folder, LF only', async () => {
    const file = join(linuxPath(paths.log_dir), 'vellorand-telemetry.jsonl');
    const text = readFileSync(file, 'utf8');
    check(!text.includes('\r') && text.endsWith('\n'), 'line ends other than LF');
    const lines = text
      .trimEnd()
      .split('\n')
      .map((line) => JSON.parse(line));
    check(
      lines.every((l) => Object.keys(l).join() === 'event,fields,ts_ms' && Number.isInteger(l.ts_ms)),
      `keys ${text.slice(0, 300)}`,
    );
    const count = (event) => lines.filter((l) => l.event === event).length;
    const voice = ['voice_transcription.start', 'voice_transcription.audio', 'voice_transcription.completed'].map(
      count,
    );
    check(
      voice.every((n) => n === ctx.voiceDictations),
      `voice lines ${voice}, ${ctx.voiceDictations} dictations`,
    );
    const completed = lines.filter((l) => l.event === 'text_action.completed');
    const want = {
      duration_ms: completed[0]?.fields.duration_ms,
      injected: true,
      input_len: SELECTED.length,
      output_len: REWRITTEN.length,
      profile_id: TEXT_ACTION_PROFILE,
    };
    check(
      count('text_action.start') === 1 &&
        completed.length === 1 &&
        JSON.stringify(completed[0].fields) === JSON.stringify(want),
      `text action lines ${JSON.stringify(completed)}`,
    );
  });

  // Another device's dictation in the dev service's cloud copy, as that device pushed it.
  // An hour ago, in whole seconds: within any retention period.
  const phoneTime = new Date(Math.floor(Date.now() / 1000) * 1000 - 3_600_000).toISOString();
  const phone = {
    id: 'cloud-item-from-phone',
    device: 'phone-e2e',
    text: 'Dicté sur le téléphone',
    at: phoneTime.replace(/\.000Z$/, '+00:00'),
    // The history's display text of that time (UTC).
    shown: phoneTime.slice(0, 19).replace('T', ' '),
  };
  const cloud = async (method, path, body) => {
    const response = await fetch(`${serviceUrl}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', 'x-device-id': phone.device, 'x-device-platform': 'android' },
      body: body && JSON.stringify(body),
    });
    check(response.ok, `${method} ${path}: ${response.status}`);
    return response.status === 204 ? null : response.json();
  };
  await step("a sync pull brings another device's dictation into the Windows history", async () => {
    await cloud('POST', '/sync/push', {
      id: phone.id,
      content: { text: phone.text },
      metadata: { original_timestamp: phone.at, duration_seconds: 2.5, source: 'mobile' },
      retention_days: 7,
      has_audio_stored: false,
    });
    const listed = await cloud('GET', '/sync/list');
    const applied = await call('sync_pull');
    check(applied === listed.length, `applied ${applied} of ${listed.length} cloud items`);
    const pulled = rows().filter((r) => r.sync_id === phone.id);
    check(
      pulled.length === 1 &&
        pulled[0].transcribed_text === phone.text &&
        pulled[0].sync_status === 'cloud' &&
        pulled[0].sync_source_device_id === phone.device &&
        pulled[0].timestamp === phone.shown,
      `pulled ${JSON.stringify(pulled)}`,
    );
    // The program's own dictations were pushed as they were made, and pulled back onto their rows.
    check(rows().filter((r) => r.sync_status === 'cloud').length === listed.length, `rows ${JSON.stringify(rows())}`);
  });

  await step(
    'sync management: the devices listed, one cloud item deleted, the cloud purged and the rows back to local',
    async () => {
      const own = (await call('get_backend_config')).device_id;
      const devices = await call('sync_list_devices');
      const platforms = Object.fromEntries(devices.map((d) => [d.device_id, d.platform]));
      check(
        platforms[own] === 'desktop-windows' && platforms[phone.device] === 'android',
        `devices ${JSON.stringify(devices)}`,
      );
      check((await call('sync_delete_cloud_item', { itemId: phone.id })) === null, 'the deletion answered');
      const left = await cloud('GET', '/sync/list');
      check(!left.some((item) => item.id === phone.id), `still listed: ${JSON.stringify(left)}`);
      const purged = await call('sync_purge_all');
      check(purged?.deleted === left.length && left.length > 0, `purged ${JSON.stringify(purged)} of ${left.length}`);
      check((await cloud('GET', '/sync/list')).length === 0, 'the cloud still holds items');
      const statuses = [...new Set(rows().map((r) => r.sync_status))];
      check(statuses.length === 1 && statuses[0] === 'local', `statuses ${statuses}`);
      const store = JSON.parse(readFileSync(linuxPath(paths.store_path), 'utf8'));
      check(Date.now() - Date.parse(store.sync_last_pull_at) < 600_000, `sync_last_pull_at ${store.sync_last_pull_at}`);
    },
  );

  let tempDir = null;
  await step(
    'a bug-report bundle with a dictation and its audio, zipped in the Windows temporary folder; its manifest read back',
    async () => {
      const row = rows().find((r) => r.file_path && r.profile_id === ctx.voiceProfile);
      const audio = linuxPath(row.file_path);
      const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
      const pngBytes = Buffer.from(png, 'base64').length;
      const result = await call('create_bug_report_bundle', {
        input: {
          title: ' Le texte arrive deux fois ',
          description: 'Après la dictée, le texte apparaît deux fois.',
          locale: 'fr',
          selectedTranscriptions: [{ id: row.id, includeAudio: true }],
          clipboardImages: [{ filename: 'écran.png', mimeType: 'image/png', bytesBase64: png, sizeBytes: pngBytes }],
        },
      });
      // The user's temporary folder (GetTempPathW) on the prefix's drive.
      check(
        new RegExp(`^C:\\\\.+\\\\Temp\\\\vellorand-bug-report-${result.reportId}\\.zip$`, 'i').test(result.zipPath),
        `zip at ${result.zipPath}`,
      );
      const zip = linuxPath(result.zipPath);
      tempDir = dirname(zip);
      check(
        statSync(zip).size === result.zipSizeBytes && result.warnings.length === 0,
        `result ${JSON.stringify(result)}`,
      );
      const listing = spawnSync('zipinfo', [zip], { encoding: 'utf8' })
        .stdout.split('\n')
        .filter((l) => /^[-d]/.test(l));
      const entries = listing.map((l) => l.split(/\s+/).slice(8).join(' '));
      check(
        listing.every((l) => l.startsWith('-rw-r--r--')),
        `entry modes:\n${listing.join('\n')}`,
      );
      const manifest = JSON.parse(spawnSync('unzip', ['-p', zip, 'manifest.json'], { encoding: 'utf8' }).stdout);
      const a = manifest.attachments;
      check(
        manifest.schemaVersion === 'vellorand_bug_report_v1' &&
          manifest.reportId === result.reportId &&
          manifest.system?.platform === 'windows' &&
          manifest.summary?.title === 'Le texte arrive deux fois' &&
          manifest.backend?.version?.version === '0.1.0-dev' &&
          manifest.backend?.apiKeyPresent === true &&
          manifest.runtimeStoragePaths?.log_dir === paths.log_dir,
        `manifest ${JSON.stringify(manifest).slice(0, 1500)}`,
      );
      const selected = manifest.selectedTranscriptions?.[0];
      check(
        selected?.id === row.id && selected.audioIncluded === true && selected.audioPath === row.file_path,
        `selected ${JSON.stringify(selected)}`,
      );
      check(
        a.audio.length === 1 &&
          a.audio[0].sizeBytes === statSync(audio).size &&
          a.screenshots[0]?.sizeBytes === pngBytes &&
          a.logs.length >= 1 &&
          a.telemetry[0]?.path === 'telemetry/vellorand-telemetry.jsonl' &&
          a.settings[0]?.path === 'settings/vellorand-store.json',
        `attachments ${JSON.stringify(a)}`,
      );
      const attached = Object.values(a)
        .flat()
        .map((item) => item.path);
      const fixed = ['manifest.json', 'report.md', 'user_description.txt', 'transcriptions/selected.json'];
      check(
        JSON.stringify([...attached, ...fixed].sort()) === JSON.stringify([...entries].sort()),
        `zip ${entries} / manifest ${attached}`,
      );
      const copied = spawnSync('unzip', ['-p', zip, a.audio[0].path], { maxBuffer: 64 << 20 }).stdout;
      check(copied.equals(readFileSync(audio)), 'the bundled audio differs from the recording');
    },
  );

  await step("the opener: a recording opened with its type's handler, a link with the https one", async () => {
    // The handlers the test registers in the prefix: the recording's type and https links go to
    // cmd.exe, which copies the file, or writes the link, into the test's folder.
    const opened = { audio: join(work, 'opened.ogg'), url: join(work, 'opened-url.txt') };
    const handlers = [
      ['.ogg', 'VellorandTest.Recording'],
      [
        'VellorandTest.Recording\\shell\\open\\command',
        `C:\\windows\\system32\\cmd.exe /c copy /y "%1" "${windowsPath(opened.audio)}"`,
      ],
      ['https\\shell\\open\\command', `C:\\windows\\system32\\cmd.exe /c echo %1>"${windowsPath(opened.url)}"`],
    ];
    for (const root of ['HKCU\\Software\\Classes', 'HKLM\\Software\\Classes']) {
      for (const [key, value] of handlers) {
        const added = spawnSync('wine', ['reg', 'add', `${root}\\${key}`, '/ve', '/d', value, '/f'], {
          env: { ...process.env, ...WINE_ENV },
          encoding: 'utf8',
        });
        check(added.status === 0, `reg add ${root}\\${key}: ${added.stderr}`);
      }
    }
    const row = rows().find((r) => r.file_path);
    check((await call('history_open_audio', { path: row.file_path })) === null, 'history_open_audio answered');
    const audio = readFileSync(linuxPath(row.file_path));
    await until(
      'the recording handed to its handler',
      () => existsSync(opened.audio) && readFileSync(opened.audio).equals(audio),
      60_000,
    );
    const url = 'https://example.invalid/Vellorand?from=e2e';
    check((await call('open_external_url', { url: `  ${url} ` })) === null, 'open_external_url answered');
    const got = await until(
      'the link handed to its handler',
      () => existsSync(opened.url) && readFileSync(opened.url, 'utf8').trim(),
      60_000,
    );
    check(got === url, `the handler got ${JSON.stringify(got)}`);
  });

  await step(
    'the history commands: a row deleted with its recording, an old row gone by retention, the others kept',
    async () => {
      const all = rows();
      const withAudio = all.filter((r) => r.file_path);
      check(dualRow && withAudio.length >= 3, `rows ${JSON.stringify(all)}`);
      const deleted = all.find((r) => r.id === dualRow.id);
      check((await call('history_delete_records', { ids: [deleted.id], confirmed: true })) === null, 'delete answered');
      const aged = withAudio.find((r) => r.id !== deleted.id);
      sqlite(db, `UPDATE Transcriptions SET timestamp = '2000-01-01 00:00:00' WHERE id = ${aged.id}`);
      const settings = await call('get_history_settings');
      await call('set_history_settings', { settings: { ...settings, retention_days: 7 } });
      const left = rows();
      check(
        JSON.stringify(left.map((r) => r.id)) ===
          JSON.stringify(all.map((r) => r.id).filter((id) => id !== deleted.id && id !== aged.id)),
        `rows left ${left.map((r) => r.id)} of ${all.map((r) => r.id)}`,
      );
      for (const gone of [deleted, aged])
        check(!gone.file_path || !existsSync(linuxPath(gone.file_path)), `recording kept: ${gone.file_path}`);
      check(
        left.filter((r) => r.file_path).every((r) => existsSync(linuxPath(r.file_path))),
        'a kept row lost its recording',
      );
      await call('set_history_settings', { settings });
    },
  );

  await step(
    'the clipboard commands: text read back, text and HTML read by another program; the e-mail falls back to a mailto link',
    async () => {
      check((await call('clipboard_paste')) === ctx.clipboard, "clipboard_paste did not read the user's text");
      const plain = 'Compte rendu ✓';
      await call('clipboard_copy_rich', {
        plainText: ` ${plain} `,
        html: `<HTML><BODY class="r"><p>${plain}</p></BODY></HTML>`,
      });
      const document = `<html><body><!--StartFragment--><p>${plain}</p><!--EndFragment--></body></html>`;
      const bytes = (text) => Buffer.byteLength(text, 'utf8');
      const at = (n) => String(n).padStart(10, '0');
      const header =
        `Version:0.9\r\nStartHTML:${at(105)}\r\nEndHTML:${at(105 + bytes(document))}\r\n` +
        `StartFragment:${at(137)}\r\nEndFragment:${at(105 + bytes(document.slice(0, document.indexOf('<!--EndFragment'))))}\r\n`;
      const seen = await target.read('html');
      check(seen.text === plain && seen.html === header + document, `the other program read ${JSON.stringify(seen)}`);
      await call('clipboard_copy', { text: ctx.clipboard });

      // PowerShell failing, as without Outlook: its error is the command's; the history page then offers the
      // mail as a mailto: link.
      const powershell = standin('powershell');
      writeFileSync(powershell.exit, '1\nOutlook is not installed.\r\n');
      const mail = await failure('compose_report_email', { subject: 'Dictée', plainText: 'Bonjour', htmlBody: null });
      check(mail.err === 'Outlook is not installed.', `compose_report_email: ${JSON.stringify(mail)}`);
      check(tempDir && !readdirSync(tempDir).some((f) => /^vellorand-.*\.ps1$/.test(f)), `scripts left in ${tempDir}`);
      await page.evaluate(() => {
        window.__opened = [];
        window.open = (url) => {
          window.__opened.push(String(url));
          return null;
        };
      });
      await page.locator('button[data-section="historique"]').click();
      const row = page.locator('.history-row').filter({ hasText: ctx.dictated }).first();
      await row.getByRole('button', { name: /^(Envoyer par e-mail|Send by email)$/ }).click();
      const urls = await until(
        'the mailto link',
        () => page.evaluate(() => (window.__opened.length ? window.__opened : null)),
        60_000,
      );
      check(
        urls.length === 1 && urls[0].startsWith('mailto:') && decodeURIComponent(urls[0]).includes(ctx.dictated),
        `opened ${urls}`,
      );
      await page
        .getByText(/Impossible de préparer l’e-mail\.|Could not prepare the email\./)
        .waitFor({ timeout: 60_000 });
    },
  );

  await step('the report e-mail: its script, as PowerShell is given it, then removed', async () => {
    const powershell = standin('powershell');
    rmSync(powershell.exit, { force: true });
    const calls = powershell.calls().length;
    // A quote and a line break travel in Base64; a bare HTML fragment is wrapped into a document.
    const subject = "L'été\nsuite";
    const plain = 'Bonjour ✓';
    const html = '<p>Salut</p>';
    const sent = await call('compose_report_email', { subject: ` ${subject} `, plainText: plain, htmlBody: html });
    check(sent === null, `compose_report_email answered ${JSON.stringify(sent)}`);
    // The snapshots' own PowerShell calls (-Command) may come between.
    const args = powershell.calls().slice(calls).find((a) => a.includes('-File'));
    const script = args?.at(-1) ?? '';
    check(
      JSON.stringify(args?.slice(0, -1)) ===
        JSON.stringify(['-NoProfile', '-NonInteractive', '-STA', '-ExecutionPolicy', 'Bypass', '-File']) &&
        /^vellorand-[A-Za-z0-9]{6}\.ps1$/.test(script.split('\\').at(-1)) &&
        dirname(linuxPath(script)) === tempDir,
      `PowerShell was given ${JSON.stringify(args)}`,
    );
    check(!existsSync(linuxPath(script)), `the script is still there: ${script}`);
    const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
    const wrapped =
      '<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"></head><body>' +
      `${html}</body></html>`;
    const decode = (value) => `[System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String('${value}'))`;
    const lines = [
      `$subject = ${decode(b64(subject))}`,
      `$plain = ${decode(b64(plain))}`,
      `$html = if ('${b64(wrapped)}' -ne '') { ${decode(b64(wrapped))} } else { '' }`,
      '$outlook = New-Object -ComObject Outlook.Application',
      '$mail = $outlook.CreateItem(0)',
      '$mail.Subject = $subject',
      'if ([string]::IsNullOrWhiteSpace($html)) {',
      '  $mail.Body = $plain',
      '} else {',
      '  $mail.BodyFormat = 2',
      '  $mail.HTMLBody = $html',
      '}',
      '$mail.Display() | Out-Null',
    ];
    // UTF-8 with its byte-order mark, then a line feed; every line ends with a line feed alone.
    const expected = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(`\n${lines.join('\n')}\n`)]);
    const kept = readFileSync(powershell.script);
    check(kept.equals(expected), `the script:\n${kept.toString('utf8')}`);
  });

  await step('the log folder and a recording shown by Explorer: the arguments it is given; its exit code 1 is no failure', async () => {
    // Explorer ends with 1 whether or not it showed the folder.
    const explorer = standin('explorer');
    writeFileSync(explorer.exit, '1\n');
    const calls = explorer.calls().length;
    const row = rows().find((r) => r.file_path);
    check((await call('open_log_folder')) === null, 'open_log_folder answered');
    check((await call('reveal_in_file_manager', { path: `  ${row.file_path} ` })) === null, 'reveal_in_file_manager answered');
    const given = explorer.calls().slice(calls);
    check(
      JSON.stringify(given) === JSON.stringify([[paths.log_dir], ['/select,', row.file_path]]),
      `Explorer was given ${JSON.stringify(given)}`,
    );
    // The system's own copies ran, never those planted in the current folder.
    const planted = ['powershell', 'explorer'].map((name) => standin(name, ctx.standins.planted).calls());
    check(planted.every((c) => c.length === 0), `a program planted in the current folder ran: ${JSON.stringify(planted)}`);
  });

  await step("the platform's capabilities are Windows' own", async () => {
    const capabilities = await call('get_platform_capabilities');
    const windows = {
      platform: 'windows',
      api_key_storage_mode: 'windows-credential',
      supports_global_hotkeys: true,
      supports_modifier_double_tap: true,
      supports_text_injection: true,
      supports_speechmike: true,
      supported_double_tap_keys: ['ctrl', 'alt', 'shift'],
      requires_accessibility_permission: false,
      requires_input_monitoring_permission: false,
      requires_microphone_permission: false,
      accessibility_permission_granted: true,
      input_monitoring_permission_granted: true,
      microphone_permission_granted: true,
      microphone_permission_status: 'authorized',
    };
    check(JSON.stringify(capabilities) === JSON.stringify(windows), `capabilities ${JSON.stringify(capabilities)}`);
  });

  await step('the purge: its preview counts the rows and lists the recordings, then every row and recording goes', async () => {
    const audio = sqlite(db, 'SELECT file_path FROM AudioRecordings ORDER BY id').map((r) => r.file_path);
    const preview = await call('history_purge_preview');
    check(
      preview.transcription_count === rows().length &&
        preview.audio_count === audio.length &&
        audio.length > 0 &&
        JSON.stringify([...preview.audio_paths].sort()) === JSON.stringify([...audio].sort()),
      `preview ${JSON.stringify(preview)} of ${rows().length} rows and ${JSON.stringify(audio)}`,
    );
    check((await call('purge_history', { confirmed: false })) === null && rows().length > 0, 'an unconfirmed purge');
    check((await call('purge_history', { confirmed: true })) === null, 'purge_history answered');
    const left = sqlite(db, 'SELECT (SELECT count(*) FROM Transcriptions) + (SELECT count(*) FROM AudioRecordings) AS n');
    check(left[0].n === 0, `rows left ${JSON.stringify(left)}`);
    const kept = audio.filter((path) => existsSync(linuxPath(path)));
    check(kept.length === 0, `recordings kept ${JSON.stringify(kept)}`);
  });
}
