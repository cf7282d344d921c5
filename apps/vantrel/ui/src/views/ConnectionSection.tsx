import { X } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import type { ConnState } from '../lib/connection';
import {
  CODE_PAGES,
  CONNECTION_TYPES,
  DEFAULT_CODE_PAGE,
  FAMILIES,
  PROTOCOLS,
  familyByKey,
  settingsFound,
  settingsKey,
  tsapError,
  type DoctorReport,
} from '../lib/connectionSettings';
import { errorTextWithHint } from '../lib/errorText';
import { pollIntervalFromInput } from '../lib/poll';
import { DoctorReportView } from './DoctorReportView';

export interface ConnForm {
  host: string;
  port: string;
  rack: string;
  slot: string;
  timeout: string;
  /** A family key, or '' for none. */
  family: string;
  /** 'pg', 'op' or 'basic'. */
  connectionType: string;
  localTsap: string;
  remoteTsap: string;
  /** A code page key ('1250', 'latin1', ...), or '' for the default (1252). */
  codePage: string;
  /** 'classic', 'secure' or 'auto'. */
  protocol: string;
  /** The CPU's session password; kept only in the form, never stored or logged. */
  password: string;
}

interface Props {
  form: ConnForm;
  setForm: (fn: (f: ConnForm) => ConnForm) => void;
  state: ConnState;
  onConnect: () => void;
  onCancel: () => void;
  onDisconnect: () => void;
  pollInterval: number;
  setPollInterval: (ms: number) => void;
  /** Runs the connection check with the form's settings. */
  onCheck: () => Promise<DoctorReport>;
  onClearPassword: () => Promise<void>;
  /** Gives the CPU the password on the connected link. */
  onGivePassword: (password: string) => Promise<void>;
  /** The device's name in recording file names and MQTT topics; empty: the backend makes one of the tab's label. */
  deviceName?: string;
  setDeviceName?: (name: string) => void;
  /** The secured connection's pinned certificate, as the backend last reported it. */
  certificate?: string;
}

/** A check's outcome, with the settings it ran with: once they change, the verdict is old. */
type Check = { running: true; key: string } | { running: false; key: string; report: DoctorReport | null; error: string | null };
const NO_CHECK: Check = { running: false, key: '', report: null, error: null };

