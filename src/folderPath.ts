const VERBATIM_PREFIX = '\\\\?\\';

// Paths may come back in the extended-length form; the form shows them plain.
export function stripVerbatimPrefix(path: string): string {
  return path.startsWith(VERBATIM_PREFIX) ? path.slice(VERBATIM_PREFIX.length) : path;
}
