// One line of the page's log, as views and device connections write it.
// An alarm's transitions are lines of their own kind: neither the link's errors nor plain notes.
export type Direction = 'tx' | 'rx' | 'info' | 'error' | 'alarm';

export interface LogEntry {
  timestamp: number;
  direction: Direction;
  message: string;
  /** The device the line is about; absent for the simulator and the page. */
  deviceId?: string;
}
