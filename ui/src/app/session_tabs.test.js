import { describe, expect, it } from 'vitest';
import {
  clickTab,
  closeTab,
  paneBox,
  quickTab,
  sameTerminalList,
  serverTab,
  splitPanes,
  tabMenuPosition,
  tabStatus,
  toggleSplitFromMenu,
  withTab,
  withoutSplitId,
} from './session_tabs.js';

const tabs = ['session-1', 'session-2', 'session-3'].map((id) => ({ id }));

describe('opening tabs', () => {
  it('a saved server opens once; a second open only selects it', () => {
    const server = { id: 7, name: 'web', mirrors: '[]', run_on_connect: 'uptime' };
    const t = serverTab(server);
    expect(t).toEqual({ id: 'session-7', serverId: 7, serverName: 'web', mirrors: '[]', runOnConnect: 'uptime' });
    const once = withTab([], t);
    expect(withTab(once, serverTab(server))).toBe(once);
  });

  it('two quick connects to one host are two tabs', () => {
    const auth = { host: 'h', port: 22, username: 'root' };
    const a = quickTab(auth, 1000);
    const b = quickTab(auth, 1001);
    expect(a).toMatchObject({ id: 'session-quick-1000', serverId: 0, serverName: 'root@h:22', quickAuth: auth });
    expect(withTab(withTab([], a), b).map((t) => t.id)).toEqual(['session-quick-1000', 'session-quick-1001']);
  });
});

describe('clicking tabs', () => {
  it.each([
    ['plain click outside the split empties it', { activeView: 'session-1', split: ['session-1', 'session-2'] }, 'session-3', false, { activeView: 'session-3', split: [] }],
    ['plain click inside the split keeps it', { activeView: 'session-1', split: ['session-1', 'session-2'] }, 'session-2', false, { activeView: 'session-2', split: ['session-1', 'session-2'] }],
    ['ctrl-click starts a split', { activeView: 'session-1', split: [] }, 'session-2', true, { activeView: 'session-1', split: ['session-1', 'session-2'] }],
    ['ctrl-click appends', { activeView: 'session-1', split: ['session-1', 'session-2'] }, 'session-3', true, { activeView: 'session-1', split: ['session-1', 'session-2', 'session-3'] }],
    ['ctrl-click on a member of two ends the split', { activeView: 'session-1', split: ['session-1', 'session-2'] }, 'session-2', true, { activeView: 'session-1', split: [] }],
    ['ctrl-click on the active tab is a plain click', { activeView: 'session-1', split: [] }, 'session-1', true, { activeView: 'session-1', split: [] }],
    ['ctrl-click from a non-session view is a plain click', { activeView: 'nodes', split: [] }, 'session-2', true, { activeView: 'session-2', split: [] }],
  ])('%s', (_name, state, id, mod, expected) => {
    expect(clickTab(state, id, mod)).toEqual(expected);
  });
});

describe('split view', () => {
  it.each([
    ['menu check on the active tab starts a split', { activeView: 'session-1', split: [] }, 'session-1', 'session-2', true, { activeView: 'session-1', split: ['session-1', 'session-2'] }],
    ['menu check on the active tab appends', { activeView: 'session-1', split: ['session-1', 'session-2'] }, 'session-1', 'session-3', true, { activeView: 'session-1', split: ['session-1', 'session-2', 'session-3'] }],
    ['menu check from another tab makes it active with a pair', { activeView: 'session-1', split: ['session-1', 'session-3'] }, 'session-2', 'session-3', true, { activeView: 'session-2', split: ['session-2', 'session-3'] }],
    ['menu uncheck below two empties', { activeView: 'session-1', split: ['session-1', 'session-2'] }, 'session-1', 'session-2', false, { activeView: 'session-1', split: [] }],
  ])('%s', (_n, state, menuId, other, checked, expected) => {
    expect(toggleSplitFromMenu(state, menuId, other, checked)).toEqual(expected);
  });

  it('panes only while a session tab of the split is active, only open tabs', () => {
    expect(splitPanes(tabs, ['session-1', 'session-2'], 'session-1')).toEqual(['session-1', 'session-2']);
    expect(splitPanes(tabs, ['session-1', 'session-2'], 'nodes')).toBeNull();
    expect(splitPanes(tabs, ['session-1', 'session-2'], 'session-3')).toBeNull();
    expect(splitPanes(tabs, ['session-1', 'session-9'], 'session-1')).toBeNull();
    expect(paneBox(1, 3)).toEqual({ left: 100 / 3, width: 100 / 3 });
  });

  it('removing one of two panes ends the split', () => {
    expect(withoutSplitId(['session-1', 'session-2'], 'session-2')).toEqual([]);
    expect(withoutSplitId(['session-1', 'session-2', 'session-3'], 'session-2')).toEqual(['session-1', 'session-3']);
  });
});

describe('closing a tab', () => {
  const state = {
    tabs,
    statuses: { 'session-1': 'connected', 'session-2': 'failed' },
    terminals: { 'session-2': { list: [] } },
    split: ['session-1', 'session-2', 'session-3'],
    pins: [{ sessionId: 'session-2', terminalId: 'session-2-term-0' }, { sessionId: 'session-1', terminalId: 'session-1-term-0' }],
    activeView: 'session-2',
  };

  it('a split of three becomes two; the active tab falls back to the servers', () => {
    const next = closeTab(state, 'session-2');
    expect(next.tabs.map((t) => t.id)).toEqual(['session-1', 'session-3']);
    expect(next.statuses).toEqual({ 'session-1': 'connected' });
    expect(next.terminals).toEqual({});
    expect(next.split).toEqual(['session-1', 'session-3']);
    expect(next.pins).toEqual([{ sessionId: 'session-1', terminalId: 'session-1-term-0' }]);
    expect(next.activeView).toBe('nodes');
  });

  it('closing one of a split of two ends it; another active view stays', () => {
    const next = closeTab({ ...state, split: ['session-1', 'session-3'], activeView: 'session-1' }, 'session-3');
    expect(next.split).toEqual([]);
    expect(next.activeView).toBe('session-1');
  });
});

describe('small rules', () => {
  it.each([
    [[{ id: 'a', title: 'x' }], [{ id: 'a', title: 'x' }], true],
    [[{ id: 'a', title: 'x' }], [{ id: 'a', title: 'y' }], false],
    [[{ id: 'a', title: 'x' }, { id: 'b', title: 'x' }], [{ id: 'b', title: 'x' }, { id: 'a', title: 'x' }], false],
    [undefined, [], false],
  ])('terminal lists %j and %j are the same: %s', (a, b, same) => {
    expect(sameTerminalList(a, b)).toBe(same);
  });

  it.each([
    [100, 100, 1920, 1080, { x: 100, y: 100 }],
    [1900, 1000, 1920, 1080, { x: 1660, y: 700 }],
    [500, 500, 200, 300, { x: 0, y: 0 }],
  ])('menu at %i,%i in %ix%i', (x, y, w, h, expected) => {
    expect(tabMenuPosition(x, y, w, h)).toEqual(expected);
  });

  it('a tab without a report counts as connecting', () => {
    expect(tabStatus({}, 'session-1')).toBe('connecting');
    expect(tabStatus({ 'session-1': 'failed' }, 'session-1')).toBe('failed');
  });
});
