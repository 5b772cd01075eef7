// First contentful paint of the program's two windows, each in a freshly started headless Chromium (a
// new profile: no HTTP or code cache), beside a static page of text served from loopback as the floor.
// Starts the dev service and the program from the given build folder on a temporary profile; the
// pages are loaded in turn, round after round, so that a slow spell of a shared machine falls on all.
//   node bench/first_paint.mjs [build dir, default build/release] [rounds, default 7]
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const build = process.argv[2] || 'build/release';
const rounds = Number(process.argv[3] || process.env.VELLORAND_BENCH_RUNS || 7);
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
const work = await mkdtemp(join(tmpdir(), 'vellorand-paint-'));
const children = [];

/** Starts a program and resolves with the first line of its output that `pick` turns into a value. */
function start(file, args, env, pick) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const value = pick(line);
      if (value !== undefined) resolve(value);
    });
    child.once('exit', (code) => reject(new Error(`${file} ended during start-up (exit ${code})`)));
  });
}

const STATIC_PAGE = `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Static</title></head>
<body><h1>A static page</h1><p>Text painted without any script.</p></body></html>`;

/** Milliseconds from navigation start to the first contentful paint, in a browser started for it. */
async function firstPaint(url, round) {
  const context = await chromium.launchPersistentContext(join(work, `browser-${round}-${Math.random()}`), {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(url);
    const handle = await page.waitForFunction(
      () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
      undefined,
      { timeout: 30_000 },
    );
    return await handle.jsonValue();
  } finally {
    await context.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

try {
  const servicePort = await start(join(build, 'tests/vellorand-dev-service'), [], {}, (line) =>
    /^\d+$/.test(line) ? line : undefined,
  );
  const mainUrl = await start(
    join(build, 'vellorand'),
    ['--vellorand-profile-root', join(work, 'profile')],
    {
      VELLORAND_BACKEND_URL: `http://127.0.0.1:${servicePort}`,
      VELLORAND_MOCK_HARDWARE: '1',
      VELLORAND_API_KEY: 'bench-key',
      VELLORAND_LOG_LEVEL: 'warn',
      ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`,
    },
    (line) => (line.startsWith('main: ') ? line.slice('main: '.length) : undefined),
  );
  const server = createServer((_, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end(STATIC_PAGE));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const pages = {
    'static page': `http://127.0.0.1:${server.address().port}/`,
    'main window': mainUrl,
    'badge window': mainUrl.replace('window=main', 'window=badge'),
  };

  const times = Object.fromEntries(Object.keys(pages).map((name) => [name, []]));
  for (let round = 0; round < rounds; round += 1) {
    for (const [name, url] of Object.entries(pages)) times[name].push(await firstPaint(url, round));
  }
  server.close();

  console.log(`First contentful paint in a freshly started Chromium (ms, ${rounds} rounds)`);
  console.log(`  ${''.padEnd(16)}${'median'.padStart(8)}${'min'.padStart(8)}${'max'.padStart(8)}`);
  for (const [name, values] of Object.entries(times)) {
    const cells = [median(values), Math.min(...values), Math.max(...values)].map((v) => v.toFixed(0).padStart(8));
    console.log(`  ${name.padEnd(16)}${cells.join('')}`);
  }
} finally {
  for (const child of children.reverse()) child.kill();
  await Promise.all(
    children.map(
      (child) => new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve))),
    ),
  );
  await rm(work, { recursive: true, force: true });
}
