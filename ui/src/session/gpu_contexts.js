// The GPU drawing contexts the terminal widgets hold. A browser keeps only
// about sixteen live WebGL contexts per page and silently takes the oldest
// away when more are made, so every tab's terminal cannot have one: only the
// terminals on screen ask for one, give it back when they are hidden, and
// draw with the widget's DOM renderer when none is free or the page offers
// no WebGL at all. WebGL drawn by a software rasterizer (a machine without a
// usable GPU, a virtual display) is several times slower than the DOM
// renderer, so there the widget keeps the DOM renderer too.
const GPU_CONTEXT_LIMIT = 16;

const SOFTWARE_RASTERIZERS = /swiftshader|llvmpipe|softpipe|software|basic render/i;

// True when the GL renderer the page reports draws on the CPU.
export function isSoftwareRenderer(name) {
  return SOFTWARE_RASTERIZERS.test(String(name ?? ''));
}

export function createContextBudget(limit = GPU_CONTEXT_LIMIT) {
  const holders = new Set();
  let unavailable = false;
  return {
    // True when `id` may make a context (it then holds one of the slots).
    acquire(id) {
      if (unavailable) return false;
      if (holders.has(id)) return true;
      if (holders.size >= limit) return false;
      holders.add(id);
      return true;
    },
    release(id) {
      holders.delete(id);
    },
    // A context could not be made at all: nobody tries again on this page.
    markUnavailable() {
      unavailable = true;
      holders.clear();
    },
    held() {
      return holders.size;
    },
    available() {
      return !unavailable;
    },
  };
}

export const contextBudget = createContextBudget();
