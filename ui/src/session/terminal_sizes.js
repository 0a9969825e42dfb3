// Who sizes a remote terminal. Its own view (the session's terminal tab)
// does; a second, attached view of it (a wall tile) sizes it to itself while
// shown and gives it back when it goes. A full-screen program draws its whole
// screen only when the size changes: a terminal left at a tile's size would
// run at the wrong size in its own tab, and the next tile of it, being that
// same size, would never get more than the program's small updates.
export function createSizeOwners() {
  const owners = new Map();
  return {
    // `resend` asks for the own view's current size again; answers the
    // release, which leaves a later owner of the same terminal in place.
    own(terminalId, resend) {
      owners.set(terminalId, resend);
      return () => {
        if (owners.get(terminalId) === resend) owners.delete(terminalId);
      };
    },
    // An attached view of the terminal is gone.
    giveBack(terminalId) {
      owners.get(terminalId)?.();
    },
  };
}

export const terminalSizes = createSizeOwners();
