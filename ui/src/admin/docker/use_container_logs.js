// A container's log in the details dialog: snapshots, and one live stream at
// most, whose pieces are gathered and drawn once per display frame.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../../shell/transport.js';
import { appendLog } from '../docker_rows.js';
import { failureText } from '../process_parse.js';

export function useContainerLogs(sessionId, name) {
  const [text, setText] = useState('');
  const [tail, setTail] = useState(100);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState(null);
  const [live, setLive] = useState(false);
  const stream = useRef({ id: null, cleanup: null, pending: '', frame: 0 });
  const textRef = useRef('');
  textRef.current = text;

  const snapshot = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const answer = await invoke('ssh_docker_logs', { sessionId, container: name, tail });
      setText(answer?.data ?? '');
    } catch (e) {
      setError(failureText(e, 'logs failed'));
    }
    setLoading(false);
  }, [sessionId, name, tail]);

  const goLive = useCallback(async () => {
    const s = stream.current;
    if (s.id) return;
    const id = `${sessionId}-${name}-${Date.now()}`;
    s.id = id;
    setLive(true);
    const releases = [];
    try {
      if (textRef.current === '') await snapshot();
      // Streamed lines start on a line of their own after the snapshot.
      setText((t) => (t && !t.endsWith('\n') ? `${t}\n` : t));
      const flush = () => {
        s.frame = 0;
        const piece = s.pending;
        s.pending = '';
        if (piece) setText((t) => appendLog(t, piece));
      };
      releases.push(
        await listen(`docker-logs-${id}`, (payload) => {
          s.pending += typeof payload === 'string' ? payload : String(payload ?? '');
          if (!s.frame) s.frame = requestAnimationFrame(flush);
        }),
      );
      releases.push(
        await listen(`docker-logs-closed-${id}`, () => {
          if (stream.current.id === id) stream.current.id = null;
          setLive(false);
        }),
      );
      await invoke('ssh_docker_logs_start', { sessionId, streamId: id, container: name, tail: 0 });
      s.cleanup?.();
      s.cleanup = () => {
        for (const r of releases) r();
        if (s.frame) cancelAnimationFrame(s.frame);
        s.frame = 0;
        s.pending = '';
      };
    } catch (e) {
      setError(failureText(e, 'live start failed'));
      for (const r of releases) r();
      s.id = null;
      setLive(false);
    }
  }, [sessionId, name, snapshot]);

  const stopLive = useCallback(async () => {
    const s = stream.current;
    if (s.id) {
      const id = s.id;
      s.id = null;
      try {
        await invoke('ssh_docker_logs_stop', { streamId: id });
      } catch {
        // The stream may have ended on its own meanwhile.
      }
    }
    try {
      s.cleanup?.();
    } catch {
      // Nothing more to release.
    }
    s.cleanup = null;
    setLive(false);
  }, []);

  // Closing the dialog ends the stream on the host.
  useEffect(
    () => () => {
      const s = stream.current;
      if (s.id) invoke('ssh_docker_logs_stop', { streamId: s.id }).catch(() => {});
      s.id = null;
      s.cleanup?.();
    },
    [],
  );

  return { text, tail, setTail, loading, error, setError, live, snapshot, goLive, stopLive };
}
