// Local storage as the stores see it, counting writes per key; for tests.
export class MemoryStorage {
  readonly items: Map<string, string>;
  readonly writes = new Map<string, number>();
  constructor(items: Record<string, string> = {}) {
    this.items = new Map(Object.entries(items));
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.writes.set(key, (this.writes.get(key) ?? 0) + 1);
    this.items.set(key, value);
  }
  writesOf(key: string): number {
    return this.writes.get(key) ?? 0;
  }
}
