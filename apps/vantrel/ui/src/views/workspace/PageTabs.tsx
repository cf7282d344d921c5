import type { ReactNode } from 'react';
import { ErrorBoundary } from '../ErrorBoundary';

interface Props<P extends string> {
  pages: ReadonlyArray<readonly [P, ReactNode]>;
  current: P;
  onSelect: (page: P) => void;
  children: ReactNode;
}

/** A row of page tabs over the chosen page's body; a page that fails is contained to its body. */
export function PageTabs<P extends string>({ pages, current, onSelect, children }: Props<P>) {
  return (
    <>
      <div className="page-tabs" role="tablist">
        {pages.map(([page, title]) => (
          <button
            key={page}
            type="button"
            role="tab"
            aria-selected={current === page}
            className={current === page ? 'active' : undefined}
            onClick={() => onSelect(page)}
          >
            {title}
          </button>
        ))}
      </div>
      <div className="page-body">
        <ErrorBoundary what="This page" key={current}>
          {children}
        </ErrorBoundary>
      </div>
    </>
  );
}
