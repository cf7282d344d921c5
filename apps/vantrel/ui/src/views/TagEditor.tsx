import { useRef, useState } from 'react';
import { alarmFromInputs, alarmInputsOf, alarmSummary, emptyAlarmInputs, type AlarmInputs } from '../lib/alarms';
import { backend, errorText } from '../lib/backend';
import { DATA_TYPES, text, type Device, type Tag } from '../lib/devices';
import { decimalsOf, MAX_DECIMALS } from '../lib/format';
import { checkTags, type NewTag } from '../lib/tagCheck';
import { uuid } from '../lib/uuid';
import { DISPLAY_FORMATS, isIntegerType } from '../lib/values';
import { useDevices } from '../stores/devices';
import { LoadFromSimulator } from './SimulatorPanel';
import './alarms.css';
import { TagFiles } from './TagFiles';
import { offerUndo } from './undo';

export interface EditorState {
  editingId: string | null;
  name: string;
  address: string;
  dataType: string;
  unit: string;
  comment: string;
  /** Display format of integer types; Decimal when absent. */
  displayFormat?: string;
  /** Decimals a Real or LReal shows; three when empty. */
  decimals?: string;
  /** The limit alarm's fields as typed; none when absent. */
  alarm?: AlarmInputs;
}

// Numbers with a fraction: their tags choose how many decimals show.
const FLOAT_TYPES = new Set(['Real', 'LReal']);

export const emptyEditor: EditorState = {
  editingId: null,
  name: '',
  address: '',
  dataType: 'DWord',
  unit: '',
  comment: '',
};

interface Props {
  device: Device;
  editor: EditorState;
  setEditor: (fn: (e: EditorState) => EditorState) => void;
}

function tagOf(e: EditorState): NewTag {
  const t: NewTag = { name: e.name.trim(), address: e.address.trim(), data_type: e.dataType };
  if (e.unit.trim()) t.unit = e.unit.trim();
  if (e.comment.trim()) t.comment = e.comment.trim();
  // Only integer types keep a display format other than decimal.
  if (isIntegerType(e.dataType) && e.displayFormat && e.displayFormat !== 'Decimal') t.display_format = e.displayFormat;
  const decimals = decimalsOf(e.decimals?.trim() ? Number(e.decimals) : undefined);
  if (FLOAT_TYPES.has(e.dataType) && decimals !== undefined) t.decimals = decimals;
  return t;
}

