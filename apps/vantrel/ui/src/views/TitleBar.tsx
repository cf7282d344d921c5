import { FileDown, FileUp, Info, PanelRight } from 'lucide-react';
import { useRef, useState } from 'react';
import { backend, errorText } from '../lib/backend';
import { firstBadTag } from '../lib/tagCheck';
import { uuid } from '../lib/uuid';
import { readWorkspace, workspaceJson } from '../lib/workspaceFile';
import { platform, saveFile } from '../platform';
import { useDevices } from '../stores/devices';
import { useLayout } from '../stores/layout';
import { useLog } from '../stores/log';
import { FilePicker } from './FilePicker';

/** The whole workspace to a file and back; an import replaces every tab after a question. */
function useWorkspaceFile() {
  // A failure is shown under the title bar, where the import or export was asked for, as well as logged.
  const [problem, setProblem] = useState('');
  const exportAll = async () => {
    const { devices } = useDevices.getState();
    const { addLog } = useLog.getState();
    const name = `vantrel-workspace-${new Date().toISOString().slice(0, 10)}.json`;
    try {
      addLog('info', `Workspace exported: ${await saveFile(name, workspaceJson(devices), 'application/json')}`);
    } catch (e) {
      setProblem(`Workspace export failed: ${errorText(e)}`);
      addLog('error', `Workspace export failed: ${errorText(e)}`);
    }
  };
  const importFile = async (file: File) => {
    const { devices, setDevices, setActiveDevice } = useDevices.getState();
    const { addLog } = useLog.getState();
    let read: ReturnType<typeof readWorkspace>;
    try {
      read = readWorkspace(await file.text(), uuid);
    } catch (e) {
      read = errorText(e);
    }
    setProblem('');
    if (typeof read === 'string') {
      setProblem(`${file.name} was not imported: ${read}`);
      return addLog('error', `${file.name}: ${read}`);
    }
    // The same parser as the tag editor: a workspace with an impossible address loads nothing.
    const problem = await firstBadTag(read, backend);
    if (problem) {
      setProblem(`${file.name} was not imported: ${problem}`);
      return addLog('error', `${file.name}: ${problem}`);
    }
    const n = (k: number) => `${k} ${k === 1 ? 'tab' : 'tabs'}`;
    let yes = false;
    try {
      yes = await platform.confirm(`Replace the ${n(devices.length)} open now with the ${n(read.length)} of ${file.name}?`);
    } catch {
      yes = false;
    }
    if (!yes) return;
    setDevices(read);
    setActiveDevice(read[0].id);
    addLog('info', `Workspace imported from ${file.name}: ${n(read.length)}`);
  };
  return { exportAll, importFile, problem, clearProblem: () => setProblem('') };
}

export function TitleBar({ onInfo }: { onInfo: () => void }) {
  const picker = useRef<HTMLInputElement>(null);
  const { exportAll, importFile, problem, clearProblem } = useWorkspaceFile();
  const folded = useLayout((s) => s.sideFolded && !s.isMobile);
  const sideOpen = useLayout((s) => s.sideOpen);
  return (
    <>
    <header className="title-bar" data-drag-region>
      <h1>Vantrel</h1>
      <div className="title-actions">
        <button
          type="button"
          className="icon-button"
          aria-label="Export workspace"
          title="Export all tabs to a file"
          onClick={() => void exportAll()}
        >
          <FileDown size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Import workspace"
          title="Open tabs from a workspace file"
          onClick={() => picker.current?.click()}
        >
          <FileUp size={15} />
        </button>
        <FilePicker
          inputRef={picker}
          accept=".json,application/json"
          label="Workspace file to import"
          onFile={(file) => void importFile(file)}
        />
        {folded && (
          <button
            type="button"
            className={sideOpen ? 'icon-button active' : 'icon-button'}
            aria-label="Tags and simulator"
            aria-expanded={sideOpen}
            title={sideOpen ? 'Hide the tag editor and simulator' : 'Show the tag editor and simulator'}
            onClick={() => useLayout.getState().setSideOpen(!sideOpen)}
          >
            <PanelRight size={15} />
          </button>
        )}
        <button type="button" className="icon-button" aria-label="Info" title="Info" onClick={onInfo}>
          <Info size={15} />
        </button>
      </div>
    </header>
    {problem && (
      <div className="title-problem" role="alert">
        <span>{problem}</span>
        <button type="button" className="dismiss" aria-label="Dismiss" onClick={clearProblem}>
          ×
        </button>
      </div>
    )}
    </>
  );
}
