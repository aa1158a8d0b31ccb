// What a person expects of the installer: sizes, speed and time left in both languages, a
// failure that names its plug-in with Retry, a cancel that says nothing changed, a list that is
// fetched again, and the code step's times.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { loadApp, fakeNative, drawn } = require('./load.js');

const PLUGINS = [
  { id: 'tarvo-verb', name: 'Tarvo Verb', description: 'Reverb', version: '2.0', line: 'tarvo', line_name: 'Tarvo', size: 48200000 },
  { id: 'yoln-rack', name: 'Yoln Rack', description: 'Rack', version: '1.0', line: 'yoln', line_name: 'Yoln' },
  { id: 'brevaton-comp', name: 'Brevaton Comp', description: 'Comp', version: '3.0', line: 'brevaton', line_name: 'Brevaton', size: 900 }
];
const INSTALLED = { 'tarvo-verb': '1.0', 'brevaton-comp': '3.0' };

// The page with a clock of its own: `at(ms)` sets what Date.now answers.
function page(answers = {}) {
  const fake = fakeNative({ install: 'never', installed: INSTALLED, setToken: null, ...answers });
  const loaded = loadApp({ native: fake.native });
  vm.runInContext('globalThis.__now = 0; Date.now = () => globalThis.__now;', loaded.context);
  const at = ms => { loaded.context.__now = ms; };
  Object.assign(loaded.page.state, { view: 'app', tab: 'plugins', plugins: PLUGINS, installed: INSTALLED });
  return { ...loaded, fake, at };
}

const click = (p, action, id) => p.actions[action]({ getAttribute: name => (name === 'data-id' ? id : null) });
const later = () => { let settle; const promise = new Promise(r => { settle = r; }); return { promise, settle }; };
const progress = (plugin, phase, done, total, extra = {}) => ({ plugin, phase, done, total, index: 1, count: 1, ...extra });

test('sizes, speeds and times left read naturally in both languages', () => {
  const { page: p } = page();
  const table = [
    // bytes, pt, en
    [0, '1 kB', '1 kB'],
    [900, '1 kB', '1 kB'],
    [12345, '13 kB', '13 kB'],
    [999999, '1.000 kB', '1,000 kB'],
    [48200000, '48,2 MB', '48.2 MB'],
    [1234567890, '1,23 GB', '1.23 GB']
  ];
  for (const [bytes, pt, en] of table) {
    p.setLang('pt');
    assert.equal(p.sizeText(bytes), pt, `${bytes} pt`);
    p.setLang('en');
    assert.equal(p.sizeText(bytes), en, `${bytes} en`);
  }
  const times = [[0.2, '1 s'], [9, '9 s'], [11, '15 s'], [59.5, '1 min'], [61, '2 min'], [3599, '1 h'],
    [3600, '1 h'], [3660, '1 h 1 min'], [7322, '2 h 3 min']];
  for (const [seconds, expected] of times) assert.equal(p.durationText(seconds), expected, String(seconds));

  const batch = { phase: 'downloading', done: 10e6, total: 40e6, rate: { perSecond: 1.5e6 } };
  p.setLang('pt');
  assert.equal(p.speedText(batch), '1,5 MB/s · faltam 20 s');
  p.setLang('en');
  assert.equal(p.speedText(batch), '1.5 MB/s · 20 s left');
  assert.equal(p.speedText({ ...batch, total: 0 }), '1.5 MB/s', 'no time left without a length');
  assert.equal(p.speedText({ ...batch, rate: { perSecond: 0 } }), '', 'nothing before a rate is known');
  assert.equal(p.speedText({ ...batch, phase: 'verifying' }), '');
});

test('the speed is smoothed: a steady line converges, one stall moves it only part way', () => {
  const { page: p } = page();
  let rate = p.smoothRate(null, 'a', 0, 0);
  for (let t = 500; t <= 10000; t += 500) rate = p.smoothRate(rate, 'a', t * 1000, t);  // 1 MB/s
  assert.ok(Math.abs(rate.perSecond - 1e6) < 1, String(rate.perSecond));
  // Half a second without a byte: an unsmoothed rate would read 0.
  const stalled = p.smoothRate(rate, 'a', 10000 * 1000, 10500);
  assert.ok(stalled.perSecond > 0.8e6 && stalled.perSecond < 1e6, String(stalled.perSecond));
  // Reports closer than a quarter second keep the estimate; a new item or a count that goes
  // back starts again.
  assert.equal(p.smoothRate(stalled, 'a', 10600 * 1000, 10600), stalled);
  assert.equal(p.smoothRate(stalled, 'b', 5, 11000).perSecond, 0);
  assert.equal(p.smoothRate(stalled, 'a', 5, 11000).perSecond, 0);
});

