// Browser test of the update commands against the dev service's release feeds, through the shell's IPC
// bridge: scripts/e2e starts the program (a development build in development mode) with the dev service
// as its release host (VELLORAND_DEV_RELEASE_HOST), whose stable feed it then checks.
//
//   VELLORAND_E2E_URL=http://127.0.0.1:<port> VELLORAND_E2E_TOKEN=<token> node tests/e2e/updater.e2e.mjs
import { call, check, openContext, openWindow, startRun, step, TIMEOUT_MS, run as runSteps } from './harness.mjs';

const failureOf = (page, command, args) =>
  page.evaluate(
    ([c, a]) =>
      window.__VELLORAND_BRIDGE__.invoke(c, a).then(
        (value) => `resolved: ${JSON.stringify(value)}`,
        (e) => String(e?.message ?? e),
      ),
    [command, args],
  );

async function main() {
  const run = await startRun();
  const { base, token, profiles } = run;
  const problems = [];
  const context = await openContext('en-US', profiles);
  try {
    const main = await openWindow(context, base, token, 'main', problems);
    await main.waitForFunction(() => Boolean(window.__VELLORAND_BRIDGE__), null, { timeout: TIMEOUT_MS });

    await step('updater_check_channel reads the dev service feed of each channel', async () => {
      const stable = await call(main, 'updater_check_channel', { channel: 'stable', allowDowngrades: false });
      check(stable?.version === '0.2.68', `stable: ${JSON.stringify(stable)}`);
      check(
        JSON.stringify(Object.keys(stable)) ===
          JSON.stringify(['channel', 'allowDowngrades', 'currentVersion', 'version', 'date', 'body', 'rawJson']),
        `members: ${Object.keys(stable)}`,
      );
      check(stable.channel === 'stable' && stable.allowDowngrades === false, JSON.stringify(stable));
      check(stable.date === '2026-12-01 9:30:00.0 +00:00:00', `date: ${stable.date}`);
      check(stable.rawJson?.platforms?.['windows-x86_64']?.url?.endsWith('.exe'), 'rawJson has no package');

      const beta = await call(main, 'updater_check_channel', { channel: ' BETA ' });
      check(beta?.channel === 'beta' && beta.version === '0.3.0-beta.1', `beta: ${JSON.stringify(beta)}`);
      check(beta.allowDowngrades === false, 'allowDowngrades defaults to false');
    });

    await step('updater_install_channel refuses in a development build, even with an update pending', async () => {
      const error = await failureOf(main, 'updater_install_channel', {});
      check(error === 'Updates cannot be installed from a development build.', error);
    });

    await step('the page cannot call the updater plug-in directly', async () => {
      const error = await failureOf(main, 'plugin:updater|check', {});
      check(error.includes('updater_check_channel'), error);
    });

    await step('no console errors', async () => {
      check(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await context.close();
    await run.close();
  }
}

runSteps(main);
