// The native adapter (call ids, answers, zoom) and the browser adapter (configuration, storage,
// the simulated installation).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadAdapters, memoryStorage } = require('./load.js');

function fakeBackend() {
  const listeners = {};
  const emitted = [];
  return {
    emitted,
    addEventListener(id, fn) { listeners[id] = fn; },
    emitEvent(id, payload) { emitted.push({ id, payload }); },
    complete(promiseId, result) { listeners.__juce__complete({ promiseId, result }); }
  };
}

test('native calls get consecutive ids and are settled by their own answer only', async () => {
  const backend = fakeBackend();
  const { window } = loadAdapters({ backend });
  const native = window.brevatonNative;
  assert.deepEqual(Object.keys(native),
    ['config', 'getToken', 'setToken', 'installed', 'install', 'openUrl', 'openManual', 'setLanguage']);

  const settled = [];
  native.installed().then(v => settled.push(['installed', v]));
  native.install([{ plugin: 'yoln-rack', version: '2.0' }], 'extra').then(v => settled.push(['install', v]));
  assert.deepEqual(JSON.parse(JSON.stringify(backend.emitted)), [
    { id: '__juce__invoke', payload: { name: 'installed', params: [], resultId: 0 } },
    { id: '__juce__invoke', payload: { name: 'install', params: [[{ plugin: 'yoln-rack', version: '2.0' }], 'extra'], resultId: 1 } }
  ]);

  backend.complete(1, { ok: true });
  backend.complete(7, 'nobody waits for this');
  await new Promise(setImmediate);
  assert.deepEqual(JSON.parse(JSON.stringify(settled)), [['install', { ok: true }]]);
  backend.complete(1, 'a second answer to the same id');
  backend.complete(0, { 'yoln-rack': '2.0' });
  await new Promise(setImmediate);
  assert.equal(settled.length, 2);
  assert.deepEqual(JSON.parse(JSON.stringify(settled[1])), ['installed', { 'yoln-rack': '2.0' }]);
  assert.equal(backend.emitted.length, 2);
});

test('the zoom scales smaller windows down and never enlarges', () => {
  const cases = [
    [1280, 762, ''], [1274, 762, ''], [1273, 762, String(1273 / 1280)],
    [1280, 758, String(758 / 762)], [1024, 700, '0.8'], [1920, 1080, '']
  ];
  for (const [width, height, zoom] of cases) {
    const { window, style, listeners } = loadAdapters({ backend: fakeBackend() });
    window.innerWidth = width;
    window.innerHeight = height;
    style.zoom = '0.5';
    listeners['document:DOMContentLoaded']();
    assert.equal(style.zoom, zoom, `${width} x ${height}`);
  }
  const { window, style, listeners } = loadAdapters({ backend: fakeBackend(), innerWidth: 1000 });
  listeners['document:DOMContentLoaded']();
  assert.equal(style.zoom, '0.78125');
  window.innerWidth = 1300;
  window.innerHeight = 800;
  listeners['window:resize']();
  assert.equal(style.zoom, '');
});

test('without a native backend the browser adapter answers, and no zoom is installed', async () => {
  const { window, listeners } = loadAdapters({ storage: memoryStorage() });
  assert.equal(listeners['document:DOMContentLoaded'], undefined);
  const native = window.brevatonNative;
  assert.deepEqual({ ...(await native.config()) },
    { api: 'http://127.0.0.1:8787', version: '1.0', showcase: null, lang: null });
  assert.equal(await native.getToken(), null);
  await native.setToken('abc');
  assert.equal(await native.getToken(), 'abc');
  assert.deepEqual({ ...(await native.installed()) }, {});
});

test('the browser adapter reads its parameters, and a stored language wins', async () => {
  const storage = memoryStorage();
  const search = '?api=http://127.0.0.1:9/x&showcase=tarvo-verb&lang=en&installError=plugin_in_use';
  let { window } = loadAdapters({ search, storage });
  assert.deepEqual({ ...(await window.brevatonNative.config()) },
    { api: 'http://127.0.0.1:9/x', version: '1.0', showcase: 'tarvo-verb', lang: 'en' });
  await window.brevatonNative.setLanguage('pt');
  ({ window } = loadAdapters({ search, storage }));
  assert.equal((await window.brevatonNative.config()).lang, 'pt');

  storage.data['dev.installed'] = '{"tarvo-verb":"1.0"}';
  const answer = await window.brevatonNative.install([{ plugin: 'tarvo-verb', version: '2.0' }]);
  assert.deepEqual({ ...answer }, { ok: false, error: 'plugin_in_use' });
  assert.equal(storage.data['dev.installed'], '{"tarvo-verb":"1.0"}');
});

test('the browser adapter installs into its stored record and survives broken storage', async () => {
  const storage = memoryStorage({ 'dev.installed': '{"yoln-rack":"1.0"}' });
  let { window } = loadAdapters({ storage });
  assert.deepEqual({ ...(await window.brevatonNative.install([
    { plugin: 'tarvo-verb', version: '2.0' }, { plugin: 'yoln-rack', version: '1.1' }])) }, { ok: true });
  assert.deepEqual(JSON.parse(storage.data['dev.installed']), { 'yoln-rack': '1.1', 'tarvo-verb': '2.0' });
  await window.brevatonNative.openManual('tarvo');
  assert.equal(storage.data['dev.opened'], '"manual:tarvo"');

  const broken = {
    getItem() { throw new Error('denied'); },
    setItem() { throw new Error('denied'); }
  };
  ({ window } = loadAdapters({ storage: broken }));
  assert.equal((await window.brevatonNative.config()).lang, null);
  assert.deepEqual({ ...(await window.brevatonNative.installed()) }, {});
  assert.deepEqual({ ...(await window.brevatonNative.install([{ plugin: 'a', version: '1' }])) }, { ok: true });

  ({ window } = loadAdapters({ storage: memoryStorage({ 'dev.installed': '{not json', 'dev.lang': '7x' }) }));
  assert.deepEqual({ ...(await window.brevatonNative.installed()) }, {});
  assert.equal((await window.brevatonNative.config()).lang, null);
});