test('a row shows the package size before installing, then speed and time left, then resuming', () => {
  const { page: p, root, fake, at } = page();
  p.setLang('en');
  p.render();
  const row = id => root.innerHTML.slice(root.innerHTML.indexOf(`data-plugin="${id}"`)).split('</li>')[0];
  assert.ok(row('tarvo-verb').includes('<small class="clipped">Download 48.2 MB</small>'), row('tarvo-verb'));
  assert.ok(!row('yoln-rack').includes('<small'), 'no size stated, none learned');
  assert.ok(!row('brevaton-comp').includes('<small'), 'an installed plug-in shows no size');

  click(p, 'install', 'yoln-rack');
  at(1000);
  fake.emit('installProgress', progress('yoln-rack', 'downloading', 0, 8e6));
  for (let t = 1500; t <= 4000; t += 500) {
    at(t);
    fake.emit('installProgress', progress('yoln-rack', 'downloading', (t - 1000) * 1000, 8e6));
  }
  const work = p.rowWork('yoln-rack');
  assert.equal(work.status, 'Downloading 3.0 of 8.0 MB');
  assert.equal(work.detail, '1.0 MB/s · 5 s left');
  p.setLang('pt');
  assert.equal(p.rowWork('yoln-rack').detail, '1,0 MB/s · faltam 5 s');

  // The line is cut: the row says it is resuming, keeps its share, and can still be cancelled.
  fake.emit('installProgress', progress('yoln-rack', 'resuming', 3e6, 8e6, { attempt: 2, attempts: 3, pauseMs: 4000 }));
  const resuming = p.rowWork('yoln-rack');
  assert.deepEqual([resuming.label, resuming.status, resuming.share, resuming.cancel, resuming.detail],
    ['Retomando', 'Retomando o download (2 de 3)', 3 / 8, true, 'Conexão perdida; tentando de novo sozinho']);
  p.setLang('en');
  assert.equal(p.rowWork('yoln-rack').status, 'Resuming the download (2 of 3)');
  assert.equal(p.rowWork('yoln-rack').detail, 'Connection lost; trying again by itself');
  // What the download learned serves the row afterwards.
  assert.equal(p.packageSize(PLUGINS[1]), 8e6);
});

test('a download that brings nothing says so on its row, keeping its share, until the bytes come back', () => {
  const { page: p, fake, at } = page();
  p.setLang('en');
  click(p, 'install', 'yoln-rack');
  at(1000);
  fake.emit('installProgress', progress('yoln-rack', 'downloading', 2e6, 8e6));
  fake.emit('installProgress', progress('yoln-rack', 'stalled', 2e6, 8e6, { quietMs: 4300, limitMs: 10000 }));
  const stalled = p.rowWork('yoln-rack');
  assert.deepEqual([stalled.label, stalled.status, stalled.share, stalled.cancel, stalled.detail],
    ['Waiting', 'Waiting for the server', 2 / 8, true, 'No data for 4 s']);
  p.setLang('pt');
  assert.deepEqual([p.rowWork('yoln-rack').status, p.rowWork('yoln-rack').detail], ['Aguardando o servidor', 'Sem dados há 4 s']);
  at(2000);
  fake.emit('installProgress', progress('yoln-rack', 'downloading', 3e6, 8e6));
  assert.equal(p.rowWork('yoln-rack').status, 'Baixando 3,0 de 8,0 MB');
});

test('the server\'s own failure and the disk\'s are named as such, the disk\'s without a plug-in', async () => {
  for (const [error, shown, title] of [
    ['server_error', 'Tarvo Verb: the server could not send the download. Nothing was changed. Try again in a few minutes.',
      'Tarvo Verb: the installation did not complete'],
    ['disk_failed', 'The disk did not keep the new files. Nothing was changed. Check the disk and try again.',
      'The disk did not keep the new files. Nothing was changed. Check the disk and try again.'],
  ]) {
    const { page: p, root, fake } = page({ install: () => ({ ok: false, error }) });
    p.setLang('en');
    await click(p, 'install', 'tarvo-verb');
    p.render();
    assert.ok(root.innerHTML.includes(`<span id="failure-text">${shown}</span>`), error);
    assert.deepEqual(fake.calls.filter(c => c.name === 'notify').map(c => c.args[0]), [title], error);
  }
});

