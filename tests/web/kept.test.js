// Kept packages on the page: going back to a kept version, a repair that says what differs, a
// plug-in held at its version, and the settings of what is kept.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { loadApp, fakeNative, drawn } = require('./load.js');

const PLUGINS = [
  { id: 'tarvo-verb', name: 'Tarvo Verb', description: 'Reverb', version: '2.5.0', line: 'tarvo', line_name: 'Tarvo', size: 48200000 },
  { id: 'yoln-rack', name: 'Yoln Rack', description: 'Rack', version: '1.1', line: 'yoln', line_name: 'Yoln' },
  { id: 'brevaton-comp', name: 'Brevaton Comp', description: 'Comp', version: '3.0', line: 'brevaton', line_name: 'Brevaton' }
];
const INSTALLED = { 'tarvo-verb': '2.5.0', 'yoln-rack': '1.0', 'brevaton-comp': '3.0' };
const CACHE = { keep: true, limit: 2e9, used: 96400000, back: { 'tarvo-verb': '2.4.1' },
  kept: [{ plugin: 'tarvo-verb', version: '2.5.0', size: 48200000 }, { plugin: 'tarvo-verb', version: '2.4.1', size: 48200000 }] };

function page(answers = {}) {
  const fake = fakeNative({ install: { ok: true }, installed: INSTALLED, packageCache: CACHE, setToken: null, ...answers });
  const loaded = loadApp({ native: fake.native });
  Object.assign(loaded.page.state, { view: 'app', tab: 'plugins', plugins: PLUGINS, installed: INSTALLED, cache: CACHE });
  loaded.page.setLang('en');
  return { ...loaded, fake };
}

const click = (p, action, id) => p.actions[action]({ getAttribute: name => (name === 'data-id' ? id : null) });
const rowOf = (root, id) => root.innerHTML.slice(root.innerHTML.indexOf(`data-plugin="${id}"`)).split('</li>')[0];
const actionsOf = html => Array.from(html.matchAll(/data-action="([^"]+)"[^>]*>([^<]*)</g), m => `${m[1]}:${m[2]}`);
const spoken = loaded => [...loaded.regions.status.said, ...loaded.regions.alert.said];
const updatable = loaded => vm.runInContext('updatable().map(plugin => plugin.id)', loaded.context);
const installsOf = fake => fake.calls.filter(c => c.name === 'install').map(c => JSON.parse(JSON.stringify(c.args[0])));

test('More opens a row\'s further actions in its place: going back to the kept version, repair, hold', async () => {
  const loaded = page();
  const { page: p, root, fake } = loaded;
  p.render();
  assert.deepEqual(actionsOf(rowOf(root, 'tarvo-verb')), ['ask-remove:Remove', 'row-more:\u22ef', 'manual:Open manual']);
  await click(p, 'row-more', 'tarvo-verb');
  await drawn();
  assert.deepEqual(actionsOf(rowOf(root, 'tarvo-verb')), ['go-back:Go back to 2.4.1', 'repair:Repair', 'show-folder:Show in folder', "hold:Don't update", 'row-less:Close']);
  assert.ok(rowOf(root, 'tarvo-verb').includes('aria-label="Go back to 2.4.1 Tarvo Verb" aria-describedby="status-tarvo-verb"'));
  // Nothing kept below 1.0 and an update waiting: neither going back nor a repair.
  await click(p, 'row-more', 'yoln-rack');
  await drawn();
  assert.deepEqual(actionsOf(rowOf(root, 'yoln-rack')), ['show-folder:Show in folder', "hold:Don't update", 'row-less:Close']);
  assert.deepEqual(actionsOf(rowOf(root, 'tarvo-verb')).slice(-1), ['manual:Open manual'], 'one row open at a time');

  // Going back installs the kept version from the cache alone, said as such.
  await click(p, 'row-more', 'tarvo-verb');
  let settle;
  fake.native.install = (...args) => { fake.calls.push({ name: 'install', args }); return new Promise(r => { settle = r; }); };
  const going = click(p, 'go-back', 'tarvo-verb');
  await drawn();
  assert.deepEqual(installsOf(fake), [[{ plugin: 'tarvo-verb', version: '2.4.1', size: 48200000, from: 'kept' }]]);
  fake.emit('installProgress', { plugin: 'tarvo-verb', phase: 'unpacking', done: 1, total: 1, index: 1, count: 1 });
  await drawn();
  assert.ok(rowOf(root, 'tarvo-verb').includes('>Going back</button>'), rowOf(root, 'tarvo-verb'));
  fake.native.installed = () => Promise.resolve({ ...INSTALLED, 'tarvo-verb': '2.4.1' });
  settle({ ok: true });
  await going;
  await drawn();
  assert.ok(spoken(loaded).includes('Tarvo Verb is back at 2.4.1.'), spoken(loaded));
});

test('a failed going back says why and Retry goes back again rather than updating', async () => {
  const { page: p, fake } = page({ install: { ok: false, error: 'not_kept' } });
  await click(p, 'go-back', 'tarvo-verb');
  assert.equal(p.failureText(p.state.failure), 'Tarvo Verb: the kept copy of that version is no longer on this computer. Nothing was changed.');
  await click(p, 'retry');
  assert.deepEqual(installsOf(fake).map(list => list[0].from + ' ' + list[0].version), ['kept 2.4.1', 'kept 2.4.1']);
});

