import { useEffect, useMemo, useState } from 'react';
import { backend, type SimInfo } from '../lib/backend';
import { errorReason, simStartProblem } from '../lib/errorText';

import { text, type Device } from '../lib/devices';
import { findTemplate, offeredTemplate, templateTags, TEMPLATES } from '../lib/templates';
import { nameTaken } from '../lib/tagCheck';
import { numberField } from '../lib/poll';
import { storedLayout } from '../lib/projectLayout';
import { isBrowserMode } from '../platform';
import { uuid } from '../lib/uuid';
import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';
import { usePrompts } from '../stores/prompts';
import { useSimulator } from '../stores/simulator';
import { offerUndo } from './undo';
import { SimulatorValues } from './SimulatorValues';
import './simulator.css';

const TEMPLATE_KEY = 'vantrel-sim-template';
// The backend runs the signals; the page only looks, once a second while it runs.
const INFO_MS = 1000;

// Where the simulator listens: this computer only, or every interface so other machines reach it.
const BINDS: Array<[string, string]> = [
  ['127.0.0.1', 'This computer only (127.0.0.1)'],
  ['0.0.0.0', 'All network interfaces (0.0.0.0)'],
];

// The CPU families the simulator plays, with where a client reaches each (the simulator's README table).
const FAMILIES: Array<{ key: string; name: string; reach: string }> = [
  { key: 's7-1500', name: 'S7-1500', reach: 'rack 0, slot 1 (or 0)' },
  { key: 's7-1200', name: 'S7-1200', reach: 'rack 0, slot 1 (or 0)' },
  { key: 's7-400', name: 'S7-400', reach: 'rack 0, slot 2' },
  { key: 's7-300', name: 'S7-300', reach: 'rack 0, slot 2' },
  { key: 's7-200-smart', name: 'S7-200 SMART', reach: 'rack 0, slot 1, or remote TSAP 03.00' },
  { key: 's7-200', name: 'S7-200 (CP243-1)', reach: 'TSAPs 4D.57 to 4D.57' },
  { key: 'logo', name: 'LOGO!', reach: 'TSAPs 01.00 to 02.00, or 10.00 to 20.00' },
];

function storedTemplate(): string | null {
  try {
    return localStorage.getItem(TEMPLATE_KEY);
  } catch {
    return null;
  }
}

function storeTemplate(key: string | null) {
  try {
    if (key) localStorage.setItem(TEMPLATE_KEY, key);
  } catch {
    // the choice is only a convenience after a reload
  }
}

/**
 * The backend's view of the simulator: learnt at once (so a reloaded page sees
 * a simulator still running) and then every second while it runs.
 */
function useSimInfo(running: boolean): [SimInfo | null, () => void] {
  const [info, setInfo] = useState<SimInfo | null>(null);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    let ended = false;
    const load = async () => {
      let next: SimInfo;
      try {
        next = await backend.simInfo();
      } catch {
        return;
      }
      if (ended) return;
      setInfo(next);
      const { sim, setSim } = useSimulator.getState();
      if (next.running && !sim.running)
        setSim({ running: true, port: next.port, template: next.template ?? sim.template ?? storedTemplate() });
      else if (!next.running && sim.running) setSim({ running: false, port: null });
    };
    void load();
    const timer = running ? setInterval(() => void load(), INFO_MS) : undefined;
    return () => {
      ended = true;
      clearInterval(timer);
    };
  }, [running, asked]);
  return [info, () => setAsked((n) => n + 1)];
}

