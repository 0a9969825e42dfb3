// A terminal's mouse clipboard: a left press that began inside the terminal
// copies the selection on release; a right click pastes (bracketed when the
// program asked for it). The widget's own keyboard paste brackets the text
// but keeps ESC bytes in it; such a text goes through the widget again
// without them. Disabled terminals (live.current.disabled) take no paste.
import { useEffect } from 'react';
import { utf8Bytes } from '../shell/terminal_input.js';
import { pastePayload, selectionText, withoutEscapes } from './terminal_rules.js';

function selectedText(term) {
  const range = term.getSelectionPosition();
  if (!range) return '';
  const buffer = term.buffer.active;
  const rows = [];
  for (let y = range.start.y; y <= range.end.y; y++) {
    const line = buffer.getLine(y);
    rows.push({ text: line ? line.translateToString(false) : '', wrapped: Boolean(line?.isWrapped) });
  }
  return selectionText(rows, range.start.x, range.end.x);
}

export function useClipboardGestures({ hostRef, termRef, live, send, showNotice, noticeTimer }) {
  useEffect(() => {
    const host = hostRef.current;
    let pressed = false;
    const down = (e) => {
      if (e.button === 0) pressed = true;
    };
    const up = (e) => {
      if (e.button !== 0 || !pressed) return;
      pressed = false;
      const term = termRef.current;
      if (!term || !term.hasSelection()) return;
      const text = selectedText(term);
      if (!text) return;
      navigator.clipboard?.writeText(text).then(
        () => showNotice('Copied'),
        () => {},
      );
    };
    const blur = () => {
      pressed = false;
    };
    const context = async (e) => {
      e.preventDefault();
      if (live.current.disabled) return;
      let text;
      try {
        text = await navigator.clipboard.readText();
      } catch {
        showNotice('Clipboard read denied', 'err');
        return;
      }
      if (!text) return;
      send(utf8Bytes(pastePayload(text, Boolean(termRef.current?.modes.bracketedPasteMode))));
      showNotice('Pasted');
    };
    // The widget's own paste brackets the text but keeps ESC bytes in it;
    // such a text goes through the widget again without them.
    const keyboardPaste = (e) => {
      const term = termRef.current;
      const text = e.clipboardData?.getData('text/plain') ?? '';
      if (!term || !term.modes.bracketedPasteMode || !text.includes('\x1b')) return;
      e.preventDefault();
      e.stopPropagation();
      term.paste(withoutEscapes(text));
    };
    host.addEventListener('mousedown', down);
    host.addEventListener('contextmenu', context);
    host.addEventListener('paste', keyboardPaste, true);
    window.addEventListener('mouseup', up);
    window.addEventListener('blur', blur);
    return () => {
      host.removeEventListener('mousedown', down);
      host.removeEventListener('contextmenu', context);
      host.removeEventListener('paste', keyboardPaste, true);
      window.removeEventListener('mouseup', up);
      window.removeEventListener('blur', blur);
      clearTimeout(noticeTimer.current);
    };
  }, [send, showNotice, hostRef, termRef, live, noticeTimer]);

}
