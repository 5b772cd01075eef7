// Processes of a Windows process test: started under Wine (or on Linux), their output collected without
// the "\r" the Windows C runtime adds, waited for by pattern, ended by Ctrl+C; paths and the profile's
// folders as Windows and Linux see them. A test that fails prints the whole output of every process it
// started, and the log files it named, so that a failure seen once (in CI) can be read afterwards.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';

// Under load a Wine start takes seconds; these bound a hang, not the normal case.
export const START_MS = 90_000;
export const END_MS = 60_000;

// Wine reads the arguments and the environment in the locale's encoding.
export const WINE_ENV = { LC_ALL: 'C.UTF-8' };

// Wine maps Z: to the Linux root and C: to the prefix's drive_c.
export const windowsPath = (linuxPath) => `Z:${linuxPath.replaceAll('/', '\\')}`;
// A Windows path of the prefix as Linux sees it.
export const linuxPath = (prefix, path) =>
  /^[Zz]:\\/.test(path) ? path.slice(2).replaceAll('\\', '/') : join(prefix, 'drive_c', ...path.slice(3).split('\\'));
export const localAppData = (prefix) => join(prefix, 'drive_c', 'users', userInfo().username, 'AppData', 'Local');

const running = new Set();
const started = [];
const logFiles = new Set();

// A log file that a failed run prints whole (the program's own, where a process the test did not start
// writes, such as a program an installer started).
export function showOnFailure(path) {
  logFiles.add(path);
}

function printWhole(what, text) {
  const bytes = Buffer.from(`# --- the whole output of ${what} ---\n${text}${text.endsWith('\n') ? '' : '\n'}# --- end of ${what} ---\n`);
  // Standard output may be a pipe that takes a large text in parts.
  for (let at = 0; at < bytes.length; ) {
    try {
      at += writeSync(1, bytes, at);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    }
  }
}

process.on('exit', (code) => {
  if (code === 0) return;
  for (const child of started) printWhole(`${child.spawnargs.join(' ')} (pid ${child.pid})`, child.output);
  for (const path of logFiles) if (existsSync(path)) printWhole(path, readFileSync(path, 'utf8'));
});
// Ended by the stage's time limit: the same account before it goes.
process.on('SIGTERM', () => {
  killAll();
  process.exit(143);
});

export function start(command, args, { env = {}, stdin = 'ignore', cwd } = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: [stdin, 'pipe', 'pipe'], cwd });
  child.output = '';
  const collect = (chunk) => (child.output += chunk.toString('utf8').replaceAll('\r', ''));
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  child.ended = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  running.add(child);
  started.push(child);
  child.ended.then(() => running.delete(child));
  return child;
}

export const delay = (ms) => new Promise((ok) => setTimeout(ok, ms));

// The first match of `pattern` in the output from `from` on, once it appears.
export async function waitFor(what, child, pattern, ms, from = 0) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = child.output.slice(from).match(pattern);
    if (found) return found;
    if (child.exitCode !== null || Date.now() >= deadline) break;
    await delay(100);
  }
  const why = child.exitCode !== null ? `the process ended with ${child.exitCode} before it came` : `not seen within ${ms} ms`;
  throw new Error(`${what}: ${why}; output:\n${child.output.slice(-3000)}`);
}

// A read of the front window through window messages, each answered within 150 ms or not at all: a
// window program too busy to answer in time (a loaded machine) leaves the result without its text, and
// the program (at the debug level) logs each message left unanswered. Only then is `read` made again, up
// to three times in all; any other result is returned as it came. `first`, when given, is the first
// attempt's { result, log }, made earlier.
export const UNANSWERED = /Window message unanswered \|[^\n]*/;
export async function readAgainWhenUnanswered(app, what, read, good, first) {
  for (let attempt = 1; ; attempt += 1) {
    let run = attempt === 1 ? first : undefined;
    if (!run) {
      const from = app.output.length;
      const result = await read();
      run = { result, log: app.output.slice(from) };
    }
    const unanswered = run.log.match(UNANSWERED)?.[0];
    if (good(run.result) || attempt === 3 || !unanswered) return run;
    console.log(`# attempt ${attempt}: ${what} read nothing; "${unanswered}": again`);
  }
}

// A bridge command that reads the front window, made again as above.
export async function windowReadCall(call, app, command, good) {
  return (await readAgainWhenUnanswered(app, command, () => call(command), good)).result;
}

export async function ended(child, ms) {
  // The bound's timer is cleared once the child has ended: left running, it kept node alive for up to
  // `ms` after a test's last step.
  let timer;
  const late = new Promise((done) => (timer = setTimeout(() => done(null), ms)));
  const result = await Promise.race([child.ended, late]).finally(() => clearTimeout(timer));
  if (!result) throw new Error(`did not end within ${ms} ms; output:\n${child.output.slice(-3000)}`);
  // The program's end guard ended it: the end still came, but the line names the step that held it.
  const guarded = child.output.match(/^.*The program did not end within .*$/m);
  if (guarded) console.log(`  (note: ${guarded[0]})`);
  return result;
}

// A stop request as taskkill without /F makes it: WM_CLOSE to the program's top-level windows, its stop
// listener's hidden one among them. (A window program, as vellorand.exe is, gets no CTRL_C_EVENT from a
// signal under Wine.)
export async function interrupt(child, image = 'vellorand.exe') {
  const asked = spawnSync('wine', ['taskkill', '/im', image], {
    env: { ...process.env, ...WINE_ENV },
    timeout: END_MS,
    encoding: 'utf8',
  });
  try {
    return await ended(child, END_MS);
  } catch (error) {
    // Whether the request went out at all: taskkill says which windows it sent WM_CLOSE.
    error.message += `\ntaskkill: ${asked.error ?? `exit ${asked.status}`}\n${asked.stdout}${asked.stderr}`;
    throw error;
  }
}

// The main page's address and the badge's, as the program prints them once its bridge is up.
export async function pageAddresses(child) {
  const [, main] = await waitFor('the main page address', child, /^main: (http:\/\/127\.0\.0\.1:\d+\/\S*)$/m, START_MS);
  const [, badge] = await waitFor('the badge page address', child, /^badge: (http:\/\/127\.0\.0\.1:\d+\/\S*)$/m, START_MS);
  return { main, badge };
}

export function killAll() {
  for (const child of running) child.kill('SIGKILL');
}
