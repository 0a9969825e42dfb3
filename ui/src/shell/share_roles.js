// Share roles as the interface shows them, in the account dialog and the
// profile panel alike.
export const ROLE_NAMES = Object.freeze({ owner: 'Owner', editor: 'Editor', user: 'Viewer' });

export const ROLE_DESCRIPTIONS = Object.freeze({
  editor: 'Can use and change this profile.',
  user: "Can use it, but can't change anything.",
});

// Any role other than the three shows as a viewer.
export function shownRole(role) {
  return role === 'owner' || role === 'editor' ? role : 'user';
}
