import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import MainPage from '../MainPage';
import { callsOf, deferred, invoke, listen, native, open, PNG_URL } from './nativeMock';

vi.mock('@wixal/core', async () => ({ invoke: (await import('./nativeMock')).invoke }));
vi.mock('@wixal/event', async () => ({ listen: (await import('./nativeMock')).listen }));
vi.mock('@wixal/dialog', async () => ({ open: (await import('./nativeMock')).open }));
vi.mock('@wixal/path', async () => ({ resourceDir: (await import('./nativeMock')).resourceDir }));

const NOW = new Date(2024, 2, 5, 9, 7, 2);
const DEFAULT_PATH = 'C:\\Tools\\vostrel\\output';

const field = (caption: string) => screen.getByRole('textbox', { name: caption });
const count = () => field('作成枚数');
const height = () => field('Height');
const width = () => field('Width');
const start = () => field('Exif(開始日時:yyyy-mm-dd hh:mm:ss)');
const step = () => field('Exif(間隔: 3600(1時間), 86400(24時間))');
const path = () => field('出力パス');
const format = () => screen.getByRole('combobox', { name: '画像フォーマット' });
const folderButton = () => screen.getByRole('button', { name: '出力フォルダを選択' });
const startButton = () => screen.getByRole('button', { name: 'START' });
const stopButton = () => screen.getByRole('button', { name: 'STOP' });
const previewSwitch = () => screen.getByRole('checkbox', { name: 'Preview' });
const progressLine = () => screen.getByTestId('progress-line');
const previewImage = () => document.querySelector('img');

// Lets every pending promise callback run.
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

const type = (input: HTMLElement, value: string) => fireEvent.change(input, { target: { value } });

const emit = (payload: unknown) =>
  act(() => {
    native.counterHandler?.({ event: 'counter_update', windowLabel: 'main', payload, id: 1 });
  });

async function showPage() {
  const view = render(<MainPage />);
  await screen.findByDisplayValue(DEFAULT_PATH);
  await settle();
  return view;
}

async function choosePng(user: ReturnType<typeof userEvent.setup>) {
  await user.click(format());
  await user.click(screen.getByRole('option', { name: 'png' }));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  native.reset();
  invoke.mockClear();
  listen.mockClear();
  open.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  it('fills the defaults, flags nothing and shows no preview', async () => {
    await showPage();
    expect(count()).toHaveValue('10');
    expect(format()).toHaveTextContent('jpg');
    expect(height()).toHaveValue('200');
    expect(width()).toHaveValue('200');
    expect(start()).toHaveValue('2024-03-05 09:07:02');
    expect(step()).toHaveValue('3600');
    expect(path()).toHaveValue(DEFAULT_PATH);
    for (const input of [count(), height(), width(), start(), step(), path()]) {
      expect(input).not.toBeDisabled();
      expect(input).toHaveAttribute('aria-invalid', 'false');
    }
    expect(startButton()).toBeEnabled();
    expect(stopButton()).toBeDisabled();
    expect(previewSwitch()).not.toBeChecked();
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(previewImage()).toBeNull();
    expect(progressLine()).toHaveTextContent(/^0\/10$/);
  });

  it('subscribes first, then asks for the folder, then cancels previews twice and nothing more', async () => {
    await showPage();
    expect(native.log).toEqual([
      'listen counter_update',
      'resourceDir',
      'stop_pre_image',
      'stop_pre_image',
    ]);
    // Events from any window: no target given.
    expect(listen.mock.calls[0][2]?.target).toBeUndefined();
    expect(callsOf('stop_pre_image')).toEqual([undefined, undefined]);
  });

  it.each([
    ['without a prefix', 'C:\\Tools\\', 'C:\\Tools\\output'],
    ['a POSIX folder', '/opt/vostrel/', '/opt/vostrel/output'],
  ])('takes the resource folder %s', async (_, dir, expected) => {
    native.resourceDir = () => Promise.resolve(dir);
    render(<MainPage />);
    expect(await screen.findByDisplayValue(expected)).toBe(path());
  });

  it('leaves the path empty when the resource folder is not known', async () => {
    native.resourceDir = () => Promise.reject('no folder');
    render(<MainPage />);
    await settle();
    expect(path()).toHaveValue('');
    expect(start()).toHaveValue('2024-03-05 09:07:02');
  });
});

