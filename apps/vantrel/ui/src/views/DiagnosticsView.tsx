interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
}

// CPU mode, identification and diagnostic buffer of the device.
export function DiagnosticsView({ connected, label }: Props) {
  return (
    <div className="muted-center">
      {connected ? `PLC Diagnostics — ${label}` : 'Connect to a PLC to view diagnostics'}
    </div>
  );
}
