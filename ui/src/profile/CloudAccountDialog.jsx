// The cloud account dialog's place on the profile screen. Cloud sign-in and
// sync are not part of this build: the dialog says so and calls nothing.
import { Cloud } from 'lucide-react';
import { Dialog } from '../shell/controls/Dialog.jsx';
import { Button } from '../shell/controls/Button.jsx';
import { EmptyState } from '../shell/controls/States.jsx';

export function CloudAccountDialog({ open, onClose }) {
  return (
    <Dialog open={open} onClose={onClose} title="Cloud sync" icon={Cloud} width={380} testId="cloud-dialog" footer={<Button onClick={onClose}>Close</Button>}>
      <EmptyState icon={Cloud} title="Not available yet">
        Signing in, syncing and sharing profiles through the cloud come in a later version. Profiles on this device work fully without it.
      </EmptyState>
    </Dialog>
  );
}