test('repair says what differs from the kept package, then places that version again', async () => {
  const cases = [
    { check: { kept: true, changed: 1, missing: 1, extra: 0 },
      during: 'Tarvo Verb: 1 file changed, 1 missing; placing 2.5.0 again from the kept copy.',
      after: 'Tarvo Verb repaired (1 file changed, 1 missing).' },
    { check: { kept: true, changed: 0, missing: 0, extra: 3 },
      during: 'Tarvo Verb: 3 extra; placing 2.5.0 again from the kept copy.', after: 'Tarvo Verb repaired (3 extra).' },
    { check: { kept: true, changed: 0, missing: 0, extra: 0 },
      during: 'Tarvo Verb: every file is as 2.5.0 has it; placing it again from the kept copy.', after: 'Tarvo Verb repaired.' },
    { check: { kept: false },
      during: 'Tarvo Verb: no copy of 2.5.0 is kept on this computer; downloading it to place it again.', after: 'Tarvo Verb repaired.' }
  ];
  for (const c of cases) {
    let during = '';
    const { page: p, fake } = page({ checkBundles: c.check, install: () => { during = p.state.note; return { ok: true }; } });
    await click(p, 'repair', 'tarvo-verb');
    assert.deepEqual(fake.calls.find(call => call.name === 'checkBundles').args, ['tarvo-verb', '2.5.0']);
    assert.deepEqual(installsOf(fake), [[{ plugin: 'tarvo-verb', version: '2.5.0', size: 48200000, from: 'kept-or-server' }]]);
    assert.equal(during, c.during);
    assert.equal(p.state.note, c.after);
  }

  // Installed at a version neither kept nor served: nothing to place again.
  const { page: p, fake } = page();
  await click(p, 'repair', 'yoln-rack');
  assert.deepEqual(fake.calls.map(call => call.name), []);

  // Kept when the row was drawn, found damaged (and deleted) by the check, and the server serves
  // another version: said, and nothing downloaded in its place.
  const gone = page({ checkBundles: { kept: false } });
  gone.page.state.plugins = PLUGINS.map(x => x.id === 'tarvo-verb' ? { ...x, version: '2.6.0' } : x);
  await click(gone.page, 'repair', 'tarvo-verb');
  assert.deepEqual(gone.fake.calls.map(call => call.name), ['checkBundles']);
  assert.equal(gone.page.state.error, 'Tarvo Verb: The kept copy of that version is no longer on this computer.');
});

test('a held row leaves the badge and update all until released, and says so', async () => {
  let held = [];
  const loaded = page({ setHeld: (id, on) => { held = on ? [...held, id] : held.filter(x => x !== id); return held; } });
  const { page: p, root, fake } = loaded;
  p.render();
  assert.equal(p.updateCount(), 1);
  assert.deepEqual(updatable(loaded), ['yoln-rack']);

  await click(p, 'hold', 'yoln-rack');
  assert.deepEqual(fake.calls.find(call => call.name === 'setHeld').args, ['yoln-rack', true]);
  assert.equal(p.state.note, 'Yoln Rack will not be updated until you allow it.');
  await drawn();
  assert.equal(p.updateCount(), 0);
  assert.deepEqual(updatable(loaded), []);
  const row = rowOf(root, 'yoln-rack');
  assert.ok(row.includes('Held at 1.0 (1.1 available)'), row);
  assert.ok(!row.includes('data-action="install"'), 'no Update while held');
  assert.ok(!root.innerHTML.includes('data-action="update-all"'));
  assert.ok(!root.innerHTML.includes('<em aria-hidden="true">'), 'no badge');

  await click(p, 'row-more', 'yoln-rack');
  await drawn();
  assert.deepEqual(actionsOf(rowOf(root, 'yoln-rack')), ['show-folder:Show in folder', 'release:Allow updates', 'row-less:Close']);
  await click(p, 'release', 'yoln-rack');
  await drawn();
  assert.equal(p.updateCount(), 1);
  assert.ok(rowOf(root, 'yoln-rack').includes('data-action="install"'));
  assert.equal(p.state.note, 'Yoln Rack can be updated again.');
});

test('settings show the space the kept packages take, and change the limit, keeping, and empty them', async () => {
  const answered = change => ({ ...CACHE, ...change });
  const loaded = page({
    setPackageCache: change => answered(JSON.parse(JSON.stringify(change))),
    emptyPackageCache: () => answered({ used: 0, kept: [], back: {} })
  });
  const { page: p, root, fake } = loaded;
  p.state.tab = 'settings';
  p.render();
  assert.ok(root.innerHTML.includes('<small id="cache-use">Using 96.4 MB of 2 GB.</small>'), root.innerHTML);
  assert.ok(root.innerHTML.includes('aria-pressed="true" data-action="cache-limit" data-id="2000000000">2 GB</button>'));

  await click(p, 'cache-limit', '5000000000');
  await click(p, 'cache-keep', 'off');
  await click(p, 'cache-keep', 'off');
  await drawn();
  assert.deepEqual(fake.calls.filter(c => c.name === 'setPackageCache').map(c => JSON.parse(JSON.stringify(c.args[0]))),
    [{ limit: 5e9 }, { keep: false }], 'a choice already in force asks nothing');
  assert.ok(root.innerHTML.includes('Using 96.4 MB of 2 GB. Not keeping new packages.'), root.innerHTML);

  await click(p, 'cache-empty');
  await drawn();
  assert.ok(root.innerHTML.includes('<small id="cache-use">Nothing kept.</small>'));
  assert.ok(spoken(loaded).includes('The kept packages were deleted.'), spoken(loaded));
  await click(p, 'cache-empty');
  assert.equal(fake.calls.filter(c => c.name === 'emptyPackageCache').length, 1, 'nothing to empty asks nothing');

  p.setLang('pt');
  p.render();
  assert.ok(root.innerHTML.includes('<b>Pacotes guardados</b>'));
  assert.ok(root.innerHTML.includes('>Esvaziar</button>'));
});
