// One line of the page's log, as views and device connections write it.
export type Direction = 'tx' | 'rx' | 'info' | 'error';

export interface LogEntry {
  timestamp: number;
  direction: Direction;
  message: string;
  /** The device the line is about; absent for the simulator and the page. */
  deviceId?: string;
}
