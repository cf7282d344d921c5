interface Props {
  title: string;
  connected: boolean;
  loading: boolean;
  error: string;
  onRefresh: () => void;
}

// The heading, "Refresh" button and error line that the PLC views share.
export function PlcViewHead({ title, connected, loading, error, onRefresh }: Props) {
  return (
    <>
      <div className="plc-view-head">
        <h2>{title}</h2>
        <button type="button" className="refresh" disabled={!connected || loading} onClick={onRefresh}>
          {loading ? 'Loading...' : 'Refresh'}
        </button>
      </div>
      {error && (
        <div className="plc-error" role="alert">
          {error}
        </div>
      )}
    </>
  );
}
