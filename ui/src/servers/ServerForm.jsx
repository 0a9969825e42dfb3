// Stand-in for the server form until its own module lands; same export.
import { Drawer } from '../shell/controls/Drawer.jsx';

export function ServerForm({ isOpen, onClose }) {
  return <Drawer open={isOpen} onClose={onClose} title="Server details" width={450} />;
}
