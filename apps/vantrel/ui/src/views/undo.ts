import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';
import { usePrompts } from '../stores/prompts';

/** Takes back the latest tag change, says so in the log and a notice; false with nothing to undo. */
export function undoTagChange(): boolean {
  const what = useDevices.getState().undoTags();
  if (what === null) return false;
  useLog.getState().addLog('info', `Undone: ${what}`);
  usePrompts.getState().toast(`Undone: ${what}`);
  return true;
}

/** A notice of a tag change with its Undo button. */
export function offerUndo(what: string): void {
  usePrompts.getState().toast(what, { text: 'Undo', run: () => void undoTagChange() });
}
