import { invoke } from '@wixal/core';

export interface PreviewArgs {
  imageNum: string;
  imageFormat: string;
  imageHeight: string;
  imageWidth: string;
  imageString: string;
  imageExif: string;
  imageExifStep: string;
}

// Discards any preview stored on the native side. "Not running." (nothing
// stored) is a normal answer, so the returned promise only says "settled".
export function cancelPreview(): Promise<void> {
  return invoke('stop_pre_image').then(
    () => undefined,
    () => undefined,
  );
}

// One request: create_pre_image only once this run's stop_pre_image has
// settled, so the new job is not the one that stop discards; then collect
// the data URL. Runs are not serialised; the last text to arrive wins.
export async function requestPreview(
  stopped: Promise<void>,
  args: PreviewArgs,
  show: (src: string) => void,
): Promise<void> {
  try {
    await stopped;
    await invoke('create_pre_image', { ...args });
    const result = await invoke('get_task_result');
    if (typeof result === 'string') show(result);
  } catch {
    // A rejected call ends this request; the spinner stays.
  }
}
