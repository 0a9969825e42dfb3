// Stand-in for the session view until its own module lands; same export and
// props, so the shell mounts one per open tab unchanged.
import { useEffect } from 'react';
import { LoadingState } from '../shell/controls/States.jsx';

export function SessionView({ session, onStatusChange }) {
  useEffect(() => {
    onStatusChange?.(session.id, 'connecting');
  }, [session.id, onStatusChange]);
  return <LoadingState label={`Connecting to ${session.serverName}…`} className="h-full" />;
}