describe('fields', () => {
  it('stores trimmed texts, flags failures and blocks START while any field is flagged', async () => {
    await showPage();
    type(count(), '  12 ');
    expect(count()).toHaveValue('12');
    for (const [input, bad] of [
      [count, '1e3'],
      [height, '0'],
      [width, '4294967296'],
      [step, '-1'],
      [start, '2024-02-31 10:00:00'],
    ] as const) {
      type(input(), bad);
      expect(input()).toHaveValue(bad);
      expect(input()).toHaveAttribute('aria-invalid', 'true');
      expect(startButton()).toBeDisabled();
    }
    type(count(), '5');
    type(height(), '200');
    type(width(), '200');
    type(step(), '');
    expect(startButton()).toBeDisabled();
    type(start(), ' 2024-02-29   10:00:00 ');
    expect(start()).toHaveValue('2024-02-29 10:00:00');
    expect(startButton()).toBeEnabled();
  });

  it('resets the progress count when the count changes and shows success at 0/0', async () => {
    await showPage();
    emit('3');
    expect(progressLine()).toHaveTextContent(/^3\/10$/);
    type(count(), '0');
    expect(progressLine()).toHaveTextContent(/^0\/0 success!$/);
    expect(startButton()).toBeDisabled();
  });

  it('disables the EXIF fields for png but keeps their texts and flags', async () => {
    const user = userEvent.setup();
    await showPage();
    type(step(), '1.5');
    await choosePng(user);
    expect(format()).toHaveTextContent('png');
    expect(start()).toBeDisabled();
    expect(step()).toBeDisabled();
    expect(step()).toHaveValue('1.5');
    expect(step()).toHaveAttribute('aria-invalid', 'true');
    expect(count()).toBeEnabled();
    expect(startButton()).toBeDisabled();
  });
});

describe('batch', () => {
  it('START sends the eight texts as held and locks the form; STOP unlocks it', async () => {
    await showPage();
    type(count(), ' 010 ');
    type(step(), '');
    type(path(), '  D:\\out dir ');
    await userEvent.click(startButton());

    const [args] = callsOf('create_image');
    expect(Object.entries(args!)).toEqual([
      ['imageNum', '010'],
      ['imageFormat', 'jpg'],
      ['imageHeight', '200'],
      ['imageWidth', '200'],
      ['imageString', ''],
      ['imageExif', '2024-03-05 09:07:02'],
      ['imageExifStep', ''],
      ['outputPath', '  D:\\out dir '],
    ]);
    for (const input of [count(), height(), width(), start(), step(), path()]) {
      expect(input).toBeDisabled();
    }
    expect(format()).toHaveAttribute('aria-disabled', 'true');
    expect(folderButton()).toBeDisabled();
    expect(previewSwitch()).toBeDisabled();
    expect(startButton()).toBeDisabled();
    expect(stopButton()).toBeEnabled();
    expect(within(progressLine()).getByRole('progressbar')).toBeInTheDocument();

    await userEvent.click(stopButton());
    expect(callsOf('stop_image')).toEqual([undefined]);
    expect(startButton()).toBeEnabled();
    expect(stopButton()).toBeDisabled();
    expect(count()).toBeEnabled();
    expect(within(progressLine()).queryByRole('progressbar')).toBeNull();
  });

  it.each([
    ['10', '10/10 success!'],
    ['010', '10/010'],
    ['+5', '5/+5'],
  ])('count %s: busy until the last event, then the line reads %s', async (typed, finalLine) => {
    await showPage();
    type(count(), typed);
    await userEvent.click(startButton());
    const total = Number(typed);
    for (let i = 1; i < total; i++) {
      emit(String(i));
      expect(stopButton()).toBeEnabled();
    }
    expect(progressLine()).toHaveTextContent(`${total - 1}/${typed}`);
    emit(String(total));
    expect(stopButton()).toBeDisabled();
    expect(startButton()).toBeEnabled();
    expect(progressLine()).toHaveTextContent(new RegExp(`^${finalLine.replace('+', '\\+')}$`));
  });

  it('ends the second one-image batch on a repeated event', async () => {
    await showPage();
    type(count(), '1');
    await userEvent.click(startButton());
    emit('1');
    expect(stopButton()).toBeDisabled();
    await userEvent.click(startButton());
    expect(progressLine()).toHaveTextContent(/^0\/1$/);
    expect(within(progressLine()).getByRole('progressbar')).toBeInTheDocument();
    emit('1');
    expect(stopButton()).toBeDisabled();
  });

  it('START after a finished batch counts from 0, so a batch that writes nothing never reads as success', async () => {
    await showPage();
    type(count(), '3');
    await userEvent.click(startButton());
    for (const n of ['1', '2', '3']) emit(n);
    expect(progressLine()).toHaveTextContent(/^3\/3 success!$/);

    // A folder that cannot be made: create_image answers null and no event comes.
    type(path(), '/proc/no/such/folder');
    await userEvent.click(startButton());
    await settle();
    expect(callsOf('create_image')).toHaveLength(2);
    expect(progressLine()).toHaveTextContent(/^0\/3$/);
    expect(within(progressLine()).getByRole('progressbar')).toBeInTheDocument();
    expect(stopButton()).toBeEnabled();

    await userEvent.click(stopButton());
    expect(progressLine()).toHaveTextContent(/^0\/3$/);
  });

  it('shows an event that arrives after STOP and ignores payloads that are not text', async () => {
    await showPage();
    await userEvent.click(startButton());
    emit('4');
    await userEvent.click(stopButton());
    emit('5');
    expect(progressLine()).toHaveTextContent(/^5\/10$/);
    emit(6);
    emit(null);
    expect(progressLine()).toHaveTextContent(/^5\/10$/);
    expect(startButton()).toBeEnabled();
  });

  it('keeps exactly one subscription through many renders', async () => {
    await showPage();
    for (let i = 0; i < 20; i++) {
      type(count(), String(20 + i));
      emit(String(i));
    }
    await userEvent.click(startButton());
    await userEvent.click(stopButton());
    expect(listen).toHaveBeenCalledTimes(1);
  });
});

