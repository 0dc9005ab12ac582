// Command calls to the native side. Placeholder body: the shell's bridge
// replaces it; the exported signature is the contract the page relies on.
export type InvokeArgs = Record<string, unknown>;

export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  void cmd;
  void args;
  return Promise.reject(new Error('wixal bridge not available'));
}
