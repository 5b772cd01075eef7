// Browser test of the SpeechMike in mock-hardware mode, through the shell's IPC bridge: the badge shows
// the microphone connected, and simulated REC presses start and stop a dictation.
//
//   VELLORAND_E2E_URL=http://127.0.0.1:<port> VELLORAND_E2E_TOKEN=<token> node tests/e2e/speechmike.e2e.mjs
//
// The program must run with VELLORAND_MOCK_HARDWARE=1 (scripts/e2e starts it so).
import { join } from 'node:path';
import { check, openContext, openWindow, startRun, step, TIMEOUT_MS, run as runSteps } from './harness.mjs';

const invoke = (page, command, args) =>
  page.evaluate(([c, a]) => window.__VELLORAND_BRIDGE__.invoke(c, a), [command, args]);
const press = (page) => invoke(page, 'mock_speechmike_press', { mask: 0x0100 });
const badgeState = (badge, state) =>
  badge.locator(`.badge[data-state="${state}"]`).waitFor({ timeout: TIMEOUT_MS * 3 });

async function main() {
  const run = await startRun();
  const { base, token, shots, profiles } = run;
  const problems = [];
  const context = await openContext('en-US', profiles);
  try {
    const main = await openWindow(context, base, token, 'main', problems);
    const badge = await openWindow(context, base, token, 'badge', problems);
    await main.waitForFunction(() => Boolean(window.__VELLORAND_BRIDGE__), null, { timeout: TIMEOUT_MS });

    await step('the mock SpeechMike is connected and the badge shows it', async () => {
      check((await invoke(main, 'get_speechmike_status')) === true, 'get_speechmike_status is not true');
      await badge.locator('.mic-icon.on').waitFor({ timeout: TIMEOUT_MS });
      await badgeState(badge, 'idle');
    });

    await step(
      'REC mapped to profile 1: the first press sets the baseline, the second starts a dictation',
      async () => {
        await invoke(main, 'configure_speechmike_actions', { mapping: { REC: 'profile:1' } });
        await press(main);
        // Past the listener's poll and the action debounce: a first press that fired would show by now,
        // and the second would then stop the dictation instead of starting it.
        await badge.waitForTimeout(600);
        await badgeState(badge, 'idle');
        await press(main);
        await badgeState(badge, 'recording');
        await badge.screenshot({ path: join(shots, 'badge-speechmike-recording.png'), omitBackground: true });
        await main.screenshot({ path: join(shots, 'main-speechmike-recording.png') });
      },
    );

    await step('a third press ends the dictation', async () => {
      // A press within 250 ms of the last one for the same action is a bounce and is dropped; the badge can
      // show "recording" sooner than that on a fast machine.
      await badge.waitForTimeout(400);
      await press(main);
      await badge.waitForFunction(() => document.querySelector('.badge')?.dataset.state !== 'recording', null, {
        timeout: TIMEOUT_MS * 3,
      });
      await badgeState(badge, 'idle');
      await badge.screenshot({ path: join(shots, 'badge-speechmike-done.png'), omitBackground: true });
    });

    await step('no console errors in either window', async () => {
      check(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await context.close();
    await run.close();
  }
}

runSteps(main);
