// The badge window's share of one dictionary, made at build time (vite.config.ts).
declare module 'virtual:badge-texts/*' {
  const texts: Record<string, string>;
  export default texts;
}
