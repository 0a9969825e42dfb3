// Geometry of the card grid. Every card has the same height, so the place of
// card i follows from the column count alone; the grid draws only the rows
// near the visible part, which keeps a profile of thousands of servers
// responsive, and a drag reads card centres from here rather than from the
// DOM.

export function cardBox(index, layout) {
  const { columns, width, cardHeight, gap } = layout;
  const colWidth = (width - gap * (columns - 1)) / columns;
  const row = Math.floor(index / columns);
  const col = index % columns;
  return {
    left: col * (colWidth + gap),
    top: row * (cardHeight + gap),
    width: colWidth,
    height: cardHeight,
  };
}

export function gridHeight(count, layout) {
  const rows = Math.ceil(count / layout.columns);
  return rows === 0 ? 0 : rows * layout.cardHeight + (rows - 1) * layout.gap;
}

// Cards [first, last) of the rows near a scroll window given in the grid's
// own coordinates, with a margin of whole rows above and below, whatever the
// number of cards: a search that changes the count keeps the same window, so
// the grid is drawn once for it rather than once with the old window and
// again with the new one.
export function windowRange(layout, viewTop, viewHeight, overscanRows = 3) {
  const pitch = layout.cardHeight + layout.gap;
  const firstRow = Math.max(0, Math.floor(viewTop / pitch) - overscanRows);
  const lastRow = Math.max(firstRow, Math.ceil((viewTop + viewHeight) / pitch) + overscanRows);
  return { first: firstRow * layout.columns, last: lastRow * layout.columns };
}

// The same window cut to the cards there are.
export function visibleRange(count, layout, viewTop, viewHeight, overscanRows = 3) {
  const { first, last } = windowRange(layout, viewTop, viewHeight, overscanRows);
  const from = Math.min(count, first);
  return { first: from, last: Math.max(from, Math.min(count, last)) };
}

// Centre and height of the cards [offset, offset + n) in page coordinates,
// the grid's top-left corner being at origin.
export function cardCentres(offset, n, layout, origin) {
  const centres = [];
  for (let i = 0; i < n; i++) {
    const b = cardBox(offset + i, layout);
    centres.push({ x: origin.x + b.left + b.width / 2, y: origin.y + b.top + b.height / 2, h: b.height });
  }
  return centres;
}
