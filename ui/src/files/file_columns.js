// The columns of a file pane's table for the width it has. The name keeps
// room for about twenty characters; size, changed and rights shrink first
// (their text is cut), and a column leaves only when not even its narrowest
// form fits: rights first, then changed, then size. The check box and the
// remote pane's options button always stay.
export const NAME_MIN_PX = 180;
const BUTTON_COL_PX = 28;
const COLUMN_GAP_PX = 8;
const ROW_PADDING_PX = 16;

// Narrowest and widest width of each optional column, in the order they
// leave when the pane is too narrow for all of them.
const OPTIONAL_COLUMNS = [
  { id: 'permissions', min: 64, max: 84, remoteOnly: true },
  { id: 'modified', min: 72, max: 116 },
  { id: 'size', min: 44, max: 64 },
];

const SHOWN_ORDER = ['size', 'modified', 'permissions'];

// width: the pane's inner width in pixels (null while not measured yet,
// which keeps every column). Answers the shown optional column ids in table
// order and the CSS grid template of a row.
export function fileColumns(width, remote) {
  const fixed = remote ? [BUTTON_COL_PX, BUTTON_COL_PX] : [BUTTON_COL_PX];
  let kept = OPTIONAL_COLUMNS.filter((c) => remote || !c.remoteOnly);
  const need = (cols) => {
    const count = fixed.length + 1 + cols.length;
    return ROW_PADDING_PX + fixed.reduce((a, b) => a + b, 0) + NAME_MIN_PX + cols.reduce((a, c) => a + c.min, 0) + (count - 1) * COLUMN_GAP_PX;
  };
  if (width !== null && width !== undefined) {
    while (kept.length > 0 && need(kept) > width) kept = kept.slice(1);
  }
  const byId = new Map(kept.map((c) => [c.id, c]));
  const shown = SHOWN_ORDER.filter((id) => byId.has(id));
  // The name never asks for more than the pane has beside the fixed cells.
  const room = width === null || width === undefined ? NAME_MIN_PX : width - need([]) + NAME_MIN_PX;
  const nameMin = Math.max(0, Math.min(NAME_MIN_PX, room));
  const tracks = [
    `${BUTTON_COL_PX}px`,
    `minmax(${nameMin}px,1fr)`,
    ...shown.map((id) => `minmax(${byId.get(id).min}px,${byId.get(id).max}px)`),
    ...(remote ? [`${BUTTON_COL_PX}px`] : []),
  ];
  return { shown, template: tracks.join(' ') };
}
