import { useEffect, useRef, useState, type ReactNode } from 'react';

interface Props {
  onClose: () => void;
  children: ReactNode;
}

/**
 * The backdrop of every dialog: a click on it or Escape cancels. Escape is
 * heard on the document, so it works wherever the focus is inside the page.
 * Closing gives the focus back to where it was before.
 */
export function Overlay({ onClose, children }: Props) {
  const close = useRef(onClose);
  close.current = onClose;
  // The focus goes back to where it was (the row that opened a write dialog) when the dialog closes.
  // Taken while rendering: by the time effects run, the dialog has moved the focus to its own first control.
  const [from] = useState(() => document.activeElement as HTMLElement | null);
  useEffect(() => {
    return () => {
      if (from?.isConnected && from !== document.body) from.focus?.();
    };
  }, [from]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      {children}
    </div>
  );
}
