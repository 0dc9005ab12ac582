// Command calls to the native side.
import { call } from './bridge';

export type InvokeArgs = Record<string, unknown>;

export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return call<T>(cmd, args);
}
