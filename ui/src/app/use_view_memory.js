// What the views leave behind when another view is shown, kept by the shell
// so it survives the switch: the servers view's folder, the library's search
// and tab, the Wall's columns and its picker. A lock forgets all but the tab
// and the columns.
import { useCallback, useState } from 'react';
import { WALL_DEFAULT_COLUMNS } from './wall_rules.js';

export function useViewMemory() {
  const [activeFolderId, setActiveFolderId] = useState(null);
  const [librarySearch, setLibrarySearch] = useState('');
  const [libraryTab, setLibraryTab] = useState('commands');
  const [wallColumns, setWallColumns] = useState(WALL_DEFAULT_COLUMNS);
  const [wallPicker, setWallPicker] = useState(false);

  const reset = useCallback(() => {
    setActiveFolderId(null);
    setLibrarySearch('');
    setWallPicker(false);
  }, []);

  return {
    folder: { activeFolderId, setActiveFolderId },
    library: { search: librarySearch, setSearch: setLibrarySearch, tab: libraryTab, setTab: setLibraryTab },
    wall: {
      columns: wallColumns,
      setColumns: setWallColumns,
      pickerOpen: wallPicker,
      togglePicker: () => setWallPicker((o) => !o),
      closePicker: () => setWallPicker(false),
    },
    reset,
  };
}
