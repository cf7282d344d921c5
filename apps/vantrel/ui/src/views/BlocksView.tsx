interface Props {
  deviceId: string;
  connected: boolean;
}

// The program blocks held in the CPU.
export function BlocksView({ connected }: Props) {
  return <div className="muted-center">{connected ? 'Block Manager' : 'Connect to a PLC to manage blocks'}</div>;
}
