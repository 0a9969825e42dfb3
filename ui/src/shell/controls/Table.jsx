// A dense table of host rows (listening ports, processes): a frame that
// scrolls sideways, faint headings and a line between rows. `columns` (one
// class a column, '' for the one that takes the rest) fixes the layout so a
// long cell cannot widen its column; `frameClassName` adds to the frame.
const CELL = 'px-1.5 py-1';

export function HeadCell({ className = 'font-medium', children }) {
  return <th className={`${CELL} ${className}`}>{children}</th>;
}

export function Table({ head, columns, frameClassName = '', children }) {
  return (
    <div className={frameClassName ? `overflow-x-auto ${frameClassName}` : 'overflow-x-auto'}>
      <table className={`w-full ${columns ? 'table-fixed ' : ''}text-left text-xs`}>
        {columns && (
          <colgroup>
            {columns.map((c, i) => (
              <col key={i} className={c || undefined} />
            ))}
          </colgroup>
        )}
        <thead className="text-faint">
          <tr>{head}</tr>
        </thead>
        <tbody className="divide-y divide-line">{children}</tbody>
      </table>
    </div>
  );
}