describe('folder chooser', () => {
  it.each([
    ['a path', () => Promise.resolve('D:\\pics'), 'D:\\pics'],
    ['an extended-length path', () => Promise.resolve('\\\\?\\D:\\pics'), 'D:\\pics'],
    ['nothing (cancelled)', () => Promise.resolve(null), DEFAULT_PATH],
    ['a list', () => Promise.resolve(['D:\\a', 'D:\\b']), DEFAULT_PATH],
    ['a failure', () => Promise.reject(new Error('no dialog')), DEFAULT_PATH],
  ])('answering %s', async (_, answer, expected) => {
    await showPage();
    native.open = answer;
    await userEvent.click(folderButton());
    await settle();
    expect(open).toHaveBeenCalledWith({ directory: true, multiple: false, defaultPath: DEFAULT_PATH });
    expect(path()).toHaveValue(expected);
  });
});

describe('preview', () => {
  const previewCalls = () =>
    native.log.filter((c) => ['stop_pre_image', 'create_pre_image', 'get_task_result'].includes(c));

  it('switching on shows the spinner, then the image, and sends the seven texts', async () => {
    await showPage();
    emit('3');
    native.log = [];
    const result = deferred();
    native.answers.get_task_result = () => result.promise;

    await userEvent.click(previewSwitch());
    await settle();
    expect(progressLine()).toHaveTextContent(/^0\/10$/);
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    expect(native.log).toEqual(['stop_pre_image', 'create_pre_image', 'get_task_result']);
    expect(Object.entries(callsOf('create_pre_image')[0]!)).toEqual([
      ['imageNum', '10'],
      ['imageFormat', 'jpg'],
      ['imageHeight', '200'],
      ['imageWidth', '200'],
      ['imageString', ''],
      ['imageExif', '2024-03-05 09:07:02'],
      ['imageExifStep', '3600'],
    ]);

    await act(async () => result.resolve(PNG_URL));
    expect(previewImage()).toHaveAttribute('src', PNG_URL);
    expect(screen.queryByRole('progressbar')).toBeNull();

    await userEvent.click(previewSwitch());
    expect(previewImage()).toBeNull();
    expect(native.log[native.log.length - 1]).toBe('stop_pre_image');
  });

  it('sends nothing when only the step or the output path changes', async () => {
    await showPage();
    await userEvent.click(previewSwitch());
    await settle();
    const before = invoke.mock.calls.length;
    type(step(), '60');
    type(path(), 'E:\\elsewhere');
    await settle();
    expect(invoke.mock.calls.length).toBe(before);
  });

  it('requests again for a new height and for each format change', async () => {
    const user = userEvent.setup();
    await showPage();
    await user.click(previewSwitch());
    await settle();
    expect(previewImage()).toHaveAttribute('src', PNG_URL);
    native.log = [];
    const result = deferred();
    native.answers.get_task_result = () => result.promise;
    type(height(), '300');
    await settle();
    // The old image goes at once; the new one replaces the spinner.
    expect(previewImage()).toBeNull();
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    await act(async () => result.resolve('data:image/png;base64,NEW='));
    expect(previewImage()).toHaveAttribute('src', 'data:image/png;base64,NEW=');
    await choosePng(user);
    await settle();
    expect(previewCalls()).toEqual([
      'stop_pre_image', 'create_pre_image', 'get_task_result',
      'stop_pre_image', 'create_pre_image', 'get_task_result',
    ]);
    expect(callsOf('create_pre_image').map((a) => [a!.imageHeight, a!.imageFormat])).toEqual([
      ['200', 'jpg'],
      ['300', 'jpg'],
      ['300', 'png'],
    ]);
  });

  it('a flagged field cancels without requesting and keeps the last image', async () => {
    await showPage();
    await userEvent.click(previewSwitch());
    await settle();
    expect(previewImage()).toHaveAttribute('src', PNG_URL);
    native.log = [];
    type(width(), '-5');
    await settle();
    expect(native.log).toEqual(['stop_pre_image']);
    expect(previewImage()).toHaveAttribute('src', PNG_URL);
  });

  it('switching on while a field is flagged shows the spinner, not the last image', async () => {
    await showPage();
    await userEvent.click(previewSwitch());
    await settle();
    await userEvent.click(previewSwitch());
    type(start(), '2023-02-29 10:00:00');
    native.log = [];
    await userEvent.click(previewSwitch());
    await settle();
    expect(native.log).toEqual(['stop_pre_image']);
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    expect(previewImage()).toBeNull();
  });

  it('sends create_pre_image only once that run’s stop_pre_image has settled', async () => {
    const user = userEvent.setup();
    await showPage();
    const stops = [deferred(), deferred()];
    let nextStop = 0;
    native.answers.stop_pre_image = () => stops[nextStop++].promise;

    await user.click(previewSwitch());
    type(height(), '300');
    await settle();
    expect(native.log.slice(-2)).toEqual(['stop_pre_image', 'stop_pre_image']);
    expect(callsOf('create_pre_image')).toEqual([]);

    // The second run's stop settles first: its request goes, the first waits.
    await act(async () => stops[1].reject('Not running.'));
    await settle();
    expect(callsOf('create_pre_image').map((a) => a!.imageHeight)).toEqual(['300']);

    await act(async () => stops[0].resolve(null));
    await settle();
    expect(callsOf('create_pre_image').map((a) => a!.imageHeight)).toEqual(['300', '200']);
  });

  it.each([
    ['create_pre_image is rejected', { create_pre_image: () => Promise.reject('x') }, 0],
    ['get_task_result is rejected', { get_task_result: () => Promise.reject('x') }, 1],
    ['get_task_result answers null', { get_task_result: () => Promise.resolve(null) }, 1],
  ])('the spinner stays when %s', async (_, answers, resultCalls) => {
    await showPage();
    Object.assign(native.answers, answers);
    await userEvent.click(previewSwitch());
    await settle();
    expect(callsOf('get_task_result')).toHaveLength(resultCalls);
    expect(screen.getByRole('progressbar')).toBeInTheDocument();
    expect(previewImage()).toBeNull();
  });
});
