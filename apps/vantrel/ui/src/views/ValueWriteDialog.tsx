import { useEffect, useRef, useState } from 'react';
import { backend } from '../lib/backend';
import { errorText } from '../lib/errorText';
import { formatValue } from '../lib/format';
import { parseHeaderWrite, STRING_LIMITS, type HeaderWrite } from '../lib/stringHeader';
import { ALL_TYPES } from '../lib/values';
import { Overlay } from './Overlay';

/** The write the dialog opens on: a tag's address, type and current value as shown. */
export interface PendingWrite {
  address: string;
  dataType: string;
  value: string;
  /** The tag's display format and decimals: what will be written shows as the table would show it. */
  format?: string;
  decimals?: number;
  /** The device's code page for String and Char characters; absent: the default. */
  codePage?: string;
}

const TYPES: string[] = ALL_TYPES.filter((t) => t !== 'Bool');

const TEXT_TYPES = new Set(['String', 'WString', 'Char', 'WChar']);

type Check = { ok: true; shown: string } | { ok: false; error: string };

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
  // What the backend makes of the value typed: the same conversion as the write's, so any form the
  // page shows (16#00FF, 2#…, T#1h2m, "5000 ms (T#5s)") reads back and nothing is rounded here.
  const [preview, setPreview] = useState<{ for: string; check: Check } | null>(null);
  // Empty: the maximum length the PLC's memory holds stays as it is.
  const [maxLength, setMaxLength] = useState('');
  const isString = STRING_LIMITS[dataType] !== undefined;
  const types = TYPES.includes(pending.dataType) ? TYPES : [pending.dataType, ...TYPES];
  const key = `${dataType}\u0000${value}`;
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const check = async (type: string, typed: string): Promise<Check> => {
    try {
      const v = await backend.checkValue(type, typed, pending.codePage);
      return { ok: true, shown: formatValue(v, type, type === pending.dataType ? pending.format : 'Decimal', pending.decimals) };
    } catch (e) {
      return { ok: false, error: errorText(e) };
    }
  };

  useEffect(() => {
    if (value === '') return setPreview(null);
    let current = true;
    void check(dataType, value).then((c) => current && setPreview({ for: key, check: c }));
    return () => {
      current = false;
    };
    // `check` reads only the pending tag, which the dialog never changes.
  }, [key]);

  // Checked by the backend before anything is sent: a value the type cannot hold is never written.
  const write = async () => {
    if (value === '') return;
    const typed = value;
    const checked = preview?.for === key ? preview.check : await check(dataType, typed);
    if (!open.current) return;
    if (!checked.ok) return setRefusal(checked.error);
    let header: HeaderWrite | undefined;
    if (isString && maxLength.trim() !== '') {
      let h: HeaderWrite | null;
      try {
        h = parseHeaderWrite(await backend.stringHeader(pending.address, dataType, maxLength.trim()));
      } catch (e) {
        return open.current ? setRefusal(errorText(e)) : undefined;
      }
      if (!open.current) return;
      if (!h) return setRefusal('Unexpected answer to string_header');
      header = h;
    }
    setRefusal(null);
    // Texts go as typed, blanks and all; anything else without the blanks around it.
    onWrite(dataType, TEXT_TYPES.has(dataType) ? typed : typed.trim(), header);
  };
  // A value the backend refuses shows why while it is typed, as an accepted one shows its preview.
  const typedRefusal = preview?.for === key && !preview.check.ok ? preview.check.error : null;
  const shown = refusal ?? typedRefusal ?? error ?? null;
  const willWrite = preview?.for === key && preview.check.ok ? preview.check.shown : null;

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
            aria-describedby={shown !== null ? 'write-refusal' : willWrite !== null ? 'write-preview' : undefined}
            onChange={(e) => {
              setValue(e.target.value);
              setRefusal(null);
            }}
            onKeyDown={(e) => e.key === 'Enter' && !e.repeat && void write()}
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
              onKeyDown={(e) => e.key === 'Enter' && !e.repeat && void write()}
            />
          </div>
        )}
        {shown !== null ? (
          <p id="write-refusal" className="write-refusal" aria-live="assertive">
            {shown}
          </p>
        ) : willWrite !== null ? (
          <p id="write-preview" className="write-preview" aria-live="polite">
            Writes <span className="mono">{willWrite}</span>
          </p>
        ) : null}
        <div className="actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={value === ''} onClick={() => void write()}>
            Write
          </button>
        </div>
      </div>
    </Overlay>
  );
}