export function TagEditor({ device, editor, setEditor }: Props) {
  const setDeviceTags = useDevices((s) => s.setDeviceTags);
  const tags: Tag[] = Array.isArray(device.tags) ? device.tags : [];
  const [problem, setProblem] = useState('');
  const [checking, setChecking] = useState(false);
  const nameInput = useRef<HTMLInputElement>(null);
  const complete = editor.name.trim() !== '' && editor.address.trim() !== '';
  const clearInputs = (e: EditorState): EditorState => ({
    ...e,
    editingId: null,
    name: '',
    address: '',
    unit: '',
    comment: '',
    decimals: '',
    alarm: emptyAlarmInputs,
  });
  const alarmInputs = editor.alarm ?? emptyAlarmInputs;

  // A tag joins the list only once the backend's parser took its address and its name is free.
  const submit = async () => {
    if (!complete || checking) return;
    const tag = tagOf(editor);
    const id = editor.editingId;
    const alarm = alarmFromInputs(alarmInputs, tags, tag.name, id);
    if (typeof alarm === 'string') {
      setProblem(alarm);
      return;
    }
    if (alarm) tag.alarm = alarm;
    setChecking(true);
    let message = '';
    try {
      const r = await checkTags([tag], tags, backend, id);
      message = r.refused[0]?.message ?? '';
    } catch (e) {
      message = `The tag could not be checked: ${errorText(e)}`;
    }
    setChecking(false);
    setProblem(message);
    if (message) return;
    const what = id === null ? `Added ${tag.name}` : `Changed ${tag.name}`;
    if (id === null) {
      setDeviceTags(device.id, (list) => [...list, { id: uuid(), ...tag }], what);
    } else {
      // Fields left empty are dropped, not kept from before.
      setDeviceTags(device.id, (list) => list.map((t) => (t.id === id ? { id, ...tag } : t)), what);
    }
    offerUndo(what);
    setEditor(clearInputs);
  };
  const input = (field: 'name' | 'address' | 'unit' | 'comment') => ({
    value: editor[field],
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => {
      const value = e.target.value;
      setProblem('');
      setEditor((s) => ({ ...s, [field]: value }));
    },
    onKeyDown: (e: React.KeyboardEvent) => e.key === 'Enter' && void submit(),
  });

  const alarmField = (field: keyof AlarmInputs, label: string, placeholder: string) => (
    <input
      aria-label={label}
      placeholder={placeholder}
      list={field === 'high' || field === 'low' ? `alarm-limit-tags-${device.id}` : undefined}
      title={
        field === 'high' || field === 'low'
          ? 'A number, or the name of another tag of this tab whose value is the limit'
          : field === 'delay'
            ? 'Seconds the value must stay past the limit before the alarm is raised'
            : 'How far back inside the limit the value must come to clear the alarm'
      }
      value={alarmInputs[field]}
      onChange={(e) => {
        const value = e.target.value;
        setProblem('');
        setEditor((s) => ({ ...s, alarm: { ...(s.alarm ?? emptyAlarmInputs), [field]: value } }));
      }}
      onKeyDown={(e) => e.key === 'Enter' && void submit()}
    />
  );

  return (
    <section className="tag-editor" aria-label="Tag editor">
      <h2>Tags ({tags.length})</h2>
      <LoadFromSimulator device={device} />
      <input placeholder="Name" aria-label="Tag name" ref={nameInput} {...input('name')} />
      <input
        className="mono"
        placeholder="Address (DB1.DBD0, IW100, MW50)"
        aria-label="Tag address"
        aria-invalid={problem !== '' || undefined}
        {...input('address')}
      />
      <select
        aria-label="Tag data type"
        value={editor.dataType}
        onChange={(e) => {
          setProblem('');
          setEditor((s) => ({ ...s, dataType: e.target.value }));
        }}
      >
        {(DATA_TYPES as readonly string[]).includes(editor.dataType) ? null : <option>{editor.dataType}</option>}
        {DATA_TYPES.map((t) => (
          <option key={t}>{t}</option>
        ))}
      </select>
      {isIntegerType(editor.dataType) ? (
        <select
          aria-label="Tag display format"
          value={editor.displayFormat ?? 'Decimal'}
          onChange={(e) => setEditor((s) => ({ ...s, displayFormat: e.target.value }))}
        >
          {DISPLAY_FORMATS.map((f) => (
            <option key={f}>{f}</option>
          ))}
        </select>
      ) : null}
      {FLOAT_TYPES.has(editor.dataType) ? (
        <input
          aria-label="Tag decimals"
          placeholder={`Decimals (3; up to ${MAX_DECIMALS})`}
          inputMode="numeric"
          value={editor.decimals ?? ''}
          onChange={(e) => {
            const value = e.target.value;
            setEditor((s) => ({ ...s, decimals: value }));
          }}
          onKeyDown={(e) => e.key === 'Enter' && void submit()}
        />
      ) : null}
      <div className="editor-pair">
        <input placeholder="Unit" aria-label="Tag unit" {...input('unit')} />
        <input placeholder="Comment" aria-label="Tag comment" {...input('comment')} />
      </div>
      <fieldset className="alarm-fields">
        <legend>Limit alarm</legend>
        <div className="editor-pair">
          {alarmField('high', 'High limit', 'High limit')}
          {alarmField('low', 'Low limit', 'Low limit')}
        </div>
        <div className="editor-pair">
          {alarmField('hysteresis', 'Alarm hysteresis', 'Hysteresis')}
          {alarmField('delay', 'Alarm delay', 'Delay (s)')}
        </div>
      </fieldset>
      {problem && (
        <div className="editor-problem" role="alert">
          {problem}
        </div>
      )}
      {editor.editingId === null ? (
        <button type="button" className="btn primary full" disabled={!complete || checking} onClick={() => void submit()}>
          {checking ? 'Checking…' : 'Add Tag'}
        </button>
      ) : (
        <div className="edit-buttons">
          <button type="button" className="btn primary" disabled={!complete || checking} onClick={() => void submit()}>
            Save
          </button>
          <button
            type="button"
            className="btn danger-outline"
            onClick={() => {
              setProblem('');
              setEditor(clearInputs);
            }}
          >
            Cancel
          </button>
        </div>
      )}
      <datalist id={`alarm-limit-tags-${device.id}`}>
        {tags
          .filter((t) => t.id !== editor.editingId)
          .map((t) => (
            <option key={t.id} value={text(t.name)} />
          ))}
      </datalist>
      <TagFiles device={device} />
      <ul className="tag-list">
        {tags.map((t) => (
          <li key={t.id}>
            <div className="info">
              <div className="name">{text(t.name)}</div>
              <div className="sub">
                {text(t.address)} · {text(t.data_type)}
                {t.display_format ? ` · ${text(t.display_format)}` : ''}
                {t.unit ? ` · ${text(t.unit)}` : ''}
                {t.alarm ? ` · alarm ${alarmSummary(t.alarm)}` : ''}
              </div>
            </div>
            <button
              type="button"
              title="Edit"
              aria-label={`Edit ${text(t.name)}`}
              onClick={() => {
                setProblem('');
                setEditor((s) => ({
                  ...s,
                  editingId: t.id,
                  name: text(t.name),
                  address: text(t.address),
                  dataType: text(t.data_type),
                  unit: text(t.unit),
                  comment: text(t.comment),
                  displayFormat: text(t.display_format ?? 'Decimal'),
                  decimals: decimalsOf(t.decimals) === undefined ? '' : String(t.decimals),
                  alarm: alarmInputsOf(t.alarm),
                }));
                // The form may sit above a long list, out of sight: bring it into view.
                nameInput.current?.scrollIntoView?.({ block: 'nearest' });
                nameInput.current?.focus();
              }}
            >
              ✎
            </button>
            <button
              type="button"
              className="delete"
              title="Delete"
              aria-label={`Delete ${text(t.name)}`}
              onClick={() => {
                const what = `Deleted ${text(t.name)}`;
                setDeviceTags(device.id, (list) => list.filter((x) => x.id !== t.id), what);
                offerUndo(what);
              }}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