export function ConnectionSection(props: Props) {
  const { form, setForm, state, pollInterval, setPollInterval } = props;
  // While the user types, the field keeps the typed text; the interval itself
  // follows every change, and the field shows it again once left.
  const [pollText, setPollText] = useState<string | null>(null);
  const [check, setCheck] = useState<Check>(NO_CHECK);
  const [passwordNote, setPasswordNote] = useState<{ ok: boolean; text: string } | null>(null);
  const key = settingsKey(form);
  const runCheck = async () => {
    const asked = key;
    setCheck({ running: true, key: asked });
    try {
      const report = await props.onCheck();
      setCheck((c) => (c.key === asked ? { running: false, key: asked, report, error: null } : c));
    } catch (e) {
      setCheck((c) => (c.key === asked ? { running: false, key: asked, report: null, error: errorTextWithHint(e) } : c));
    }
  };
  // A verdict about other settings, or about a tab not yet connected, would point the wrong way.
  useEffect(() => {
    setCheck((c) => (c.key !== key && !c.running ? NO_CHECK : c));
  }, [key]);
  useEffect(() => {
    if (state.connected) setCheck((c) => (c.running ? c : NO_CHECK));
    setPasswordNote(null);
  }, [state.connected]);
  const current = check.key === key ? check : NO_CHECK;
  const found = !current.running && current.report?.connectWith ? settingsFound(form, current.report.connectWith) : null;
  const useFound =
    found && !state.connected && (Object.keys(found) as (keyof typeof found)[]).some((k) => found[k] !== form[k])
      ? () => setForm((f) => ({ ...f, ...found }))
      : undefined;
  const givePassword = async () => {
    if (!form.password) return;
    try {
      await props.onGivePassword(form.password);
      setPasswordNote({ ok: true, text: 'Password accepted by the CPU' });
    } catch (e) {
      setPasswordNote({ ok: false, text: errorTextWithHint(e) });
    }
  };
  const localError = tsapError(form.localTsap, false);
  const remoteError = tsapError(form.remoteTsap, true);
  const typeInfo = CONNECTION_TYPES.find((t) => t.key === form.connectionType) ?? CONNECTION_TYPES[0];
  const family = familyByKey(form.family);
  const nameId = useId();
  const protocol = PROTOCOLS.find((p) => p.key === form.protocol) ?? PROTOCOLS[0];
  const field = (key: keyof ConnForm) => ({
    value: form[key],
    disabled: state.connected,
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => {
      const value = e.target.value;
      setForm((f) => ({ ...f, [key]: value }));
    },
  });

  return (
    <section aria-label="Connection">
      <h2 className="section-heading">Connection</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!state.connected && !state.loading) props.onConnect();
        }}
      >
        <div className="field">
          <label>IP Address</label>
          <input type="text" aria-label="IP Address" {...field('host')} />
        </div>
        <div className="field-row">
          <div className="field wide">
            <label>Port</label>
            <input type="number" className="mono" aria-label="Port" {...field('port')} />
          </div>
          <div className="field">
            <label>Rack</label>
            <input type="number" className="mono" aria-label="Rack" {...field('rack')} />
          </div>
          <div className="field">
            <label>Slot</label>
            <input type="number" className="mono" aria-label="Slot" {...field('slot')} />
          </div>
        </div>
        <div className="field">
          <label>PLC family</label>
          <select
            aria-label="PLC family"
            value={form.family}
            disabled={state.connected}
            title={family?.meaning ?? 'Rack and slot as given'}
            onChange={(e) => {
              const preset = familyByKey(e.target.value);
              setForm((f) => ({
                ...f,
                family: e.target.value,
                ...(preset ? { rack: String(preset.rack), slot: String(preset.slot) } : {}),
              }));
            }}
          >
            <option value="">Any (rack and slot)</option>
            {FAMILIES.map((f) => (
              <option key={f.key} value={f.key}>
                {f.label}
              </option>
            ))}
          </select>
          {family && <span className="field-note">{family.meaning}</span>}
        </div>
        <div className="field">
          <label>Connection type</label>
          <select
            aria-label="Connection type"
            value={typeInfo.key}
            disabled={state.connected}
            onChange={(e) => {
              const value = e.target.value;
              setForm((f) => ({ ...f, connectionType: value }));
            }}
          >
            {CONNECTION_TYPES.map((t) => (
              <option key={t.key} value={t.key} title={t.cost}>
                {t.label}
              </option>
            ))}
          </select>
          <span className="field-note">{typeInfo.cost}</span>
        </div>
        <div className="field">
          <label>Protocol</label>
          <select
            aria-label="Protocol"
            value={protocol.key}
            disabled={state.connected}
            onChange={(e) => {
              const value = e.target.value;
              setForm((f) => ({ ...f, protocol: value }));
            }}
          >
            {PROTOCOLS.map((p) => (
              <option key={p.key} value={p.key} title={p.meaning}>
                {p.label}
              </option>
            ))}
          </select>
          <span className="field-note">{protocol.meaning}</span>
          {protocol.key !== 'classic' && props.certificate && (
            <span className="field-note mono cert-fingerprint" title="SHA-256 of the CPU's certificate, pinned for this device">
              Certificate {props.certificate}
            </span>
          )}
        </div>
        <div className="field-row">
          <div className="field wide">
            <label>Local TSAP</label>
            <input
              type="text"
              className="mono"
              aria-label="Local TSAP"
              placeholder="01.00"
              aria-invalid={localError !== null}
              title={localError ?? 'Two hex bytes as 10.00 or 0x1000'}
              {...field('localTsap')}
            />
          </div>
          <div className="field wide">
            <label>Remote TSAP</label>
            <input
              type="text"
              className="mono"
              aria-label="Remote TSAP"
              placeholder="from rack and slot"
              aria-invalid={remoteError !== null}
              title={remoteError ?? 'Overrides rack and slot: 10.01, 0x1001, or the name the PLC gives its TSAP'}
              {...field('remoteTsap')}
            />
          </div>
        </div>
        <div className="field">
          <label>Code page</label>
          <select
            aria-label="Code page"
            value={form.codePage || DEFAULT_CODE_PAGE}
            disabled={state.connected}
            title="The code page the PLC keeps its String and Char characters in"
            onChange={(e) => {
              const value = e.target.value;
              setForm((f) => ({ ...f, codePage: value }));
            }}
          >
            {CODE_PAGES.map((c) => (
              <option key={c.key} value={c.key}>
                {c.label}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <label>Password</label>
          <div className="connect-row password-row">
            <input
              type="password"
              aria-label="Password"
              autoComplete="off"
              placeholder="for a protected CPU"
              title="Given to the CPU after connecting (at most 8 characters); never stored"
              maxLength={8}
              // Open while connected too: a protected CPU's refusal asks for it.
              value={form.password}
              onChange={(e) => {
                const value = e.target.value;
                setForm((f) => ({ ...f, password: value }));
                setPasswordNote(null);
              }}
              onKeyDown={(e) => {
                // The form has no submit button while connected: Enter gives the password.
                if (e.key !== 'Enter' || !state.connected) return;
                e.preventDefault();
                void givePassword();
              }}
            />
            {state.connected && (
              <button
                type="button"
                className="btn"
                title="Give the password to the connected CPU"
                disabled={!form.password}
                onClick={() => void givePassword()}
              >
                Give
              </button>
            )}
            {state.connected && (
              <button
                type="button"
                className="btn"
                title="Drop the session password on the PLC"
                onClick={() => void props.onClearPassword().then(() => setPasswordNote(null), () => undefined)}
              >
                Clear
              </button>
            )}
          </div>
          {passwordNote && (
            <div className={passwordNote.ok ? 'field-note' : 'field-note error'} role={passwordNote.ok ? 'status' : 'alert'}>
              {passwordNote.text}
            </div>
          )}
        </div>
        {(localError || remoteError) && (
          <div className="field-note error" role="alert">
            {localError ?? remoteError}
          </div>
        )}
        <button
          type="button"
          className="btn full"
          disabled={current.running || !form.host.trim() || localError !== null || remoteError !== null}
          onClick={() => void runCheck()}
        >
          {current.running ? 'Checking…' : 'Check connection'}
        </button>
        {!current.running && current.error && (
          <div className="field-note error" role="alert">
            {current.error}
          </div>
        )}
        {!current.running && current.report && <DoctorReportView report={current.report} onUse={useFound} />}
        <div className="divider" />
        {state.connected ? (
          <button type="button" className="btn danger-outline full" onClick={props.onDisconnect}>
            Disconnect
          </button>
        ) : state.loading ? (
          <div className="connect-row">
            <button type="button" className="btn primary connecting" disabled>
              Connecting…
            </button>
            <button type="button" className="btn cancel" aria-label="Cancel connection" title="Cancel connection" onClick={props.onCancel}>
              <X size={14} />
            </button>
          </div>
        ) : (
          <button type="submit" className="btn primary full" disabled={localError !== null || remoteError !== null}>
            Connect
          </button>
        )}
      </form>
      <div className="poll-row">
        <span className="pair">
          <span>Poll</span>
          <input
            type="number"
            className="mono"
            aria-label="Poll interval"
            min={100}
            step={100}
            value={pollText ?? String(pollInterval)}
            onChange={(e) => {
              setPollText(e.target.value);
              setPollInterval(pollIntervalFromInput(e.target.value));
            }}
            onBlur={() => setPollText(null)}
            onKeyDown={(e) => e.key === 'Enter' && setPollText(null)}
          />
          <span>ms</span>
        </span>
        <span className="pair">
          <span>Timeout</span>
          <input
            type="number"
            className="mono"
            aria-label="Connect timeout"
            title="Time limit of connecting and of every request, in ms"
            min={100}
            step={500}
            {...field('timeout')}
          />
          <span>ms</span>
        </span>
      </div>
      {props.setDeviceName && (
        <div className="field device-name">
          <label htmlFor={`device-name-${nameId}`}>Device name</label>
          <input
            id={`device-name-${nameId}`}
            type="text"
            className="mono"
            title="Names this device's recording files and MQTT topics"
            placeholder="From the tab's name"
            value={props.deviceName ?? ''}
            onChange={(e) => props.setDeviceName?.(e.target.value)}
          />
        </div>
      )}
    </section>
  );
}
