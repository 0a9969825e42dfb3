// The server form's "Jump via" list. The form stays mounted while a profile
// is open, so one choice per server would be tens of thousands of nodes that
// nobody sees while it is closed, built again with every server list: the
// choices exist only while the form is open, and are built again then only
// when the list or the edited server changes.
import { useMemo } from 'react';
import { Select } from '../shell/controls/index.js';
import { jumpHostChoices } from './server_record.js';

export function JumpViaSelect({ open, servers, editedId, value, onChange }) {
  const choices = useMemo(
    () =>
      open
        ? jumpHostChoices(servers, editedId).map((s) => (
            <option key={s.id} value={String(s.id)}>
              {`${s.name} (${s.host})`}
            </option>
          ))
        : null,
    [open, servers, editedId],
  );
  return (
    <Select label="Jump via" value={value} onChange={onChange}>
      <option value="">Direct — no jump host</option>
      {choices}
    </Select>
  );
}
