import { Overlay } from './Overlay';

interface Props {
  address: string;
  onWrite: (value: boolean) => void;
  onClose: () => void;
}

export function BoolWriteDialog({ address, onWrite, onClose }: Props) {
  return (
    <Overlay onClose={onClose}>
      <div className="dialog bool-dialog" role="dialog" aria-modal="true" aria-label="Write BOOL">
        <div className="dialog-heading">Write BOOL</div>
        <div className="dialog-address">{address}</div>
        <div className="bool-buttons">
          <button type="button" className="btn true" onClick={() => onWrite(true)}>
            TRUE
          </button>
          <button type="button" className="btn" onClick={() => onWrite(false)}>
            FALSE
          </button>
        </div>
        {/* A stray Enter must not write: the focus starts on Cancel. */}
        <button type="button" className="btn full" onClick={onClose} autoFocus>
          Cancel
        </button>
      </div>
    </Overlay>
  );
}
