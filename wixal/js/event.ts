import { call, forgetHandler, registerHandler } from './bridge';

export interface Event<T> {
  event: string;
  windowLabel: string;
  payload: T;
  id: number;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  // A window label; absent: events from any window.
  target?: string;
}

export async function listen<T>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const handlerId = registerHandler((value) => handler(value as Event<T>));
  let id: number;
  try {
    id = await call<number>(
      'listen',
      { event, target: options.target ?? null, handler: handlerId },
      'event.listen',
    );
  } catch (e) {
    forgetHandler(handlerId);
    throw e;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    forgetHandler(handlerId);
    call('unlisten', { id }, 'event.unlisten').catch(() => {});
  };
}