test('a failure names its plug-in with Retry and a dismiss; Retry installs that plug-in again', async () => {
  let answer = { ok: false, error: 'network' };
  const installs = [];
  const { page: p, root, fake } = page({ install: list => { installs.push(Array.from(list, i => i.plugin)); return answer; } });
  p.setLang('en');
  await click(p, 'install', 'tarvo-verb');
  p.render();
  assert.ok(root.innerHTML.includes('<div class="notice failure" id="error-message"><span id="failure-text">' +
    'Tarvo Verb: the download did not complete. Nothing was changed.</span>'), root.innerHTML);
  assert.ok(root.innerHTML.includes('data-action="retry" aria-label="Retry installing Tarvo Verb" aria-describedby="failure-text">Retry</button>'));
  assert.ok(root.innerHTML.includes('data-action="dismiss" aria-label="Dismiss the message">Dismiss</button>'));
  const notified = fake.calls.filter(c => c.name === 'notify').map(c => c.args);
  assert.deepEqual(notified, [['Tarvo Verb: the installation did not complete',
    'Tarvo Verb: the download did not complete. Nothing was changed.']]);

  answer = { ok: true };
  await click(p, 'retry');
  assert.deepEqual(installs, [['tarvo-verb'], ['tarvo-verb']]);
  assert.equal(p.state.failure, null);
  assert.ok(!root.innerHTML.includes('class="notice'));
  // The native side writes the body of a success.
  assert.deepEqual(fake.calls.filter(c => c.name === 'notify').slice(-1)[0].args, ['Tarvo Verb updated', '']);

  // Update all that fails at its third item after placing the first two: the message names
  // what was placed, read from the scan before and after; Retry all goes over the rest.
  answer = { ok: false, error: 'corrupt_download' };
  const plugins = [...PLUGINS, { id: 'tarvo-delay', name: 'Tarvo Delay', description: 'Delay', version: '2.0', line: 'tarvo', line_name: 'Tarvo' },
    { id: 'brevaton-master', name: 'Brevaton Master', description: 'Mastering', version: '5.0', line: 'brevaton', line_name: 'Brevaton' }];
  const older = { 'brevaton-master': '4.0', 'tarvo-verb': '1.0', 'tarvo-delay': '1.0' };
  Object.assign(p.state, { plugins, installed: older });
  fake.native.installed = () => Promise.resolve({ 'brevaton-master': '5.0', 'tarvo-verb': '2.0', 'tarvo-delay': '1.0' });
  fake.calls.length = 0;
  const all = click(p, 'update-all');
  // Side by side downloads: the one the native side names as failed, not the last one heard of.
  fake.emit('installProgress', { plugin: 'tarvo-delay', phase: 'verifying', done: 1, total: 1, index: 2, count: 2 });
  fake.emit('installProgress', { plugin: 'tarvo-delay', phase: 'failed', done: 0, total: 0, index: 2, count: 2 });
  fake.emit('installProgress', { plugin: 'tarvo-verb', phase: 'downloading', done: 5, total: 9, index: 1, count: 2 });
  await all;
  p.render();
  assert.equal(p.failureText(p.state.failure), 'Tarvo Verb and Brevaton Master were updated; Tarvo Delay: the download arrived damaged.');
  p.setLang('pt');
  assert.equal(p.failureText(p.state.failure), 'Tarvo Verb e Brevaton Master foram atualizados; Tarvo Delay: o download chegou danificado.');
  p.state.failure.placed = { updated: ['tarvo-verb'], installed: [] };
  assert.equal(p.failureText({ ...p.state.failure, code: 'plugin_in_use' }),
    'Tarvo Verb foi atualizado; Tarvo Delay: o plugin está em uso. Feche os programas de áudio e tente de novo.');
  p.setLang('en');
  p.render();
  assert.ok(root.innerHTML.includes('aria-label="Retry all" aria-describedby="failure-text">Retry all</button>'));
  await click(p, 'retry');
  assert.deepEqual(installs.slice(-1), [['tarvo-delay']]);

  await click(p, 'retry');
  assert.ok(p.state.failure);
  p.actions.dismiss();
  await drawn();
  assert.equal(p.state.failure, null);
  assert.ok(!root.innerHTML.includes('class="notice'));
});

