// The folder of the executable, ending with a path separator.
export function resourceDir(): Promise<string> {
  return Promise.reject(new Error('wixal bridge not available'));
}
