import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { errorTextWithHint } from '../lib/errorText';

export interface ConnectedRefresh<T> {
  /** The last answer; null before the first and after a disconnect. */
  data: T | null;
  loading: boolean;
  error: string;
  refresh: () => void;
  setData: Dispatch<SetStateAction<T | null>>;
  setError: (text: string) => void;
}

interface Options<T> {
  /** A failure carried inside an answer that still has parts worth showing. */
  errorOf?: (value: T) => string;
  /** Called with each new failure's text, e.g. to log it. */
  onError?: (text: string) => void;
}

/**
 * A PLC view's data: loaded when its device connects and on refresh, forgotten
 * on disconnect. The answer of a load that a newer load, a disconnect or the
 * view's end overtook is dropped.
 */
export function useConnectedRefresh<T>(
  connected: boolean,
  load: () => Promise<T>,
  options: Options<T> = {},
): ConnectedRefresh<T> {
  const [data, setData] = useState<T | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const generation = useRef(0);
  const latest = useRef({ load, options });
  latest.current = { load, options };

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError('');
    let value: T | null = null;
    let failure = '';
    try {
      value = await latest.current.load();
      failure = latest.current.options.errorOf?.(value) ?? '';
    } catch (e) {
      failure = errorTextWithHint(e);
    }
    if (mine !== generation.current) return;
    setData(value);
    setError(failure);
    if (failure) latest.current.options.onError?.(failure);
    setLoading(false);
  }, []);

  useEffect(() => {
    if (connected) {
      void refresh();
    } else {
      generation.current++;
      setLoading(false);
      setData(null);
      setError('');
    }
    return () => {
      generation.current++;
    };
  }, [connected, refresh]);

  return { data, loading, error, refresh: () => void refresh(), setData, setError };
}
