import { DATA_TYPES, text, type Device, type Tag } from '../lib/devices';
import { uuid } from '../lib/uuid';
import { DISPLAY_FORMATS, isIntegerType } from '../lib/values';
import { useUi } from '../store';
import { LoadFromSimulator } from './SimulatorPanel';

export interface EditorState {
  editingId: string | null;
  name: string;
  address: string;
  dataType: string;
  /** Display format of integer types. */
  format?: string;
}

export const emptyEditor: EditorState = { editingId: null, name: '', address: '', dataType: 'DWord' };

interface Props {
  device: Device;
  editor: EditorState;
  setEditor: (fn: (e: EditorState) => EditorState) => void;
}

export function TagEditor({ device, editor, setEditor }: Props) {
  const setDeviceTags = useUi((s) => s.setDeviceTags);
  const tags: Tag[] = Array.isArray(device.tags) ? device.tags : [];
  const name = editor.name.trim();
  const address = editor.address.trim();
  const complete = name !== '' && address !== '';
  const clearInputs = (e: EditorState): EditorState => ({ ...e, editingId: null, name: '', address: '' });
  // Only integer types keep a display format other than decimal.
  const format = isIntegerType(editor.dataType) && editor.format && editor.format !== 'Decimal' ? editor.format : undefined;
  const fields = { name, address, data_type: editor.dataType, ...(format ? { format } : {}) };

  const add = () => {
    if (!complete) return;
    setDeviceTags(device.id, (list) => [...list, { id: uuid(), ...fields }]);
    setEditor(clearInputs);
  };
  const save = () => {
    if (!complete || editor.editingId === null) return;
    const id = editor.editingId;
    setDeviceTags(device.id, (list) =>
      list.map((t) => {
        if (t.id !== id) return t;
        const { format: _old, ...rest } = t;
        return { ...rest, ...fields };
      }),
    );
    setEditor(clearInputs);
  };
  const submit = () => (editor.editingId === null ? add() : save());

  return (
    <section className="tag-editor" aria-label="Tag editor">
      <h2>Tags ({tags.length})</h2>
      <LoadFromSimulator deviceId={device.id} />
      <input
        placeholder="Name"
        aria-label="Tag name"
        value={editor.name}
        onChange={(e) => setEditor((s) => ({ ...s, name: e.target.value }))}
        onKeyDown={(e) => e.key === 'Enter' && submit()}
      />
      <input
        className="mono"
        placeholder="Address (DB1.DBD0, IW100, MW50)"
        aria-label="Tag address"
        value={editor.address}
        onChange={(e) => setEditor((s) => ({ ...s, address: e.target.value }))}
        onKeyDown={(e) => e.key === 'Enter' && submit()}
      />
      <select
        aria-label="Tag data type"
        value={editor.dataType}
        onChange={(e) => setEditor((s) => ({ ...s, dataType: e.target.value }))}
      >
        {(DATA_TYPES as readonly string[]).includes(editor.dataType) ? null : <option>{editor.dataType}</option>}
        {DATA_TYPES.map((t) => (
          <option key={t}>{t}</option>
        ))}
      </select>
      {isIntegerType(editor.dataType) ? (
        <select
          aria-label="Tag display format"
          value={editor.format ?? 'Decimal'}
          onChange={(e) => setEditor((s) => ({ ...s, format: e.target.value }))}
        >
          {DISPLAY_FORMATS.map((f) => (
            <option key={f}>{f}</option>
          ))}
        </select>
      ) : null}
      {editor.editingId === null ? (
        <button type="button" className="btn primary full" disabled={!complete} onClick={add}>
          Add Tag
        </button>
      ) : (
        <div className="edit-buttons">
          <button type="button" className="btn primary" onClick={save}>
            Save
          </button>
          <button type="button" className="btn danger-outline" onClick={() => setEditor(clearInputs)}>
            Cancel
          </button>
        </div>
      )}
      <ul className="tag-list">
        {tags.map((t) => (
          <li key={t.id}>
            <div className="info">
              <div className="name">{text(t.name)}</div>
              <div className="sub">
                {text(t.address)} · {text(t.data_type)}
                {t.format && t.format !== 'Decimal' ? ` · ${text(t.format)}` : ''}
              </div>
            </div>
            <button
              type="button"
              title="Edit"
              aria-label={`Edit ${text(t.name)}`}
              onClick={() =>
                setEditor((s) => ({
                  ...s,
                  editingId: t.id,
                  name: text(t.name),
                  address: text(t.address),
                  dataType: text(t.data_type),
                  format: text(t.format ?? 'Decimal'),
                }))
              }
            >
              ✎
            </button>
            <button
              type="button"
              className="delete"
              title="Delete"
              aria-label={`Delete ${text(t.name)}`}
              onClick={() => setDeviceTags(device.id, (list) => list.filter((x) => x.id !== t.id))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
