import { create, type StoreApi, type UseBoundStore } from 'zustand';

/** One answer of a question the page asks in its own dialog. */
export interface Choice<K extends string = string> {
  key: K;
  text: string;
  /** Drawn as the main, or the dangerous, answer. */
  style?: 'primary' | 'danger';
}

export interface Question {
  title: string;
  message: string;
  choices: Choice[];
  answer: (key: string | null) => void;
}

/** A short notice at the bottom of the page, with at most one action. */
export interface Toast {
  id: number;
  text: string;
  action?: { text: string; run: () => void };
}

export interface PromptsState {
  question: Question | null;
  toasts: Toast[];
  /** Resolves to the chosen key, or null when the dialog was cancelled (Escape, backdrop). */
  ask<K extends string>(title: string, message: string, choices: Choice<K>[]): Promise<K | null>;
  /** Closes the open question with an answer. */
  answer(key: string | null): void;
  toast(text: string, action?: Toast['action']): number;
  dismissToast(id: number): void;
  /** Keeps a notice but takes its action away, once the action would no longer do what it says. */
  dropAction(id: number): void;
}

export type PromptsStore = UseBoundStore<StoreApi<PromptsState>>;

/** How long a notice stays, long enough to reach its Undo. */
export const TOAST_MS = 6000;
const MAX_TOASTS = 3;

/** The page's own questions and notices: a question at a time, the newest notices last. */
export function createPromptsStore(schedule: (fn: () => void, ms: number) => void = (fn, ms) => void setTimeout(fn, ms)): PromptsStore {
  let nextId = 1;
  return create<PromptsState>()((set, get) => ({
    question: null,
    toasts: [],
    ask: <K extends string>(title: string, message: string, choices: Choice<K>[]) =>
      new Promise<K | null>((resolve) => {
        // A question still open is cancelled by the new one, never left hanging.
        get().question?.answer(null);
        set({ question: { title, message, choices, answer: (k) => resolve(k as K | null) } });
      }),
    answer: (key) => {
      const q = get().question;
      if (!q) return;
      set({ question: null });
      q.answer(key);
    },
    toast: (text, action) => {
      const id = nextId++;
      set((s) => ({ toasts: [...s.toasts, { id, text, action }].slice(-MAX_TOASTS) }));
      schedule(() => get().dismissToast(id), TOAST_MS);
      return id;
    },
    dismissToast: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
    dropAction: (id) =>
      set((s) => ({ toasts: s.toasts.map((t) => (t.id === id && t.action ? { id: t.id, text: t.text } : t)) })),
  }));
}

export const usePrompts: PromptsStore = createPromptsStore();
