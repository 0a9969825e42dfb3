// Subscriptions by full event name (kind prefix + id): one map from name to
// the set of its handlers.
export function createEventHub(onHandlerError = () => {}) {
  const handlers = new Map();
  return {
    add(name, handler) {
      let set = handlers.get(name);
      if (!set) {
        set = new Set();
        handlers.set(name, set);
      }
      // A wrapper per subscription, so one handler can listen twice and be
      // released once per listen.
      const entry = (payload) => handler(payload);
      set.add(entry);
      let released = false;
      return () => {
        if (released) return;
        released = true;
        set.delete(entry);
        if (set.size === 0 && handlers.get(name) === set) handlers.delete(name);
      };
    },
    emit(name, payload) {
      const set = handlers.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        if (!set.has(entry)) continue; // released by an earlier handler
        try {
          entry(payload);
        } catch (e) {
          onHandlerError(name, e);
        }
      }
    },
    count(name) {
      return handlers.get(name)?.size ?? 0;
    },
  };
}
