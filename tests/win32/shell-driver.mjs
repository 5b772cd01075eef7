// The tests' driver program (shell_driver.exe) under Wine, acting on vellorand.exe from another process.
import { join } from 'node:path';

import { END_MS, START_MS, WINE_ENV, delay, ended, start, waitFor } from './wine-process.mjs';

// The driver program: one command a line, one answer a line.
export class Driver {
  constructor(build) {
    this.child = start('wine', [join(build, 'shell_driver.exe')], { env: WINE_ENV, stdin: 'pipe' });
  }
  async ask(line) {
    const from = this.child.output.length;
    this.child.stdin.write(`${line}\n`);
    const [answer] = await waitFor(`driver: ${line}`, this.child, /^(ok|state .*|error .*)$/m, START_MS, from);
    if (answer.startsWith('error')) throw new Error(`driver: ${line}: ${answer}`);
    return answer;
  }
  async windows() {
    return JSON.parse((await this.ask('windows')).slice('state '.length));
  }
  // The windows' state once `test` holds of it.
  async until(what, test, ms = 60_000) {
    const deadline = Date.now() + ms;
    let last;
    for (;;) {
      last = await this.windows();
      if (test(last)) return last;
      if (Date.now() >= deadline) throw new Error(`${what}: not within ${ms} ms; last state ${JSON.stringify(last)}`);
      await delay(200);
    }
  }
  async quit() {
    this.child.stdin.end('quit\n');
    await ended(this.child, END_MS);
  }
}
