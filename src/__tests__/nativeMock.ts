// A stand-in for the native side behind the shell's page library. Every call
// is logged by name; each command's answer can be replaced per test, and
// `deferred` hands a test the settling of one call.
import { vi } from 'vitest';

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const PNG_URL = 'data:image/png;base64,iVBORw0KGgo=';

type Answer = (args?: Record<string, unknown>) => Promise<unknown>;

const defaultAnswers = (): Record<string, Answer> => ({
  stop_pre_image: () => Promise.reject('Not running.'),
  create_pre_image: () => Promise.resolve('Heavy task started!'),
  get_task_result: () => Promise.resolve(PNG_URL),
  create_image: () => Promise.resolve(null),
  stop_image: () => Promise.resolve(null),
});

export const native = {
  log: [] as string[],
  answers: defaultAnswers(),
  resourceDir: (): Promise<unknown> => Promise.resolve('\\\\?\\C:\\Tools\\vostrel\\'),
  open: (): Promise<unknown> => Promise.resolve(null),
  counterHandler: undefined as undefined | ((event: unknown) => void),
  reset() {
    this.log = [];
    this.answers = defaultAnswers();
    this.resourceDir = () => Promise.resolve('\\\\?\\C:\\Tools\\vostrel\\');
    this.open = () => Promise.resolve(null);
    this.counterHandler = undefined;
  },
};

export const invoke = vi.fn((cmd: string, args?: Record<string, unknown>) => {
  native.log.push(cmd);
  const answer = native.answers[cmd];
  return answer ? answer(args) : Promise.reject(`command ${cmd} not found`);
});

export const unlisten = vi.fn();

export const listen = vi.fn(
  (event: string, handler: (event: unknown) => void, _options?: { target?: string }) => {
    native.log.push(`listen ${event}`);
    native.counterHandler = handler;
    return Promise.resolve(unlisten);
  },
);

export const resourceDir = vi.fn(() => {
  native.log.push('resourceDir');
  return native.resourceDir();
});

export const open = vi.fn(() => {
  native.log.push('open');
  return native.open();
});

// Calls of one command, as [args] lists.
export const callsOf = (cmd: string) =>
  invoke.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args);
