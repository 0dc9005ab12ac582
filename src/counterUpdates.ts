import { listen } from '@wixal/event';

// Subscribes to the batch's progress event from any window. Returns the
// unsubscribe; it also works while the subscription request is still pending.
export function subscribeCounterUpdate(onPayload: (payload: unknown) => void): () => void {
  let unlisten: (() => void) | undefined;
  let ended = false;
  listen<unknown>('counter_update', (event) => onPayload(event?.payload)).then(
    (fn) => {
      if (ended) fn();
      else unlisten = fn;
    },
    () => {
      // Without the subscription the progress line does not move; STOP still works.
    },
  );
  return () => {
    ended = true;
    unlisten?.();
  };
}
