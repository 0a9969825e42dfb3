// The drawn window of the servers grid: the columns for the window's width,
// the grid's width, and the range of card places near the visible part of
// the scroller (only the cards there are drawn; the range does not depend on
// how many cards there are, so a search redraws the grid once). `observeKey` names what remounts the grid
// (the observer is set up again then); `topKey`, what takes the scroller back
// to the top.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { gridColumns } from './server_levels.js';
import { windowRange } from './grid_layout.js';

const CARD_HEIGHT = 68;
const CARD_GAP = 12;
const OVERSCAN_ROWS = 2;

function windowWidth() {
  return typeof window === 'undefined' ? 1280 : window.innerWidth;
}

export function useCardWindow({ itemCount, observeKey, topKey }) {
  const scrollerRef = useRef(null);
  const gridRef = useRef(null);
  const [columns, setColumns] = useState(() => gridColumns(windowWidth()));
  const [gridWidth, setGridWidth] = useState(800);
  const [range, setRange] = useState({ first: 0, last: 60 });
  const rangeRef = useRef(range);
  const layout = useMemo(() => ({ columns, width: gridWidth, cardHeight: CARD_HEIGHT, gap: CARD_GAP }), [columns, gridWidth]);

  const updateRange = useCallback(() => {
    const scroller = scrollerRef.current;
    const grid = gridRef.current;
    if (!scroller || !grid) return;
    const top = scroller.scrollTop - grid.offsetTop;
    const next = windowRange(layout, top, scroller.clientHeight, OVERSCAN_ROWS);
    const prev = rangeRef.current;
    if (prev.first === next.first && prev.last === next.last) return;
    rangeRef.current = next;
    setRange(next);
  }, [layout]);
  const updateRangeRef = useRef(updateRange);
  updateRangeRef.current = updateRange;

  // One observer for the life of the grid; it reads the current range
  // function, so a keystroke does not re-create it.
  useLayoutEffect(() => {
    const onResize = () => setColumns(gridColumns(windowWidth()));
    window.addEventListener('resize', onResize);
    const observer = new ResizeObserver(() => {
      if (gridRef.current) setGridWidth(gridRef.current.clientWidth || 800);
      updateRangeRef.current();
    });
    if (gridRef.current) observer.observe(gridRef.current);
    if (scrollerRef.current) observer.observe(scrollerRef.current);
    return () => {
      window.removeEventListener('resize', onResize);
      observer.disconnect();
    };
  }, observeKey); // eslint-disable-line react-hooks/exhaustive-deps

  // A shorter list may have pulled the scroller back up.
  useLayoutEffect(updateRange, [updateRange, itemCount]);

  // Back to the top when the level changes.
  useLayoutEffect(() => {
    if (scrollerRef.current) scrollerRef.current.scrollTop = 0;
  }, topKey); // eslint-disable-line react-hooks/exhaustive-deps

  return { scrollerRef, gridRef, layout, range, updateRange };
}
