import { describe, expect, it } from 'vitest';
import type { AvailableUpdate, UpdateProgress } from '../platform';
import { installUpdate } from './update';

function update(events: UpdateProgress[], fail = false): AvailableUpdate {
  return {
    version: '1.2.0',
    async downloadAndInstall(onEvent) {
      events.forEach(onEvent);
      if (fail) throw new Error('signature mismatch');
    },
  };
}

async function texts(u: AvailableUpdate): Promise<{ shown: string[]; restarted: boolean }> {
  const shown: string[] = [];
  let restarted = false;
  await installUpdate(u, (t) => shown.push(t), async () => {
    restarted = true;
  });
  return { shown, restarted };
}

const chunks = (n: number, len: number): UpdateProgress[] => Array(n).fill({ event: 'Progress', length: len });

describe('update progress', () => {
  it.each<[string, UpdateProgress[], string[]]>([
    [
      'a known length',
      [{ event: 'Started', length: 1000 }, ...chunks(4, 250), { event: 'Finished' }],
      ['Downloading...', 'Downloading... 25%', 'Downloading... 50%', 'Downloading... 75%', 'Downloading... 100%', 'Installing...', 'Restarting...'],
    ],
    [
      'no length',
      [{ event: 'Started' }, ...chunks(3, 100), { event: 'Finished' }],
      ['Downloading...', 'Installing...', 'Restarting...'],
    ],
    [
      'more bytes than announced',
      [{ event: 'Started', length: 3 }, ...chunks(2, 2), { event: 'Finished' }],
      ['Downloading...', 'Downloading... 67%', 'Downloading... 133%', 'Installing...', 'Restarting...'],
    ],
  ])('with %s', async (_, events, expected) => {
    await expect(texts(update(events))).resolves.toEqual({ shown: expected, restarted: true });
  });

  it('stops at the last text without restarting when the install fails', async () => {
    const r = await texts(update([{ event: 'Started', length: 10 }, ...chunks(1, 5)], true));
    expect(r).toEqual({ shown: ['Downloading...', 'Downloading... 50%'], restarted: false });
  });
});
