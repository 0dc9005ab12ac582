import { call } from './bridge';

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  title?: string;
}

// A path, a list of paths (only with `multiple`), or null when cancelled.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return call<string | string[] | null>('open', { ...options }, 'dialog.open');
}
