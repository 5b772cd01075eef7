// The dev service over https for vellorand.exe under Wine: the TLS fronts of tests/e2e/tls-front.mjs, the
// test authority put among the prefix's trusted roots (tests/win32/trust_root), so that the program's
// libcurl over Schannel verifies the front's certificate, its revocation included (the front's
// authority serves its revocation list). The program is given `url` as its service and release host;
// `strangerUrl` is a front whose certificate nothing vouches for.
//
// The fronts are named "localhost": Wine's check of a server's name matches none of the IP addresses a
// certificate names (Windows does).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { check, step } from '../e2e/harness.mjs';
import { makeCertificates, startFront } from '../e2e/tls-front.mjs';
import { START_MS, WINE_ENV, ended, start, windowsPath } from './wine-process.mjs';

export async function startHttpsFront({ build, work, servicePort }) {
  const dir = join(work, 'tls');
  mkdirSync(dir, { recursive: true });
  const certificates = await makeCertificates(dir);
  const trusted = await startFront(certificates.server, servicePort);
  const stranger = await startFront(certificates.stranger, servicePort);
  const helper = start('wine', [join(build, 'trust_root.exe'), windowsPath(certificates.caDer)], { env: WINE_ENV });
  const end = await ended(helper, START_MS);
  check(end.code === 0 && /^trusted$/m.test(helper.output), `trust_root.exe: ${JSON.stringify(end)} ${helper.output}`);
  return {
    url: `https://localhost:${trusted.port}`,
    strangerUrl: `https://localhost:${stranger.port}`,
    // Requests that came in plain HTTP to a TLS port: a fall-back to http.
    plain: () => trusted.plain + stranger.plain,
    close: async () => {
      await trusted.close();
      await stranger.close();
      certificates.close();
    },
  };
}

// What the program did over https beyond its dictations: the update check through the release host, and a
// certificate nothing vouches for refused with the TLS error, never tried again over http.
export async function httpsSteps({ call, front }) {
  await step('over https: the update check reads the feed; a certificate that does not verify is refused, never retried over http', async () => {
    const stable = await call('updater_check_channel', { channel: 'stable', allowDowngrades: false });
    check(stable?.version === '0.2.68', `stable: ${JSON.stringify(stable)}`);
    check(stable.rawJson?.platforms?.['windows-x86_64']?.url?.startsWith(`${front.url}/`),
      `the package's address: ${JSON.stringify(stable.rawJson?.platforms)}`);
    let refused;
    try {
      await call('backend_get_version_for_url', { baseUrl: front.strangerUrl });
    } catch (error) {
      refused = String(error?.message ?? error);
    }
    check(refused !== undefined, 'the stranger\'s certificate was accepted');
    check(/request_error/.test(refused) && /SEC_E_|certificate|trust/i.test(refused), `refused with: ${refused}`);
    check(front.plain() === 0, `${front.plain()} requests came again in plain HTTP`);
  });
}
