// The development audio source: one second of a quiet 440 Hz tone, 16 kHz mono 16-bit PCM, so a run
// without a sound card still records something.   node tests/e2e/dev-wav.mjs <out.wav>
import { writeFileSync } from 'node:fs';

const rate = 16000;
const n = rate;
const b = Buffer.alloc(44 + 2 * n);
b.write('RIFF', 0);
b.writeUInt32LE(36 + 2 * n, 4);
b.write('WAVEfmt ', 8);
b.writeUInt32LE(16, 16);
b.writeUInt16LE(1, 20);
b.writeUInt16LE(1, 22);
b.writeUInt32LE(rate, 24);
b.writeUInt32LE(2 * rate, 28);
b.writeUInt16LE(2, 32);
b.writeUInt16LE(16, 34);
b.write('data', 36);
b.writeUInt32LE(2 * n, 40);
for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + 2 * i);
writeFileSync(process.argv[2], b);
