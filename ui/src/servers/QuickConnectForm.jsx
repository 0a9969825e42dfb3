// Stand-in for the quick-connect form until its own module lands; same export.
import { Dialog } from '../shell/controls/Dialog.jsx';

export function QuickConnectForm({ isOpen, onClose }) {
  return <Dialog open={isOpen} onClose={onClose} title="Quick Connect" />;
}
