import { Info } from 'lucide-react';

export function TitleBar({ onInfo }: { onInfo: () => void }) {
  return (
    <header className="title-bar" data-drag-region>
      <h1>Vantrel</h1>
      <button type="button" className="icon-button" aria-label="Info" title="Info" onClick={onInfo}>
        <Info size={15} />
      </button>
    </header>
  );
}
