// The little of jsdom (which ships no types) that vite.config.ts uses to render the windows' first frames
// and their documents.
declare module 'jsdom' {
  export class JSDOM {
    constructor(html: string, options?: { url?: string });
    readonly window: Window & typeof globalThis;
    serialize(): string;
  }
}
