import { useState } from 'react';
import { backend, errorText } from '../lib/backend';
import { base64Bytes, blockFileName, blockTypeArg, toBlockList, type BlockEntry } from '../lib/diagnostics';
import { isBrowserMode, platform } from '../platform';
import { useUi, type Direction } from '../store';
import { PlcViewHead } from './PlcViewHead';
import { useConnectedRefresh } from './useConnectedRefresh';
import './panels.css';

interface Props {
  deviceId: string;
  connected: boolean;
  /** The tab's label, for log lines. */
  label?: string;
}

// The program blocks held in the CPU: save one to a file or delete it.
export function BlocksView({ deviceId, connected, label = '' }: Props) {
  const log = (direction: Direction, message: string) =>
    useUi.getState().addLog(direction, `[${label}] ${message}`, deviceId);
  const view = useConnectedRefresh(connected, async () => toBlockList(await backend.listBlocks(deviceId)));
  const { loading, error, setError } = view;
  const blocks = view.data ?? [];
  const [saving, setSaving] = useState<number | null>(null);

  const save = async (b: BlockEntry) => {
    setSaving(b.block_number);
    const fileName = blockFileName(b);
    const target = { deviceId, blockType: blockTypeArg(b.block_type), blockNumber: b.block_number };
    const what = `Upload ${b.block_type} ${b.block_number}`;
    try {
      if (isBrowserMode()) {
        // A browser cannot write to a chosen path: the bytes come back and are offered as a download.
        const bytes = base64Bytes(await backend.uploadBlock(target));
        await platform.download(fileName, bytes, 'application/octet-stream');
        log('rx', `${what}: ${bytes.length} bytes, downloaded ${fileName}`);
      } else {
        const filePath = await platform.saveDialog({
          defaultPath: fileName,
          filters: [{ name: 'S7 Block', extensions: ['mc7', 'blk', 's7'] }],
        });
        if (filePath) {
          await backend.uploadBlockToFile(target, filePath);
          log('rx', `${what}: saved to ${filePath}`);
        }
      }
    } catch (e) {
      setError(errorText(e));
      log('error', `${what} failed: ${errorText(e)}`);
    }
    setSaving(null);
  };

  const remove = async (b: BlockEntry) => {
    let yes = false;
    try {
      yes = await platform.confirm(`Delete ${b.block_type} ${b.block_number} from PLC?`);
    } catch {
      return;
    }
    if (!yes) return;
    const what = `Delete ${b.block_type} ${b.block_number}`;
    try {
      await backend.deleteBlock({ deviceId, blockType: blockTypeArg(b.block_type), blockNumber: b.block_number });
      view.setData((list) => list && list.filter((x) => x !== b));
      log('tx', `${what}: done`);
    } catch (e) {
      setError(errorText(e));
      log('error', `${what} failed: ${errorText(e)}`);
    }
  };

  return (
    <div className="plc-view">
      <PlcViewHead
        title={`Block Manager (${blocks.length} ${blocks.length === 1 ? 'block' : 'blocks'})`}
        connected={connected}
        loading={loading}
        error={error}
        onRefresh={view.refresh}
      />
      {!connected ? (
        <div className="plc-empty">Connect to a PLC to manage blocks</div>
      ) : blocks.length === 0 ? (
        !loading && <div className="plc-empty">No blocks found. Click Refresh to scan the PLC.</div>
      ) : (
        <section className="plc-card" aria-label="Blocks">
          <div className="block-table" role="table">
            <div className="block-row head" role="row">
              <span role="columnheader">Type</span>
              <span role="columnheader">Number</span>
              <span />
              <span role="columnheader">Actions</span>
            </div>
            {blocks.map((b, i) => (
              <div className="block-row" role="row" key={i}>
                <span role="cell" className="type">
                  {b.block_type}
                </span>
                <span role="cell" className="number">
                  {b.block_number}
                </span>
                <span />
                <span role="cell" className="actions">
                  <button
                    type="button"
                    className="small save"
                    disabled={saving !== null}
                    style={saving === b.block_number ? { opacity: 0.5 } : undefined}
                    aria-label={`Save ${b.block_type} ${b.block_number}`}
                    onClick={() => void save(b)}
                  >
                    {saving === b.block_number ? '...' : 'Save'}
                  </button>
                  <button
                    type="button"
                    className="small del"
                    disabled={saving !== null}
                    aria-label={`Delete ${b.block_type} ${b.block_number}`}
                    onClick={() => void remove(b)}
                  >
                    Del
                  </button>
                </span>
              </div>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
