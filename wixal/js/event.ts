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

export function listen<T>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  void event;
  void handler;
  void options;
  return Promise.reject(new Error('wixal bridge not available'));
}
