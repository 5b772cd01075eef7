// The listeners of a small external store that views read with useSyncExternalStore.
export interface Listeners {
  /** Calls every listener; one that unsubscribes meanwhile is still called this once. */
  notify(): void;
  subscribe(listener: () => void): () => void;
}

export function createListeners(): Listeners {
  const listeners = new Set<() => void>();
  return {
    notify() {
      for (const listener of Array.from(listeners)) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
