// The native adapter (call ids, answers, events, zoom) and the browser adapter (configuration,
// storage, the simulated installation with its progress and cancel).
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
    complete(promiseId, result) { listeners.__juce__complete({ promiseId, result }); },
    send(id, payload) { if (listeners[id]) listeners[id](payload); }
  };
}

test('native calls get consecutive ids and are settled by their own answer only', async () => {
  const backend = fakeBackend();
  const { window } = loadAdapters({ backend });
  const native = window.brevatonNative;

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

test('Control with +, - and 0 steps the web view\'s zoom through its levels up to 400 %, from the stored one', async () => {
  const backend = fakeBackend();
  const { window, style, listeners } = loadAdapters({ backend });
  const press = (key, ctrlKey = true) => {
    let prevented = false;
    listeners['document:keydown']({ key, ctrlKey, altKey: false, metaKey: false, preventDefault() { prevented = true; } });
    return prevented;
  };
  const sent = () => backend.emitted.filter(e => e.payload.name === 'setZoom').map(e => e.payload.params[0]);
  for (const key of ['=', '+', '-', '-', '-', '0']) assert.equal(press(key), true, key);
  assert.deepEqual(sent(), [1.1, 1.25, 1.1, 1, 0.9, 1]);
  assert.equal(press('+', false), false, 'without Control the page keeps the key');
  assert.equal(press('a'), false);
  assert.equal(press('0'), true);
  assert.equal(sent().length, 6, 'no change, nothing sent');
  for (let i = 0; i < 20; i++) press('+');
  assert.deepEqual(sent().slice(6), [1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4], 'up to 400 %, and no further');
  for (let i = 0; i < 20; i++) press('-');
  assert.equal(sent().pop(), 0.5, 'never below the smallest level');
  // The page is laid out by the web view's zoom, never scaled by its own.
  assert.equal(style.zoom, '');

  // The stored zoom comes back with the configuration and the keys step from it; an odd value
  // leaves them stepping from 1.
  for (const [stored, next] of [[4, 3], [1.25, 1.1], [7, 0.9], ['1.5', 0.9], [undefined, 0.9]]) {
    const again = fakeBackend();
    const fresh = loadAdapters({ backend: again });
    const answer = fresh.window.brevatonNative.config();
    again.complete(0, { api: 'x', zoom: stored });
    assert.equal((await answer).api, 'x');
    fresh.listeners['document:keydown']({ key: '-', ctrlKey: true, altKey: false, metaKey: false, preventDefault() {} });
    assert.deepEqual(again.emitted.filter(e => e.payload.name === 'setZoom').map(e => e.payload.params[0]), [next], String(stored));
  }
});

test('the first configuration is the one written into the page; every later one is asked for', async () => {
  const backend = fakeBackend();
  const { window, listeners } = loadAdapters({
    backend, initialisationData: { config: [{ api: 'http://127.0.0.1:8787', lang: 'en', zoom: 1.25 }] } });
  const native = window.brevatonNative;

  const first = await native.config();
  assert.equal(first.api, 'http://127.0.0.1:8787');
  assert.equal(backend.emitted.length, 0, 'no round trip for the first');
  listeners['document:keydown']({ key: '+', ctrlKey: true, altKey: false, metaKey: false, preventDefault() {} });
  assert.equal(backend.emitted[0].payload.params[0], 1.5, 'the keys step from its zoom');

  const second = native.config();
  assert.deepEqual(backend.emitted.map(e => e.payload.name), ['setZoom', 'config']);
  backend.complete(1, { api: 'http://127.0.0.1:9999', zoom: 1 });
  assert.equal((await second).api, 'http://127.0.0.1:9999');

  // Without the written data (a backend of an older framework), the first is asked for too.
  const older = fakeBackend();
  const plain = loadAdapters({ backend: older, initialisationData: {} });
  const asked = plain.window.brevatonNative.config();
  older.complete(0, { api: 'x' });
  assert.equal((await asked).api, 'x');
  assert.equal(older.emitted.length, 1);
});

test('without a native backend the browser adapter answers, and the browser keeps its own zoom keys', async () => {
  const { window, listeners } = loadAdapters({ storage: memoryStorage() });
  assert.equal(listeners['document:keydown'], undefined);
  const native = window.brevatonNative;
  assert.deepEqual(JSON.parse(JSON.stringify(await native.config())),
    { api: 'http://127.0.0.1:8787', version: '1.0', showcase: null, lang: null, email: '', held: [] });
  assert.equal(await native.getToken(), null);
  await native.setToken('abc');
  assert.equal(await native.getToken(), 'abc');
  assert.deepEqual({ ...(await native.installed()) }, {});
});

test('the browser adapter reads its parameters, and a stored language wins', async () => {
  const storage = memoryStorage();
  const search = '?api=http://127.0.0.1:9/x&showcase=tarvo-verb&lang=en&installError=plugin_in_use';
  let { window } = loadAdapters({ search, storage });
  assert.deepEqual(JSON.parse(JSON.stringify(await window.brevatonNative.config())),
    { api: 'http://127.0.0.1:9/x', version: '1.0', showcase: 'tarvo-verb', lang: 'en', email: '', held: [] });
  await window.brevatonNative.rememberEmail('ana@example.com');
  assert.equal((await window.brevatonNative.config()).email, 'ana@example.com');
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

test('cancelInstall is one more native call; listen hands the backend events to the page', async () => {
  const backend = fakeBackend();
  const { window } = loadAdapters({ backend });
  const native = window.brevatonNative;
  const got = [];
  native.listen('installProgress', payload => got.push(payload));
  const answered = native.cancelInstall('ignored');
  assert.deepEqual(JSON.parse(JSON.stringify(backend.emitted)),
    [{ id: '__juce__invoke', payload: { name: 'cancelInstall', params: ['ignored'], resultId: 0 } }]);
  backend.complete(0, true);
  assert.equal(await answered, true);
  const payload = { plugin: 'tarvo-verb', phase: 'downloading', done: 1, total: 2, index: 1, count: 1 };
  backend.send('installProgress', payload);
  backend.send('manualProgress', { line: 'tarvo' });
  assert.deepEqual(got, [payload]);
});

// Runs one install of the browser adapter and collects its events.
async function simulated(list, { search = '?installTime=120', storage = memoryStorage(), during } = {}) {
  const { window } = loadAdapters({ search, storage });
  const native = window.brevatonNative;
  const events = [];
  native.listen('installProgress', payload => {
    events.push({ ...payload });
    if (during) during(payload, native);
  });
  const answer = await native.install(list);
  return { answer: { ...answer }, events, storage, native };
}

test('the browser adapter reports an install as the native side does', async () => {
  const list = [{ plugin: 'tarvo-verb', version: '2.0' }, { plugin: 'yoln-rack', version: '1.1' }];
  const { answer, events, storage } = await simulated(list, { search: '?installTime=120,300' });
  assert.deepEqual(answer, { ok: true });
  assert.deepEqual(JSON.parse(storage.data['dev.installed']), { 'tarvo-verb': '2.0', 'yoln-rack': '1.1' });

  // Side by side: each item's steps in order, the first unpacked while the second still arrives.
  const steps = events.map(e => `${e.index}/${e.count} ${e.plugin} ${e.phase}`);
  const own = prefix => steps.filter(line => line.startsWith(prefix)).filter((line, i, all) => line !== all[i - 1]);
  for (const prefix of ['1/2 tarvo-verb', '2/2 yoln-rack']) {
    assert.deepEqual(own(prefix), ['downloading', 'verifying', 'unpacking', 'unpacked', 'placing'].map(p => `${prefix} ${p}`));
  }
  assert.ok(steps.indexOf('2/2 yoln-rack downloading') < steps.indexOf('1/2 tarvo-verb verifying'));
  assert.ok(steps.indexOf('1/2 tarvo-verb unpacked') < steps.lastIndexOf('2/2 yoln-rack downloading'));
  assert.deepEqual(steps.slice(-2), ['1/2 tarvo-verb placing', '2/2 yoln-rack placing']);
  for (const plugin of ['tarvo-verb', 'yoln-rack']) {
    const downloads = events.filter(e => e.plugin === plugin && e.phase === 'downloading');
    assert.ok(downloads.length >= 3, plugin);
    assert.equal(downloads[0].done, 0);
    assert.equal(downloads.at(-1).done, downloads.at(-1).total, 'one event at 100 %');
    assert.ok(downloads.every((e, i) => e.total > 0 && (i === 0 || e.done > downloads[i - 1].done)), 'growing');
  }
  // A tick of 100 ms and one event at 100 %: 120 ms and 300 ms of download, by place in the batch.
  assert.deepEqual(['tarvo-verb', 'yoln-rack'].map(p => events.filter(e => e.plugin === p && e.phase === 'downloading').length), [3, 4]);
});

test('the browser adapter cancels until it places, and runs installs one at a time', async () => {
  const storage = memoryStorage({ 'dev.installed': '{"tarvo-verb":"1.0"}' });
  let refused;
  const answers = [];
  const cancelled = await simulated([{ plugin: 'tarvo-verb', version: '2.0' }], {
    storage,
    during(payload, native) {
      if (payload.phase === 'downloading' && payload.done > 0 && answers.length === 0) {
        answers.push('asked');
        native.cancelInstall().then(v => answers.push(v));
        native.cancelInstall().then(v => answers.push(v));
      }
    }
  });
  assert.deepEqual(cancelled.answer, { ok: false, error: 'cancelled' });
  assert.deepEqual(answers, ['asked', true, false]);
  assert.equal(storage.data['dev.installed'], '{"tarvo-verb":"1.0"}');
  assert.ok(!cancelled.events.some(e => e.phase === 'unpacking' || e.phase === 'placing'));
  assert.equal(await cancelled.native.cancelInstall(), false, 'nothing runs');

  const late = await simulated([{ plugin: 'yoln-rack', version: '1.1' }], {
    during(payload, native) {
      if (payload.phase === 'placing') native.cancelInstall().then(v => { refused = v; });
    }
  });
  assert.deepEqual(late.answer, { ok: true });
  assert.equal(refused, false);

  const { window } = loadAdapters({ search: '?installTime=40', storage: memoryStorage() });
  const native = window.brevatonNative;
  const order = [];
  native.listen('installProgress', e => order.push(e.plugin));
  const first = native.install([{ plugin: 'a', version: '1' }]).then(() => order.push('answer a'));
  const second = native.install([{ plugin: 'b', version: '1' }]).then(() => order.push('answer b'));
  await Promise.all([first, second]);
  const answerA = order.indexOf('answer a');
  assert.ok(answerA > 0 && order.indexOf('b') > answerA, order.join(' '));
});

test('the browser adapter reports a manual download', async () => {
  const { window } = loadAdapters({ storage: memoryStorage() });
  const events = [];
  window.brevatonNative.listen('manualProgress', e => events.push({ ...e }));
  await window.brevatonNative.openManual('yoln');
  assert.equal(events.length, 2);
  assert.deepEqual(events.map(e => [e.line, e.phase, e.done === e.total]),
    [['yoln', 'downloading', false], ['yoln', 'downloading', true]]);
});
