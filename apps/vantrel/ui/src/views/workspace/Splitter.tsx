import { useRef, type KeyboardEvent, type PointerEvent } from 'react';

interface Props {
  height: number;
  onChange: (height: number) => void;
  min?: number;
  /** The most the upper pane may take, measured when a drag starts. */
  max: () => number;
}

const STEP = 24;

/** The bar between the upper and the lower pane: drag it, or focus it and use the arrow keys. */
export function Splitter({ height, onChange, min = 80, max }: Props) {
  const drag = useRef<{ y: number; h: number; max: number } | null>(null);
  const clamp = (h: number, top = max()) => Math.round(Math.max(min, Math.min(top, h)));

  const down = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { y: e.clientY, h: height, max: max() };
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d) onChange(clamp(d.h + e.clientY - d.y, d.max));
  };
  const up = () => {
    drag.current = null;
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const delta = { ArrowUp: -STEP, ArrowDown: STEP }[e.key];
    if (delta === undefined) return;
    e.preventDefault();
    onChange(clamp(height + delta));
  };

  return (
    <div
      className="splitter"
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize the tag table"
      aria-valuenow={height}
      aria-valuemin={min}
      tabIndex={0}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onKeyDown={key}
    />
  );
}
