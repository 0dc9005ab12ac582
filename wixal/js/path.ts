import { call } from './bridge';

// The folder of the executable, ending with a path separator.
export function resourceDir(): Promise<string> {
  return call<string>('resourceDir', {}, 'path.resourceDir');
}
