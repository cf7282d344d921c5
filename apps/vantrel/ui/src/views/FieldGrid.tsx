import type { ReactNode } from 'react';

interface Props {
  rows: ReadonlyArray<readonly [string, ReactNode]>;
  className?: string;
  /** Names whose values take the whole width of the grid. */
  wide?: readonly string[];
}

/** Named values in the cards of the PLC pages: a name above each value, in a grid. */
export function FieldGrid({ rows, className, wide = [] }: Props) {
  return (
    <dl className={className ? `cpu-grid ${className}` : 'cpu-grid'}>
      {rows.map(([name, value]) => (
        <div key={name} className={wide.includes(name) ? 'wide' : undefined}>
          <dt>{name}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
