// The shell's file-drop event carries the dropped paths, as a list or under "paths".
export function droppedPaths(payload: unknown): string[] {
  const list = Array.isArray(payload) ? payload : (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}