test('update all that went on past two failures names them, and Retry installs only those two', async () => {
  const installs = [];
  let answer = { ok: false, error: 'not_available', items: [
    { ok: false, error: 'not_available', plugin: 'tarvo-verb' }, { ok: true, plugin: 'brevaton-comp' },
    { ok: false, error: 'corrupt_download', plugin: 'tarvo-delay' }] };
  const plugins = [...PLUGINS, { id: 'tarvo-delay', name: 'Tarvo Delay', description: 'Delay', version: '2.0', line: 'tarvo', line_name: 'Tarvo' }];
  const older = { 'tarvo-verb': '1.0', 'tarvo-delay': '1.0', 'brevaton-comp': '2.0' };
  const { page: p, root } = page({ install: list => { installs.push(Array.from(list, i => i.plugin)); return answer; }, installed: older });
  Object.assign(p.state, { plugins, installed: older });
  for (const [lang, text, retry] of [
    ['en', '2 plugins were not installed (Tarvo Verb, Tarvo Delay); the others were. Tarvo Verb: the download is not available right now.',
      'Retry the 2 that failed'],
    ['pt', '2 plugins não foram instalados (Tarvo Verb, Tarvo Delay); os outros foram. Tarvo Verb: o download não está disponível agora.',
      'Tentar de novo os 2 que falharam']]) {
    p.setLang(lang);
    await click(p, 'update-all');
    p.render();
    assert.ok(root.innerHTML.includes(text), root.innerHTML);
    assert.ok(root.innerHTML.includes(`data-action="retry" aria-label="${retry}" aria-describedby="failure-text">${retry}</button>`), root.innerHTML);
  }
  answer = { ok: true, items: [{ ok: true, plugin: 'tarvo-verb' }, { ok: true, plugin: 'tarvo-delay' }] };
  await click(p, 'retry');
  assert.deepEqual(installs.slice(-1), [['tarvo-verb', 'tarvo-delay']]);
  assert.equal(p.state.failure, null);
});

test('remove names what goes and asks first; Keep changes nothing, Remove takes it away', async () => {
  const bundles = [
    { path: '/h/Library/Audio/Plug-Ins/Components/Tarvo Verb.component', folder: '/h/Library/Audio/Plug-Ins/Components', system: false },
    { path: '/Library/Audio/Plug-Ins/VST3/Tarvo Verb.vst3', folder: '/Library/Audio/Plug-Ins/VST3', system: true }];
  let installed = { ...INSTALLED };
  const { page: p, root, fake } = page({ bundles: { bundles }, installed: () => installed,
    remove: () => { installed = { 'brevaton-comp': '3.0' }; return { ok: true, removed: bundles.map(b => b.path) }; } });
  p.setLang('en');
  p.render();
  assert.ok(root.innerHTML.includes('data-action="ask-remove" data-id="brevaton-comp" aria-label="Remove Brevaton Comp" aria-describedby="status-brevaton-comp">Remove</button>'));
  // Shown where it lies from the row's further actions.
  await click(p, 'row-more', 'brevaton-comp');
  await drawn();
  assert.ok(root.innerHTML.includes('data-action="show-folder" data-id="brevaton-comp"'));
  p.actions['row-less']();
  assert.ok(!root.innerHTML.includes('data-action="ask-remove" data-id="yoln-rack"'), 'not installed, nothing to remove');

  await click(p, 'ask-remove', 'tarvo-verb');
  p.render();
  assert.ok(root.innerHTML.includes('Remove Tarvo Verb? This takes away Tarvo Verb.component from /h/Library/Audio/Plug-Ins/Components; ' +
    'Tarvo Verb.vst3 from /Library/Audio/Plug-Ins/VST3. Nothing else in the folders changes. ' +
    'The copies in the system folders need your administrator password.'), root.innerHTML);
  p.actions['keep-installed']();
  assert.equal(p.state.removal, null);
  assert.equal(p.state.removalEnded, 'tarvo-verb', 'the keyboard goes back to the row');
  assert.deepEqual(fake.calls.filter(c => c.name === 'remove'), [], 'Keep removes nothing');

  p.setLang('pt');
  await click(p, 'ask-remove', 'tarvo-verb');
  p.render();
  assert.ok(root.innerHTML.includes('Remover o Tarvo Verb? Saem Tarvo Verb.component de /h/Library/Audio/Plug-Ins/Components'), root.innerHTML);
  await click(p, 'confirm-remove');
  assert.deepEqual(fake.calls.filter(c => c.name === 'remove').map(c => c.args), [['tarvo-verb']]);
  assert.equal(p.state.removal, null);
  assert.equal(p.state.note, 'Tarvo Verb removido.');
  assert.deepEqual(p.state.installed, { 'brevaton-comp': '3.0' });

  await click(p, 'show-folder', 'brevaton-comp');
  assert.deepEqual(fake.calls.filter(c => c.name === 'showInFolder').map(c => c.args), [['brevaton-comp']]);
});

