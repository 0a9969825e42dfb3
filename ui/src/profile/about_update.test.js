import { expect, test } from 'vitest';
import { siteLabel, updateBox } from './about_update.js';

test.each([
  [null, 'check'],
  [{ current: '0.3.8', latest: '0.4.0', has_update: true, release_url: 'https://x/r' }, 'available'],
  [{ current: '0.3.8', latest: '', has_update: true, release_url: null }, 'latest'],
  [{ current: '0.3.8', latest: null, has_update: false, release_url: null }, 'no-releases'],
  [{ current: '0.3.8', latest: '0.3.8', has_update: false, release_url: 'https://x/r' }, 'latest'],
])('answer %j shows the %s box', (answer, box) => {
  expect(updateBox(answer)).toBe(box);
});

test.each([
  ['https://www.tessaline.app/', 'tessaline.app'],
  ['https://docs.example.org/x', 'docs.example.org'],
  ['not a url', 'not a url'],
])('the site button for %s reads %s', (url, label) => {
  expect(siteLabel(url)).toBe(label);
});
