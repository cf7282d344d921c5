import { useState } from 'react';
import type { PendingWrite } from './workspace/TagWrite';
import { Overlay } from './Overlay';

const TYPES = ['Byte', 'Word', 'DWord', 'Real', 'String'];

interface Props {
  pending: PendingWrite;
  onWrite: (dataType: string, value: string) => void;
  onClose: () => void;
}

export function ValueWriteDialog({ pending, onWrite, onClose }: Props) {
  const [dataType, setDataType] = useState(pending.dataType);
  const [value, setValue] = useState(pending.value);
  const types = TYPES.includes(pending.dataType) ? TYPES : [pending.dataType, ...TYPES];
  const write = () => value !== '' && onWrite(dataType, value);

  return (
    <Overlay onClose={onClose}>
      <div className="dialog value-dialog" role="dialog" aria-modal="true" aria-label="Write Value">
        <div className="head">
          <h3>Write Value</h3>
          <span className="badge">{pending.address}</span>
        </div>
        <div className="field">
          <label htmlFor="write-type">Type</label>
          <select id="write-type" value={dataType} onChange={(e) => setDataType(e.target.value)}>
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
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && write()}
          />
        </div>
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