test('a row with an update waiting says what changes and keeps its manual', () => {
  const { page: p, root } = page();
  for (const [lang, status, manual] of [['pt', 'Atualização disponível: 1.0 → 2.0', 'Abrir manual'],
    ['en', 'Update available: 1.0 → 2.0', 'Open manual']]) {
    p.setLang(lang);
    p.render();
    const row = root.innerHTML.split('data-plugin="tarvo-verb"')[1].split('</li>')[0];
    assert.ok(row.includes(status), row);
    assert.ok(row.includes(`data-action="manual" data-id="tarvo-verb" aria-label="${manual} Tarvo Verb" aria-describedby="status-tarvo-verb">${manual}</button>`), row);
    assert.ok(/data-action="install"[^>]*>[^<]*<\/button><\/div>$/.test(row), 'Update stays the row\'s last button');
  }
});

test('without room on a disk nothing starts, and a failure for lack of space says the same', async () => {
  let free = 1.2e9;
  const space = () => ({ enough: false, packages: [{ plugin: 'tarvo-verb', size: 48200000 }],
    volumes: [{ folders: ['/h/Downloads'], free: 50e9, need: 1e8, enough: true },
      { folders: ['/h/Library/Audio/Plug-Ins/VST3', '/h/Library/Audio/Plug-Ins/Components'], free, need: 3.1e9, enough: false }] });
  const { page: p, fake } = page({ space, install: { ok: false, error: 'no_space', items: [{ ok: false, error: 'no_space', plugin: 'tarvo-verb' }] } });
  for (const [lang, text] of [['pt', 'Precisa de 3,10 GB; há 1,20 GB livres no disco de /h/Library/Audio/Plug-Ins/VST3.'],
    ['en', 'It needs 3.10 GB; there are 1.20 GB free on the disk of /h/Library/Audio/Plug-Ins/VST3.']]) {
    p.setLang(lang);
    await click(p, 'install', 'tarvo-verb');
    assert.equal(p.failureText(p.state.failure), text);
    assert.equal(p.state.batches.length, 0);
  }
  assert.deepEqual(JSON.parse(JSON.stringify(fake.calls.filter(c => c.name === 'space').map(c => c.args))),
    [[[{ plugin: 'tarvo-verb', version: '2.0', size: 48200000 }]], [[{ plugin: 'tarvo-verb', version: '2.0', size: 48200000 }]]]);
  assert.deepEqual(fake.calls.filter(c => c.name === 'install'), [], 'nothing started');

  // Room when asked, none by the time the files came: the facts asked for again.
  let asked = 0;
  const second = page({ space: () => (++asked === 1 ? { enough: true, packages: [], volumes: [] } : space()),
    install: { ok: false, error: 'no_space', items: [{ ok: false, error: 'no_space', plugin: 'tarvo-verb' }] } });
  second.page.setLang('en');
  free = 2e8;
  await click(second.page, 'install', 'tarvo-verb');
  assert.equal(second.fake.calls.filter(c => c.name === 'install').length, 1);
  assert.equal(second.page.failureText(second.page.state.failure),
    'It needs 3.10 GB; there are 200.0 MB free on the disk of /h/Library/Audio/Plug-Ins/VST3.');
});

