// The simulator's controls; the templates and the signal generator plug in here.
export function SimulatorPanel() {
  return (
    <section className="sim-panel" aria-label="Simulator">
      <div className="heading">S7 SIMULATOR</div>
      <div className="sub">Real S7 server on this Mac</div>
    </section>
  );
}
