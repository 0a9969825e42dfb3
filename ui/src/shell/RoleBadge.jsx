// The badge of a share role: owner amber with a crown, editor sky blue with a
// pencil, viewer grey with an eye.
import { Crown, Eye, Pencil } from 'lucide-react';
import { ROLE_NAMES, shownRole } from './share_roles.js';

const LOOK = {
  owner: { icon: Crown, className: 'border-amber-500/30 bg-amber-500/10 text-amber-300' },
  editor: { icon: Pencil, className: 'border-sky-500/30 bg-sky-500/10 text-sky-300' },
  user: { icon: Eye, className: 'border-line bg-raised text-muted' },
};

export function RoleBadge({ role }) {
  const r = shownRole(role);
  const { icon: Icon, className } = LOOK[r];
  return (
    <span data-testid="role-badge" className={`inline-flex shrink-0 items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium ${className}`}>
      <Icon size={12} aria-hidden="true" />
      {ROLE_NAMES[r]}
    </span>
  );
}
