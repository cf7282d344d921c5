import { useLayout, type MobileTab } from '../stores/layout';

const PAGES: Array<[MobileTab, string]> = [
  ['connect', 'Connect'],
  ['data', 'Data'],
  ['diagnostics', 'Diagnostics'],
  ['blocks', 'Blocks'],
  ['snapshots', 'Snapshots'],
  ['log', 'Log'],
  ['trend', 'Trend'],
  ['tags', 'Tag Editor'],
  ['sim', 'Simulator'],
];

export function BottomNav() {
  const current = useLayout((s) => s.mobileTab);
  const setMobileTab = useLayout((s) => s.setMobileTab);
  return (
    <nav className="bottom-nav" aria-label="Pages">
      {PAGES.map(([page, label]) => (
        <button
          key={page}
          type="button"
          className={page === current ? 'active' : undefined}
          aria-current={page === current ? 'page' : undefined}
          onClick={() => setMobileTab(page)}
        >
          {label}
        </button>
      ))}
    </nav>
  );
}
