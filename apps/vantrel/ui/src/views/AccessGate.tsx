import { useEffect, useState, type FormEvent, type ReactNode } from 'react';
import { tokenAddress } from '../lib/accessToken';
import { accessProblem, onAccessProblem } from '../platform';
import './access.css';

/**
 * Browser mode without a token the backend takes: instead of a page whose every
 * action fails, what is needed and a field to paste it.
 */
export function AccessGate({ children }: { children: ReactNode }) {
  const [problem, setProblem] = useState(accessProblem);
  useEffect(() => onAccessProblem(() => setProblem(accessProblem())), []);
  if (!problem) return <>{children}</>;
  return <TokenForm refused={problem === 'refused'} />;
}

function TokenForm({ refused }: { refused: boolean }) {
  const [pasted, setPasted] = useState('');
  const [wrong, setWrong] = useState(false);
  const open = (e: FormEvent) => {
    e.preventDefault();
    const target = tokenAddress(pasted, window.location.href);
    if (!target) return setWrong(true);
    window.location.assign(target);
  };
  return (
    <main className="access-gate">
      <form className="dialog access-card" aria-labelledby="access-title" onSubmit={open}>
        <h1 id="access-title">{refused ? 'This page’s access token is not taken' : 'This page needs its access token'}</h1>
        <p>
          {refused
            ? 'The backend refused the token this page has: vantrel-cli serve makes a new one each time it starts. '
            : 'Opened without its token (a bookmark keeps none), the page cannot reach the backend. '}
          Open the address <code>vantrel-cli serve</code> printed when it started, with its token (
          <code>http://…/?token=…</code>), or paste it here.
        </p>
        <label htmlFor="access-address">Address with token</label>
        <div className="access-row">
          <input
            id="access-address"
            type="text"
            autoFocus
            spellCheck={false}
            autoComplete="off"
            placeholder="http://127.0.0.1:1420/?token=…"
            value={pasted}
            onChange={(e) => {
              setPasted(e.target.value);
              setWrong(false);
            }}
          />
          <button type="submit" className="btn primary" disabled={pasted.trim() === ''}>
            Open
          </button>
        </div>
        {wrong && (
          <div className="access-error" role="alert">
            No token in that text: paste the whole address serve printed, ending in ?token= and 64 letters and digits.
          </div>
        )}
      </form>
    </main>
  );
}
