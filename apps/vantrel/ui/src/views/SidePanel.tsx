import { useState } from 'react';
import { useUi } from '../store';
import { SimulatorPanel } from './SimulatorPanel';
import { TagEditor, emptyEditor, type EditorState } from './TagEditor';

export function SidePanel() {
  // The editor's inputs belong to the panel, so they stay when the active device changes.
  const [editor, setEditor] = useState<EditorState>(emptyEditor);
  const device = useUi((s) => s.devices.find((d) => d.id === s.activeDeviceId) ?? s.devices[0]);
  return (
    <aside className="side-panel">
      <SimulatorPanel />
      <div className="tag-editor-wrap">
        {device && <TagEditor device={device} editor={editor} setEditor={setEditor} />}
      </div>
    </aside>
  );
}
