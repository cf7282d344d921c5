import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';
import { usePrompts } from '../stores/prompts';

// The notice whose Undo takes back the latest change. Undo takes back the latest change only, so
// an older notice's button would take back another change than the one it names: it loses it.
let offered: number | null = null;

function withdrawOffer() {
  if (offered !== null) usePrompts.getState().dropAction(offered);
  offered = null;
}

/** Takes back the latest tag change, says so in the log and a notice; false with nothing to undo. */
export function undoTagChange(): boolean {
  const what = useDevices.getState().undoTags();
  if (what === null) return false;
  withdrawOffer();
  useLog.getState().addLog('info', `Undone: ${what}`);
  usePrompts.getState().toast(`Undone: ${what}`);
  return true;
}

/** A notice of a tag change with its Undo button. */
export function offerUndo(what: string): void {
  withdrawOffer();
  const step = useDevices.getState().tagUndo.at(-1);
  offered = usePrompts.getState().toast(what, {
    text: 'Undo',
    run: () => {
      if (useDevices.getState().tagUndo.at(-1) === step) undoTagChange();
    },
  });
}
