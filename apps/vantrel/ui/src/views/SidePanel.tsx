import { useEffect, useRef, useState } from 'react';
import { useDevices } from '../stores/devices';
import { SimulatorPanel } from './SimulatorPanel';
import { TagEditor, emptyEditor, type EditorState } from './TagEditor';

/** Which parts show: both beside the workspace, one as a page of the narrow layout, or none (still running). */
export type SideShow = 'both' | 'sim' | 'tags' | 'none';

export function SidePanel({ show = 'both' }: { show?: SideShow }) {
  // The editor's inputs belong to the panel, so they stay when the active device changes.
  const [editor, setEditor] = useState<EditorState>(emptyEditor);
  const device = useDevices((s) => s.devices.find((d) => d.id === s.activeDeviceId) ?? s.devices[0]);
  const aside = useRef<HTMLElement>(null);
  useEffect(() => {
    aside.current?.scrollTo?.(0, 0);
  }, [show]);
  return (
    <aside ref={aside} className="side-panel" hidden={show === 'none'}>
      {/* The simulator's generator lives in its panel, so the panel stays mounted while hidden. */}
      <div hidden={show === 'tags'}>
        <SimulatorPanel />
      </div>
      {(show === 'both' || show === 'tags') && (
        <div className="tag-editor-wrap">
          {device && <TagEditor device={device} editor={editor} setEditor={setEditor} />}
        </div>
      )}
    </aside>
  );
}
