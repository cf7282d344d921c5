import { usePrompts } from '../stores/prompts';
import { Overlay } from './Overlay';

/** The page's own question dialog (the focus goes back where it was, as from every dialog) and its notices. */
export function PromptLayer() {
  const question = usePrompts((s) => s.question);
  const toasts = usePrompts((s) => s.toasts);
  const answer = usePrompts((s) => s.answer);
  const dismiss = usePrompts((s) => s.dismissToast);
  return (
    <>
      {question && (
        <Overlay onClose={() => answer(null)}>
          <div className="dialog prompt-dialog" role="dialog" aria-modal="true" aria-labelledby="prompt-title" aria-describedby="prompt-text">
            <div className="dialog-heading" id="prompt-title">
              {question.title}
            </div>
            <p id="prompt-text">{question.message}</p>
            <div className="prompt-buttons">
              {question.choices.map((c) => (
                <button
                  key={c.key}
                  type="button"
                  className={`btn ${c.style === 'primary' ? 'primary' : c.style === 'danger' ? 'danger' : ''}`}
                  onClick={() => answer(c.key)}
                >
                  {c.text}
                </button>
              ))}
              {/* A stray Enter must not act: the focus starts on Cancel. */}
              <button type="button" className="btn" autoFocus onClick={() => answer(null)}>
                Cancel
              </button>
            </div>
          </div>
        </Overlay>
      )}
      {toasts.length > 0 && (
        <div className="toasts" aria-live="polite">
          {toasts.map((t) => (
            <div className="toast" role="status" key={t.id}>
              <span className="toast-text">{t.text}</span>
              {t.action && (
                <button
                  type="button"
                  className="btn small-btn"
                  onClick={() => {
                    dismiss(t.id);
                    t.action!.run();
                  }}
                >
                  {t.action.text}
                </button>
              )}
              <button type="button" className="toast-close" aria-label="Dismiss" onClick={() => dismiss(t.id)}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </>
  );
}
