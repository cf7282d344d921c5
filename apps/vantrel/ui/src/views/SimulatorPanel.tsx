import { useEffect, useState } from 'react';
import { backend, errorText } from '../lib/backend';
import {
  findTemplate,
  sendTick,
  startPoints,
  templateTags,
  TEMPLATES,
  tickCommands,
  type SimTemplate,
} from '../lib/generator';
import { simMode } from '../lib/plcControl';
import { numberField } from '../lib/poll';
import { isBrowserMode } from '../platform';
import { uuid } from '../lib/uuid';
import { useUi } from '../store';
import './simulator.css';

const TICK_MS = 1000;

/**
 * Pushes a new value for every point once per second while the simulator
 * runs. Ticks do not wait for each other; within a tick the commands go one
 * after another.
 */
function useSignalGenerator(template: SimTemplate | undefined, running: boolean, origin: number) {
  useEffect(() => {
    if (!running || !template) return;
    let stopped = false;
    const timer = setInterval(() => {
      const t = (Date.now() - origin) / 1000;
      // The simulated CPU in STOP runs no program: its values hold still until a restart.
      void backend
        .simStatus()
        .then((status) => {
          if (stopped || simMode(status) !== 'RUN') return;
          return sendTick(tickCommands(template, t, Math.random), backend.invoke, () => stopped);
        })
        .catch(() => undefined);
    }, TICK_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [template, running, origin]);
}

// The simulator's controls at the top of the side panel; it lives as long as the page.
export function SimulatorPanel() {
  const sim = useUi((s) => s.sim);
  const template = findTemplate(sim.template);
  const [portText, setPortText] = useState('1102');
  // Where the simulator listens; only the window offers the choice (browser mode keeps it on loopback).
  const [bindAddress, setBindAddress] = useState('0.0.0.0');
  const offerBind = !isBrowserMode();
  const [starting, setStarting] = useState(false);
  const [origin, setOrigin] = useState(0);
  useSignalGenerator(template, sim.running, origin);

  const start = async () => {
    if (!template || starting) return;
    const { addLog, setSim } = useUi.getState();
    setStarting(true);
    try {
      const r = (await backend.simStart(
        startPoints(template),
        numberField(portText),
        offerBind ? bindAddress : undefined,
      )) as { port?: unknown } | null;
      const port = typeof r?.port === 'number' ? r.port : numberField(portText);
      setOrigin(Date.now());
      setSim({ running: true, port });
      addLog('info', `Simulator started: ${template.name} on port ${port}`);
    } catch (e) {
      addLog('error', `Simulator failed to start: ${errorText(e)}`);
    }
    setStarting(false);
  };

  const stop = async () => {
    const { addLog, setSim } = useUi.getState();
    try {
      await backend.simStop();
      setSim({ running: false, port: null });
      addLog('info', 'Simulator stopped');
    } catch (e) {
      addLog('error', `Simulator stop failed: ${errorText(e)}`);
    }
  };

  return (
    <section className="sim-panel" aria-label="Simulator">
      <div>
        <div className="heading">S7 SIMULATOR</div>
        <div className="sub">Real S7 server on this Mac</div>
      </div>
      <div className="sim-field">
        <label htmlFor="sim-template">Template</label>
        <select
          id="sim-template"
          value={sim.template ?? ''}
          disabled={sim.running}
          onChange={(e) => useUi.getState().setSim({ template: e.target.value || null })}
        >
          <option value="">Select…</option>
          {TEMPLATES.map((t) => (
            <option key={t.key} value={t.key}>
              {t.name}
            </option>
          ))}
        </select>
        {template && <div className="sim-note">{template.description}</div>}
      </div>
      <div className="sim-field">
        <label htmlFor="sim-port">TCP Port</label>
        <input
          id="sim-port"
          className="mono"
          type="number"
          min={1}
          max={65535}
          value={portText}
          disabled={sim.running}
          onChange={(e) => setPortText(e.target.value)}
        />
      </div>
      {offerBind && (
        <div className="sim-field">
          <label htmlFor="sim-bind">Listen on</label>
          <select
            id="sim-bind"
            value={bindAddress}
            disabled={sim.running}
            onChange={(e) => setBindAddress(e.target.value)}
          >
            <option value="0.0.0.0">All network interfaces</option>
            <option value="127.0.0.1">This computer only</option>
          </select>
        </div>
      )}
      {sim.running ? (
        <button type="button" className="btn danger-outline full" onClick={() => void stop()}>
          ■  Stop Server
        </button>
      ) : (
        <button
          type="button"
          className="btn primary full sim-start"
          disabled={!template || starting}
          onClick={() => void start()}
        >
          {starting ? 'Starting…' : '▶  Start Server'}
        </button>
      )}
      {sim.running && sim.port !== null ? (
        <div className="sim-live" role="status">
          <div className="live">● LIVE on port {sim.port}</div>
          <div>
            Point a client at <b>127.0.0.1:{sim.port}</b> (or this Mac's LAN IP). rack 0, slot 0.
          </div>
        </div>
      ) : (
        <div className="sim-note">
          Start the server, then add a PLC tab at <b>127.0.0.1</b> on the bound port to self-test — or let external S7
          clients (snap7, TIA Portal) connect.
        </div>
      )}
    </section>
  );
}

/** The tag editor's button that turns the selected template's points into the device's tags. */
export function LoadFromSimulator({ deviceId }: { deviceId: string }) {
  const template = findTemplate(useUi((s) => s.sim.template));
  if (!template) return null;
  const load = () => {
    const { setDeviceTags, addLog } = useUi.getState();
    setDeviceTags(deviceId, templateTags(template, uuid));
    addLog('info', `Loaded ${template.points.length} tags from simulator`);
  };
  return (
    <button
      type="button"
      className="btn full load-sim"
      title="Replace this device's tags with the simulator's points"
      onClick={load}
    >
      ⬇  Load from Simulator
    </button>
  );
}