// The simulator's controls at the top of the side panel; it lives as long as the page.
export function SimulatorPanel() {
  const sim = useSimulator((s) => s.sim);
  const template = findTemplate(sim.template);
  const [portText, setPortText] = useState('1102');
  // Where the simulator listens. Browser mode keeps it on this computer unless serve allows remote access.
  const [bind, setBind] = useState(isBrowserMode() ? '127.0.0.1' : '0.0.0.0');
  const [starting, setStarting] = useState(false);
  const [family, setFamily] = useState('s7-1500');
  const [putGet, setPutGet] = useState(true);
  const [protection, setProtection] = useState(1);
  // The active tab's imported project files, whose DBs the simulator can serve with their start values.
  const rawProject = useDevices((s) => s.devices.find((d) => d.id === s.activeDeviceId)?.layout);
  const project = useMemo(() => storedLayout(rawProject), [rawProject]);
  const [serveProject, setServeProject] = useState(true);
  const reach = FAMILIES.find((f) => f.key === family)?.reach ?? 'rack 0, slot 1';
  // Why the last start failed, shown beside the port it was about.
  const [startProblem, setStartProblem] = useState('');
  const [info, reloadInfo] = useSimInfo(sim.running);
  const held = sim.running ? (info?.held ?? []) : [];
  const clients = sim.running ? (info?.clients ?? []) : [];

  const start = async () => {
    if (!template || starting) return;
    const { addLog } = useLog.getState();
    const { setSim } = useSimulator.getState();
    setStarting(true);
    setStartProblem('');
    try {
      const r = (await backend.simStart(
        template.key,
        numberField(portText),
        bind,
        { family, putGet, protection },
        serveProject && project ? project : undefined,
      )) as { port?: unknown } | null;
      const port = typeof r?.port === 'number' ? r.port : numberField(portText);
      storeTemplate(template.key);
      setSim({ running: true, port });
      addLog('info', `Simulator started: ${template.name} on port ${port}`);
    } catch (e) {
      setStartProblem(simStartProblem(e, numberField(portText)));
      addLog('error', `Simulator failed to start: ${errorReason(e)}`);
    }
    setStarting(false);
  };

  const stop = async () => {
    const { addLog } = useLog.getState();
    const { setSim } = useSimulator.getState();
    try {
      await backend.simStop();
      // The backend's own "Simulator stopped" line says it; a second one here would repeat it.
      setSim({ running: false, port: null });
    } catch (e) {
      addLog('error', `Simulator stop failed: ${errorReason(e)}`);
    }
  };

  const release = async (address: string) => {
    try {
      await backend.simRelease(address);
      useLog.getState().addLog('info', address ? `Simulator: ${address} released to the generator` : 'Simulator: all points released');
      reloadInfo();
    } catch (e) {
      useLog.getState().addLog('error', `Simulator release failed: ${errorReason(e)}`);
    }
  };

  const pointName = (address: string) => template?.points.find((p) => p.address === address)?.key ?? address;

  return (
    <section className="sim-panel" aria-label="Simulator">
      <div>
        <div className="heading">S7 SIMULATOR</div>
        <div className="sub">Real S7 server on this computer</div>
      </div>
      <div className="sim-field">
        <label htmlFor="sim-template">Template</label>
        <select
          id="sim-template"
          value={sim.template ?? ''}
          disabled={sim.running}
          onChange={(e) => useSimulator.getState().setSim({ template: e.target.value || null })}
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
          aria-invalid={startProblem !== '' || undefined}
          aria-describedby={startProblem ? 'sim-port-problem' : undefined}
          onChange={(e) => {
            setStartProblem('');
            setPortText(e.target.value);
          }}
        />
        {startProblem && (
          <div className="sim-problem" id="sim-port-problem" role="alert">
            {startProblem}
          </div>
        )}
      </div>
      <div className="sim-field">
        <label htmlFor="sim-bind">Listen on</label>
        <select id="sim-bind" value={bind} disabled={sim.running} onChange={(e) => setBind(e.target.value)}>
          {BINDS.map(([value, title]) => (
            <option key={value} value={value}>
              {title}
            </option>
          ))}
        </select>
      </div>
      <div className="sim-field">
        <label htmlFor="sim-family">CPU family</label>
        <select id="sim-family" value={family} disabled={sim.running} onChange={(e) => setFamily(e.target.value)}>
          {FAMILIES.map((f) => (
            <option key={f.key} value={f.key}>
              {f.name}
            </option>
          ))}
        </select>
      </div>
      <div className="sim-field">
        <label htmlFor="sim-protection">Protection level</label>
        <select
          id="sim-protection"
          value={protection}
          disabled={sim.running}
          onChange={(e) => setProtection(Number(e.target.value))}
        >
          <option value={1}>1: none</option>
          <option value={2}>2: write protection</option>
          <option value={3}>3: read and write protection</option>
        </select>
      </div>
      <label className="sim-field">
        <span>
          <input type="checkbox" checked={putGet} disabled={sim.running} onChange={(e) => setPutGet(e.target.checked)} />{' '}
          PUT/GET access (off: reads and writes refused with 0x8104)
        </span>
      </label>
      {project && (
        <label className="sim-field">
          <span>
            <input
              type="checkbox"
              checked={serveProject}
              disabled={sim.running}
              onChange={(e) => setServeProject(e.target.checked)}
            />{' '}
            Serve the DBs of this tab's project files ({project.files.map((f) => f.name).join(', ')})
          </span>
        </label>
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
            Point a client at <b>127.0.0.1:{sim.port}</b>
            {info?.bindAddress === '127.0.0.1' ? '' : " (or this computer's LAN address)"}, {reach}.
          </div>
          <div className="sim-clients" aria-label="Connected clients">
            {clients.length === 0
              ? 'No client connected'
              : `${clients.length === 1 ? '1 client' : `${clients.length} clients`}: ${clients.join(', ')}`}
          </div>
        </div>
      ) : (
        <div className="sim-note">
          Start the server, then add a PLC tab at <b>127.0.0.1</b> on the bound port to self-test — or let external S7
          clients (snap7, TIA Portal) connect.
        </div>
      )}
      {sim.running && info?.running && template && (
        <SimulatorValues template={template} info={info} onChange={reloadInfo} />
      )}
      {held.length > 0 && (
        <div className="sim-held" aria-label="Held points">
          <div className="sim-held-head">
            <span>Held by a client write</span>
            <button type="button" className="small" onClick={() => void release('')}>
              Release all
            </button>
          </div>
          {held.map((address) => (
            <div className="sim-held-row" key={address}>
              <span className="mono">
                ● {pointName(address)} <span className="muted">{address}</span>
              </span>
              <button
                type="button"
                className="small"
                aria-label={`Release ${address}`}
                onClick={() => void release(address)}
              >
                Release
              </button>
            </div>
          ))}
          <div className="sim-note">The generator leaves these points at the value a client or this page wrote until released.</div>
        </div>
      )}
    </section>
  );
}

