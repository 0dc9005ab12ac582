// The page side of the shell's bridge. The shell injects `window.__wixal__`
// (a callback registry and the message post) before the page's scripts run.
interface Ipc {
  register(fn: (value: unknown) => void): number;
  unregister(id: number): void;
  post(message: unknown): void;
  call(id: number, value: unknown): void;
}

declare global {
  interface Window {
    __wixal__?: Ipc;
  }
}

function ipc(): Ipc {
  const bridge = typeof window !== 'undefined' ? window.__wixal__ : undefined;
  if (!bridge) throw new Error('wixal bridge not available');
  return bridge;
}

// One call: resolves or rejects once, whichever callback the shell answers.
export function call<T>(
  cmd: string,
  args: Record<string, unknown>,
  service?: string,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let bridge: Ipc;
    try {
      bridge = ipc();
    } catch (e) {
      reject(e);
      return;
    }
    const settle = (fn: (v: unknown) => void) => (value: unknown) => {
      bridge.unregister(callback);
      bridge.unregister(error);
      fn(value);
    };
    const callback = bridge.register(settle(resolve as (v: unknown) => void));
    const error = bridge.register(settle(reject));
    const message: Record<string, unknown> = { cmd, callback, error, args };
    if (service !== undefined) message.service = service;
    try {
      bridge.post(message);
    } catch (e) {
      bridge.unregister(callback);
      bridge.unregister(error);
      reject(e);
    }
  });
}

// A callback that stays registered until `forget` is called.
export function registerHandler(fn: (value: unknown) => void): number {
  return ipc().register(fn);
}

export function forgetHandler(id: number): void {
  window.__wixal__?.unregister(id);
}
