import { useEffect, useMemo } from 'react';
import { alarmSpecs, parseAlarmList } from '../../lib/alarms';
import { backend, errorText } from '../../lib/backend';
import type { Tag } from '../../lib/devices';
import { useAlarms } from '../../stores/alarms';

/**
 * Gives the backend the tab's alarm definitions while the device is connected
 * (again after each connect: the same list keeps the states the backend has),
 * and takes its alarm list back.
 */
export function useAlarmSync(deviceId: string, tags: readonly Tag[], connected: boolean) {
  const { specs, problems } = useMemo(() => alarmSpecs(tags), [tags]);
  // Compared by content: a tag's new unit must not start the alarms over.
  const key = JSON.stringify(specs);
  useEffect(() => {
    if (!connected) return;
    let current = true;
    const store = useAlarms.getState();
    backend
      .setAlarms(deviceId, JSON.parse(key))
      .then(() => backend.listAlarms(deviceId))
      .then((list) => {
        if (!current) return;
        store.put(deviceId, parseAlarmList(list));
        store.setProblems(deviceId, problems);
      })
      .catch((e) => current && store.setProblems(deviceId, [...problems, errorText(e)]));
    return () => {
      current = false;
    };
    // problems follow from the same tags as key.
  }, [deviceId, key, connected]);
}
