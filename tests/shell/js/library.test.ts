import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { invoke } from '../../../wixal/js/core';
import { open } from '../../../wixal/js/dialog';
import { listen } from '../../../wixal/js/event';
import { resourceDir } from '../../../wixal/js/path';

// Stands in for the registry that the shell injects into every page.
class FakeBridge {
  callbacks = new Map<number, (value: unknown) => void>();
  posted: Record<string, unknown>[] = [];
  next = 100;
  register = (fn: (value: unknown) => void) => {
    this.callbacks.set(++this.next, fn);
    return this.next;
  };
  unregister = (id: number) => {
    this.callbacks.delete(id);
  };
  post = (message: unknown) => {
    this.posted.push(message as Record<string, unknown>);
  };
  call = (id: number, value: unknown) => {
    this.callbacks.get(id)?.(value);
  };
  last() {
    return this.posted[this.posted.length - 1] as {
      cmd: string; callback: number; error: number; args: Record<string, unknown>; service?: string;
    };
  }
}

let bridge: FakeBridge;
const g = globalThis as unknown as { window?: unknown };

beforeEach(() => {
  bridge = new FakeBridge();
  g.window = { __wixal__: bridge };
});
afterEach(() => {
  delete g.window;
});

describe('invoke', () => {
  it('posts one message and settles once, forgetting both callbacks', async () => {
    const reply = invoke('greet', { message: 'abc' });
    const m = bridge.last();
    expect(m).toEqual({ cmd: 'greet', callback: m.callback, error: m.error, args: { message: 'abc' } });
    expect(m.callback).not.toBe(m.error);
    bridge.call(m.callback, '入力文字: abc');
    bridge.call(m.error, 'late');  // a second answer finds nothing
    await expect(reply).resolves.toBe('入力文字: abc');
    expect(bridge.callbacks.size).toBe(0);
  });

  it('rejects with the value the shell rejects with', async () => {
    const reply = invoke('Greet');
    bridge.call(bridge.last().error, 'command Greet not found');
    await expect(reply).rejects.toBe('command Greet not found');
    expect(bridge.callbacks.size).toBe(0);
  });

  it('rejects without a bridge, and when the post fails', async () => {
    delete g.window;
    await expect(invoke('greet')).rejects.toThrow('wixal bridge not available');
    g.window = { __wixal__: bridge };
    bridge.post = () => {
      throw new Error('gone');
    };
    await expect(invoke('greet')).rejects.toThrow('gone');
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe('page services', () => {
  it('listen subscribes a lasting handler and unlisten drops it once', async () => {
    const seen: unknown[] = [];
    const subscribed = listen<string>('counter_update', (e) => seen.push(e.payload));
    const m = bridge.last();
    expect(m.service).toBe('event.listen');
    expect(m.args).toEqual({ event: 'counter_update', target: null, handler: m.args.handler });
    bridge.call(m.callback, 7);
    const unlisten = await subscribed;

    const handler = m.args.handler as number;
    for (const payload of ['1', '2']) bridge.call(handler, { event: 'counter_update', windowLabel: 'main', payload, id: 7 });
    expect(seen).toEqual(['1', '2']);

    unlisten();
    unlisten();
    const unlistens = bridge.posted.filter((p) => p.service === 'event.unlisten');
    expect(unlistens.map((p) => p.args)).toEqual([{ id: 7 }]);
    bridge.call(handler, { payload: '3' });
    expect(seen).toEqual(['1', '2']);
  });

  it('a refused subscription forgets its handler', async () => {
    const subscribed = listen('bad name!', () => {});
    bridge.call(bridge.last().error, 'invalid event name');
    await expect(subscribed).rejects.toBe('invalid event name');
    expect(bridge.callbacks.size).toBe(0);
  });

  it('open and resourceDir name their services', async () => {
    const chosen = open({ directory: true, multiple: false, defaultPath: '/tmp' });
    expect(bridge.last()).toMatchObject({
      service: 'dialog.open',
      args: { directory: true, multiple: false, defaultPath: '/tmp' },
    });
    bridge.call(bridge.last().callback, null);
    await expect(chosen).resolves.toBeNull();

    const dir = resourceDir();
    expect(bridge.last().service).toBe('path.resourceDir');
    bridge.call(bridge.last().callback, '/opt/vostrel/');
    await expect(dir).resolves.toBe('/opt/vostrel/');
  });
});
