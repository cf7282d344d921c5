import { useState } from 'react';
import { headerWrite, STRING_LIMITS, type HeaderWrite } from '../lib/stringHeader';
import { ALL_TYPES, checkValue } from '../lib/values';
import { Overlay } from './Overlay';

/** The write the dialog opens on: a tag's address, type and current value as shown. */
export interface PendingWrite {
  address: string;
  dataType: string;
  value: string;
}

const TYPES: string[] = ALL_TYPES.filter((t) => t !== 'Bool');

interface Props {
  pending: PendingWrite;
  /** The backend's refusal or failure text of the last attempt, shown in place. */
  error?: string | null;
  /** With `header`, the string's maximum length is written before the value. */
  onWrite: (dataType: string, value: unknown, header?: HeaderWrite) => void;
  onClose: () => void;
}

export function ValueWriteDialog({ pending, error, onWrite, onClose }: Props) {
  const [dataType, setDataType] = useState(pending.dataType);
  const [value, setValue] = useState(pending.value);
  const [refusal, setRefusal] = useState<string | null>(null);
  // Empty: the maximum length the PLC's memory holds stays as it is.
  const [maxLength, setMaxLength] = useState('');
  const isString = STRING_LIMITS[dataType] !== undefined;
  const types = TYPES.includes(pending.dataType) ? TYPES : [pending.dataType, ...TYPES];
  // Checked here with the backend's rules: a value the type cannot hold is never sent.
  const write = () => {
    if (value === '') return;
    const checked = checkValue(dataType, value);
    if (!checked.ok) return setRefusal(checked.error);
    let header: HeaderWrite | undefined;
    if (isString && maxLength.trim() !== '') {
      const h = headerWrite(pending.address, dataType, maxLength);
      if (typeof h === 'string') return setRefusal(h);
      header = h;
    }
    setRefusal(null);
    onWrite(dataType, checked.value, header);
  };
  const shown = refusal ?? error ?? null;

  return (
    <Overlay onClose={onClose}>
      <div className="dialog value-dialog" role="dialog" aria-modal="true" aria-label="Write Value">
        <div className="head">
          <h3>Write Value</h3>
          <span className="badge">{pending.address}</span>
        </div>
        <div className="field">
          <label htmlFor="write-type">Type</label>
          <select
            id="write-type"
            value={dataType}
            onChange={(e) => {
              setDataType(e.target.value);
              setRefusal(null);
            }}
          >
            {types.map((t) => (
              <option key={t}>{t}</option>
            ))}
          </select>
        </div>
        <div className="field">
          <label htmlFor="write-value">Value</label>
          <input
            id="write-value"
            className="mono"
            autoFocus
            value={value}
            placeholder={pending.value !== '' ? `Current: ${pending.value}` : 'Enter value'}
            aria-invalid={shown !== null}
            aria-describedby={shown !== null ? 'write-refusal' : undefined}
            onChange={(e) => {
              setValue(e.target.value);
              setRefusal(null);
            }}
            onKeyDown={(e) => e.key === 'Enter' && write()}
          />
        </div>
        {isString && (
          <div className="field">
            <label htmlFor="write-max">Maximum length</label>
            <input
              id="write-max"
              className="mono"
              inputMode="numeric"
              value={maxLength}
              placeholder={`Keep the PLC's (fresh memory: 0) — 1 to ${STRING_LIMITS[dataType]}`}
              onChange={(e) => {
                setMaxLength(e.target.value);
                setRefusal(null);
              }}
              onKeyDown={(e) => e.key === 'Enter' && write()}
            />
          </div>
        )}
        {shown !== null ? (
          <p id="write-refusal" className="write-refusal" aria-live="assertive">
            {shown}
          </p>
        ) : null}
        <div className="actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={value === ''} onClick={write}>
            Write
          </button>
        </div>
      </div>
    </Overlay>
  );
}
