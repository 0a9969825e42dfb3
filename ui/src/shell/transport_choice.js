// Which transport the page talks to the back end through, decided by the
// page's own address. The window serves the page from its own scheme and
// answers through the web view's message handler; the loopback test bridge
// serves the same page over http and hands over its token in the fragment.
export const BRIDGE_TOKEN_KEY = 'tessaline-bridge-token';

function tokenFromFragment(hash) {
  if (!hash || hash.length < 2) return null;
  const params = new URLSearchParams(hash.slice(1));
  const token = params.get('bridge');
  return token ? token : null;
}

// location: { protocol, hash }; storedToken: the token kept from an earlier
// load of this tab, or null. Returns { kind: 'bridge', token, fromFragment }
// or { kind: 'webkit' }.
export function chooseTransport(location, storedToken) {
  if (location.protocol !== 'http:') return { kind: 'webkit' };
  const fragmentToken = tokenFromFragment(location.hash);
  if (fragmentToken) return { kind: 'bridge', token: fragmentToken, fromFragment: true };
  if (storedToken) return { kind: 'bridge', token: storedToken, fromFragment: false };
  return { kind: 'webkit' };
}