test('a cancel says in the status line that the plug-in is as it was, or was not installed', async () => {
  const { page: p, root } = page({ install: { ok: false, error: 'cancelled' } });
  const cases = [
    ['pt', 'yoln-rack', 'Cancelado: Yoln Rack não foi instalado'], ['en', 'yoln-rack', 'Cancelled: Yoln Rack was not installed'],
    ['pt', 'tarvo-verb', 'Cancelado: Tarvo Verb está como estava'], ['en', 'tarvo-verb', 'Cancelled: Tarvo Verb is as it was']
  ];
  for (const [lang, id, text] of cases) {
    p.setLang(lang);
    await click(p, 'install', id);
    p.render();
    assert.ok(root.innerHTML.includes(`<p class="clipped" id="screen-line">${text}</p>`), root.innerHTML);
    assert.equal(p.state.failure, null);
  }
});

test('coming back scans the installed versions again, without asking the server, but not during a batch', async () => {
  const fetches = [];
  let onDisk = INSTALLED;
  const fake = fakeNative({ install: 'never', installed: () => onDisk });
  const loaded = loadApp({ native: fake.native, fetch: async (url) => { fetches.push(url); return { status: 500, text: async () => '' }; } });
  const p = loaded.page;
  vm.runInContext('globalThis.__now = 0; Date.now = () => globalThis.__now;', loaded.context);
  Object.assign(p.state, { api: 'http://x', token: 't', view: 'app', tab: 'plugins', plugins: PLUGINS, installed: INSTALLED,
    listedAt: 0 });
  p.setLang('en');

  // A windowless job put another version in place while the window was away.
  onDisk = { ...INSTALLED, 'tarvo-verb': '1.0.0' };
  await p.onWindowActive({ active: false });
  assert.equal(p.state.installed['tarvo-verb'], INSTALLED['tarvo-verb'], 'going away scans nothing');
  await p.onWindowActive({ active: true });
  assert.equal(p.state.installed['tarvo-verb'], '1.0.0', 'the disk\'s truth');
  assert.deepEqual(fetches, []);

  const scans = () => fake.calls.filter(c => c.name === 'installed').length;
  const before = scans();
  p.state.batches.push({ plugins: ['yoln-rack'] });
  await p.onWindowActive({ active: true });
  assert.equal(scans(), before, 'a running batch scans when it ends');
});

test('an install hands the native side the size the list states', async () => {
  const fake = fakeNative({ install: { ok: true }, installed: INSTALLED });
  const loaded = loadApp({ native: fake.native });
  const p = loaded.page;
  Object.assign(p.state, { api: 'http://x', token: 't', view: 'app', tab: 'plugins',
    plugins: PLUGINS.map(pl => ({ ...pl, size: 400000 })), installed: INSTALLED });
  p.setLang('en');
  await click(p, 'install', 'yoln-rack');
  const call = fake.calls.find(c => c.name === 'install');
  assert.deepEqual(JSON.parse(JSON.stringify(call.args[0])), [{ plugin: 'yoln-rack', version: PLUGINS.find(pl => pl.id === 'yoln-rack').version, size: 400000 }]);
});

test('the list is fetched again on coming back after ten minutes, and by Check for updates', async () => {
  let version = '2.0';
  const fetches = [];
  const fetch = async (url) => {
    fetches.push(url.replace('http://x', ''));
    const plugins = PLUGINS.map(pl => (pl.id === 'brevaton-comp' ? { ...pl, version } : pl));
    return { status: 200, text: async () => JSON.stringify({ plugins }) };
  };
  const fake = fakeNative({ install: 'never', installed: INSTALLED });
  const loaded = loadApp({ native: fake.native, fetch });
  const p = loaded.page;
  vm.runInContext('globalThis.__now = 0; Date.now = () => globalThis.__now;', loaded.context);
  Object.assign(p.state, { api: 'http://x', token: 't', view: 'app', tab: 'plugins', plugins: PLUGINS, installed: INSTALLED,
    listedAt: 0 });
  p.setLang('en');

  loaded.context.__now = 9 * 60 * 1000;
  await p.onWindowActive({ active: true });
  assert.deepEqual(fetches, [], 'nine minutes: not yet');
  loaded.context.__now = 10 * 60 * 1000;
  await p.onWindowActive({ active: false });
  assert.deepEqual(fetches, [], 'going away asks nothing');
  version = '3.1';
  await p.onWindowActive({ active: true });
  assert.deepEqual(fetches, ['/v1/plugins']);
  assert.equal(p.updateCount(), 2, 'the new version is seen');
  await p.onWindowActive({ active: true });
  assert.deepEqual(fetches, ['/v1/plugins'], 'just fetched');

  // Check for updates asks at once and says what it found, leaving the rest as it was.
  p.state.changingPassword = false;
  await p.actions['check-updates']();
  assert.deepEqual(fetches, ['/v1/plugins', '/v1/plugins']);
  assert.equal(p.state.note, '2 updates available.');
  assert.equal(p.state.tab, 'plugins');
  version = '3.0';
  await p.actions['check-updates']();
  assert.equal(p.state.note, '1 update available.');
  p.state.installed = { ...INSTALLED, 'tarvo-verb': '2.0' };
  fake.native.installed = () => Promise.resolve({ ...INSTALLED, 'tarvo-verb': '2.0' });
  await p.actions['check-updates']();
  assert.equal(p.state.note, 'No new updates.');
});

