// Subscriptions of one view: each listen() completes later, so a release that
// is asked for before it completed runs as soon as it does.
import { listen } from './transport.js';

// Answers the release function; its `ready` promise settles once every
// subscription is in place.
export function subscribeAll(pairs) {
  let released = false;
  const releases = [];
  const pending = pairs.map(([name, handler]) =>
    listen(name, handler).then(
      (release) => {
        if (released) release();
        else releases.push(release);
      },
      (e) => console.error(`[session] subscribing to ${name} failed:`, e),
    ),
  );
  const release = () => {
    released = true;
    for (const r of releases.splice(0)) r();
  };
  release.ready = Promise.all(pending);
  return release;
}
