interface Props {
  address: string;
  onWrite: (value: boolean) => void;
  onClose: () => void;
}

export function BoolWriteDialog({ address, onWrite, onClose }: Props) {
  return (
    <div className="overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog bool-dialog" role="dialog" aria-modal="true" aria-label="Write BOOL">
        <div className="dialog-heading">Write BOOL</div>
        <div className="dialog-address">{address}</div>
        <div className="bool-buttons">
          <button type="button" className="btn true" onClick={() => onWrite(true)} autoFocus>
            TRUE
          </button>
          <button type="button" className="btn" onClick={() => onWrite(false)}>
            FALSE
          </button>
        </div>
        <button type="button" className="btn full" onClick={onClose}>
          Cancel
        </button>
      </div>
    </div>
  );
}
