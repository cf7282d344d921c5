import type { AvailableUpdate } from '../platform';

/**
 * Downloads and installs an update, reporting its progress as the banner's
 * texts, then restarts. A failure is not reported: the last text stays.
 */
export async function installUpdate(
  update: AvailableUpdate,
  show: (text: string) => void,
  restart: () => Promise<void>,
): Promise<void> {
  show('Downloading...');
  let downloaded = 0;
  let total = 0;
  try {
    await update.downloadAndInstall((e) => {
      if (e.event === 'Started') {
        total = typeof e.length === 'number' && e.length > 0 ? e.length : 0;
      } else if (e.event === 'Progress') {
        downloaded += typeof e.length === 'number' ? e.length : 0;
        if (total > 0) show(`Downloading... ${Math.round((downloaded / total) * 100)}%`);
      } else if (e.event === 'Finished') {
        show('Installing...');
      }
    });
    show('Restarting...');
    await restart();
  } catch {
    // the banner keeps its last text and its disabled button
  }
}
