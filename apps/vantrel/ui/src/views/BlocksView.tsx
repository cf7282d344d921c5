import { useState } from 'react';
import { backend } from '../lib/backend';
import { errorReason, errorTextWithHint } from '../lib/errorText';
import { base64Bytes, blockFileName, blockTypeArg, toBlockList, type BlockEntry } from '../lib/diagnostics';
import { toBlockCounts, toBlockInfo, type BlockCount, type BlockInfo } from '../lib/plcControl';
import { isBrowserMode, platform } from '../platform';
import type { Direction } from '../lib/log';
import { useLog } from '../stores/log';
import { usePrompts } from '../stores/prompts';
import { FieldGrid } from './FieldGrid';
import { PlcViewHead } from './PlcViewHead';
import { useConnectedRefresh } from './useConnectedRefresh';
import './panels.css';

interface Props {
  deviceId: string;
  connected: boolean;
  label?: string;
  /** host:port, named in the confirmation so the block goes from the right PLC. */
  address?: string;
}

interface Directory {
  counts: BlockCount[];
  blocks: BlockEntry[];
}

async function loadDirectory(deviceId: string): Promise<Directory> {
  const counts = toBlockCounts(await backend.getBlockCounts(deviceId));
  const blocks = toBlockList(await backend.listBlocks(deviceId));
  return { counts, blocks };
}

const DASH = '—';

function InfoPanel({ info, onClose }: { info: BlockInfo; onClose: () => void }) {
  const rows: [string, string][] = [
    ['Language', info.language || DASH],
    ['Load size', Number.isFinite(info.load_size) ? `${info.load_size} bytes` : DASH],
    ['Code size', Number.isFinite(info.code_size) ? `${info.code_size} bytes` : DASH],
    ['Local data', Number.isFinite(info.local_data) ? `${info.local_data} bytes` : DASH],
    ['Version', info.version || DASH],
    ['Code date', info.code_date || DASH],
    ['Interface date', info.interface_date || DASH],
  ];
  if (info.author) rows.push(['Author', info.author]);
  if (info.family) rows.push(['Family', info.family]);
  if (info.name) rows.push(['Name', info.name]);
  return (
    <section className="plc-card" aria-label="Block Information">
      <h3>
        {info.block_type} {info.block_number}
        <button type="button" className="small" style={{ float: 'right' }} onClick={onClose} aria-label="Close block information">
          Close
        </button>
      </h3>
      <FieldGrid rows={rows} />
    </section>
  );
}

// The program blocks held in the CPU: counts per type, one block's information,
// save one to a file or delete it.
export function BlocksView({ deviceId, connected, label = '', address = '' }: Props) {
  const view = useConnectedRefresh(connected, () => loadDirectory(deviceId));
  const { loading, error, setError } = view;
  const blocks = view.data?.blocks ?? [];
  const counts = view.data?.counts ?? [];
  const [saving, setSaving] = useState<number | null>(null);
  const [info, setInfo] = useState<BlockInfo | null>(null);
  const log = (direction: Direction, text: string) =>
    useLog.getState().addLog(direction, label ? `[${label}] ${text}` : text, deviceId);

  const showInfo = async (b: BlockEntry) => {
    try {
      setInfo(
        toBlockInfo(
          await backend.getBlockInfo({ deviceId, blockType: blockTypeArg(b.block_type), blockNumber: b.block_number }),
        ),
      );
    } catch (e) {
      setError(errorTextWithHint(e));
    }
  };

  const save = async (b: BlockEntry) => {
    setSaving(b.block_number);
    const fileName = blockFileName(b);
    const target = { deviceId, blockType: blockTypeArg(b.block_type), blockNumber: b.block_number };
    const name = `${b.block_type} ${b.block_number}`;
    try {
      if (isBrowserMode()) {
        // A browser cannot write to a chosen path: the bytes come back and are offered as a download.
        const bytes = base64Bytes(await backend.uploadBlock(target));
        await platform.download(fileName, bytes, 'application/octet-stream');
        log('info', `Uploaded ${name} (${bytes.length} bytes) as ${fileName}`);
      } else {
        const filePath = await platform.saveDialog({
          defaultPath: fileName,
          filters: [{ name: 'S7 Block', extensions: ['mc7', 'blk', 's7'] }],
        });
        if (filePath) {
          await backend.uploadBlockToFile(target, filePath);
          log('info', `Uploaded ${name} to ${filePath}`);
        }
      }
    } catch (e) {
      setError(errorTextWithHint(e));
      log('error', `Upload of ${name} failed: ${errorReason(e)}`);
    }
    setSaving(null);
  };

  const remove = async (b: BlockEntry) => {
    const name = `${b.block_type} ${b.block_number}`;
    const plc = [label || 'the PLC', address && `at ${address}`].filter(Boolean).join(' ');
    const yes = await usePrompts
      .getState()
      .ask(`Delete ${name}${label ? ` — ${label}` : ''}`, `Delete ${name} from ${plc}?`, [
        { key: 'delete', text: `Delete ${name}`, style: 'danger' },
      ]);
    if (yes !== 'delete') return;
    try {
      await backend.deleteBlock({ deviceId, blockType: blockTypeArg(b.block_type), blockNumber: b.block_number });
      log('info', `Deleted ${name}`);
      if (info && info.block_type === b.block_type && info.block_number === b.block_number) setInfo(null);
      view.setData(
        (d) =>
          d && {
            blocks: d.blocks.filter((x) => x !== b),
            counts: d.counts.map((c) => (c.block_type === b.block_type ? { ...c, count: Math.max(0, c.count - 1) } : c)),
          },
      );
    } catch (e) {
      setError(errorTextWithHint(e));
      log('error', `Delete of ${name} failed: ${errorReason(e)}`);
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
      ) : (
        <>
        {counts.length > 0 && (
          <section className="plc-card" aria-label="Block Counts">
            <h3>Blocks per type</h3>
            <FieldGrid
              className="block-counts"
              rows={counts.map((c) => [c.block_type, Number.isFinite(c.count) ? c.count : DASH] as const)}
            />
          </section>
        )}
        {info && <InfoPanel info={info} onClose={() => setInfo(null)} />}
        {blocks.length === 0 ? (
        !loading && <div className="plc-empty">No blocks found. Click Refresh to scan the PLC.</div>
      ) : (
        <section className="plc-card" aria-label="Blocks">
          <div className="block-table" role="table">
            <div className="block-row head" role="row">
              <span role="columnheader">Type</span>
              <span role="columnheader">Number</span>
              <span role="columnheader">Language</span>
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
                <span role="cell" className="lang">
                  {b.language}
                </span>
                <span role="cell" className="actions">
                  <button
                    type="button"
                    className="small"
                    aria-label={`Information on ${b.block_type} ${b.block_number}`}
                    onClick={() => void showInfo(b)}
                  >
                    Info
                  </button>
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
        </>
      )}
    </div>
  );
}
