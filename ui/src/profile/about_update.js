// Which update box the About dialog shows for the last check's answer.
export function updateBox(answer) {
  if (!answer) return 'check';
  if (answer.has_update && answer.latest) return 'available';
  if (answer.latest === null || answer.latest === undefined) return 'no-releases';
  return 'latest';
}

// The web site button is labelled with the site's domain name.
export function siteLabel(url) {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return String(url ?? '');
  }
}