test('the code step: the resend link waits for its minute with the time left, and the code tells its validity', async () => {
  const starts = [];
  const fetch = async (url, request) => { starts.push(JSON.parse(request.body).email); return { status: 200, headers: new Map(), text: async () => '{}' }; };
  const loaded = loadApp({ fetch });
  const p = loaded.page;
  vm.runInContext('globalThis.__now = 0; Date.now = () => globalThis.__now;', loaded.context);
  Object.assign(p.state, { view: 'code', codeSentAt: 1000, reset: { email: 'ana@example.com', token: '', forgot: false } });
  const link = () => /<button type="button" data-action="resend"[^>]*>[^<]*<\/button>/.exec(loaded.root.innerHTML)[0];
  p.setLang('pt');
  assert.equal(p.codeTimesText(1000), 'O código vale por mais 10:00.');
  assert.equal(p.codeTimesText(16500), 'O código vale por mais 9:45.');
  loaded.context.__now = 16500;
  p.render();
  assert.equal(link(), '<button type="button" data-action="resend" aria-disabled="true">Enviar outro código em 0:45</button>');
  // Clicked while it waits: nothing is sent.
  p.onClick({ target: { closest: () => ({ getAttribute: name => (name === 'aria-disabled' ? 'true' : 'resend') }) } });
  await p.actions.resend();
  assert.deepEqual(starts, []);

  p.setLang('en');
  loaded.context.__now = 61000;
  p.render();
  assert.equal(link(), '<button type="button" data-action="resend">Send another code</button>');
  assert.equal(p.codeTimesText(61000), 'The code is valid for 9:00 more.');
  await p.actions.resend();
  await drawn();
  assert.deepEqual(starts, ['ana@example.com']);
  // Sent: said as a confirmation, not as a failure, and the wait begins again.
  assert.ok(loaded.root.innerHTML.includes('<p class="error-line confirmation" id="error-message">We sent a new code.</p>'), loaded.root.innerHTML);
  assert.ok(link().includes('Send another code in 1:00'));
  assert.equal(p.codeTimesText(661000), 'The code has expired. Ask for another one.');
});

test('every password field can be shown and tells Caps Lock; the e-mail is remembered at sign-in', async () => {
  const { page: p, root } = page();
  p.state.view = 'sign-in';
  p.render();
  assert.ok(root.innerHTML.includes('<span class="caps-lock" id="caps-password" hidden>Caps Lock ativado</span>'));
  assert.ok(root.innerHTML.includes('data-action="show-password" data-id="password"' +
    ' aria-label="Mostrar senha">Mostrar</button>'));
  assert.ok(!root.innerHTML.includes('data-action="show-password" data-id="email"'), 'not on the e-mail field');
  p.state.view = 'password';
  p.render();
  assert.equal(root.innerHTML.split('data-action="show-password"').length - 1, 2);

  const fetch = async () => ({ status: 200, text: async () => '{"plugins":[],"email":"ana@example.com"}' });
  const fake = fakeNative({ installed: {}, setToken: null, rememberEmail: true });
  const signing = loadApp({ native: fake.native, fetch });
  signing.page.state.reset.email = 'ana@example.com';
  await signing.page.actions.first;  // the module is loaded
  await vm.runInContext('enter({ token: "t" })', signing.context);
  assert.deepEqual(fake.calls.filter(c => c.name === 'rememberEmail').map(c => c.args), [['ana@example.com']]);
});
