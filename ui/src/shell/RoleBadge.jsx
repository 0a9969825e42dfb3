// The badge of a share role: owner amber with a crown, editor sky blue with a
// pencil, viewer grey with an eye.
import { Crown, Eye, Pencil } from 'lucide-react';
import { Badge } from './controls/Badge.jsx';
import { ROLE_NAMES, shownRole } from './share_roles.js';

const LOOK = {
  owner: { icon: Crown, tone: 'amber' },
  editor: { icon: Pencil, tone: 'sky' },
  user: { icon: Eye, tone: 'none' },
};

export function RoleBadge({ role }) {
  const r = shownRole(role);
  const { icon: Icon, tone } = LOOK[r];
  return (
    <Badge look="role" tone={tone} data-testid="role-badge">
      <Icon size={12} aria-hidden="true" />
      {ROLE_NAMES[r]}
    </Badge>
  );
}