/** The tag editor's button that turns a template's points into the device's tags, asking first when it has tags. */
export function LoadFromSimulator({ device }: { device: Device }) {
  const sim = useSimulator((s) => s.sim);
  const template = offeredTemplate(device, sim, sim.template);
  if (!template) return null;
  const load = async () => {
    const label = text(device.label);
    const current = useDevices.getState().devices.find((d) => d.id === device.id)?.tags ?? [];
    const fresh = templateTags(template, uuid);
    // Names are unique in a tab (the trend and the log tell tags apart by them): adding leaves out the points it has.
    const missing = fresh.filter((t) => !nameTaken(t.name, current));
    const count = (n: number, what: string) => `${n} ${what}${n === 1 ? '' : 's'}`;
    let how: 'replace' | 'add' | null = 'replace';
    if (current.length > 0) {
      const has = `${label} has ${count(current.length, 'tag')}`;
      const replace = `Replace them with the ${count(fresh.length, 'point')} of "${template.name}"`;
      const question =
        missing.length === 0
          ? `${label} already has a tag of each point's name in "${template.name}". Replace its ${count(current.length, 'tag')} with the template's ${count(fresh.length, 'point')}?`
          : missing.length === fresh.length
            ? `${has}. ${replace}, or add the points to them?`
            : `${has}. ${replace}, or add the ${count(missing.length, 'point')} whose names it lacks?`;
      how = await usePrompts.getState().ask('Load from Simulator', question, [
        ...(missing.length > 0 ? [{ key: 'add' as const, text: 'Add to them' }] : []),
        { key: 'replace' as const, text: 'Replace', style: 'primary' as const },
      ]);
    }
    if (!how) return;
    const added = how === 'add' ? missing : fresh;
    const what = `${how === 'add' ? 'Added' : 'Loaded'} ${count(added.length, 'tag')} from "${template.name}"`;
    useDevices.getState().setDeviceTags(device.id, (list) => (how === 'add' ? [...list, ...added] : added), what);
    useLog.getState().addLog('info', `[${label}] ${what}`, device.id);
    offerUndo(what);
  };
  return (
    <button
      type="button"
      className="btn full load-sim"
      title={`Load the points of "${template.name}" as this tab's tags`}
      onClick={() => void load()}
    >
      ⬇  Load from Simulator
    </button>
  );
}
