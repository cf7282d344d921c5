import { useEffect, useState } from 'react';
import { installUpdate } from '../lib/update';
import { platform, type AvailableUpdate } from '../platform';
import './update.css';

// The update offer strip above the title bar. It checks once for the page's
// life; "Later" hides it until the next start.
export function UpdateBanner() {
  const [update, setUpdate] = useState<AvailableUpdate | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let live = true;
    platform
      .checkUpdate()
      .then((u) => {
        if (live && u && typeof u.version === 'string') setUpdate(u);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  if (!update || dismissed) return null;

  const install = () => {
    if (progress !== null) return;
    void installUpdate(update, setProgress, () => platform.restart());
  };

  return (
    <div className="update-banner" role="status" aria-live="polite">
      <span className="text">Update available: v{update.version}</span>
      <button
        type="button"
        className="update"
        disabled={progress !== null}
        style={progress !== null ? { opacity: 0.6 } : undefined}
        onClick={install}
      >
        {progress ?? 'Update'}
      </button>
      <button type="button" className="later" onClick={() => setDismissed(true)}>
        Later
      </button>
    </div>
  );
}
