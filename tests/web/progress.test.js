// Installations under way as the page draws them from the native side's progress events: the
// row labels, the bar, the phase, queued rows, the update-all header, cancel, and the manual.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp, fakeNative } = require('./load.js');

const PLUGINS = [
  { id: 'tarvo-verb', name: 'Tarvo Verb', description: 'Reverb', version: '2.0', line: 'tarvo', line_name: 'Tarvo' },
  { id: 'tarvo-delay', name: 'Tarvo Delay', description: 'Delay', version: '2.0', line: 'tarvo', line_name: 'Tarvo' },
  { id: 'yoln-rack', name: 'Yoln Rack', description: 'Rack', version: '1.0', line: 'yoln', line_name: 'Yoln' },
  { id: 'brevaton-comp', name: 'Brevaton Comp', description: 'Comp', version: '3.0', line: 'brevaton', line_name: 'Brevaton' }
];
const INSTALLED = { 'tarvo-verb': '1.0', 'tarvo-delay': '1.5', 'brevaton-comp': '3.0' };

function plugins(answers) {
  const fake = fakeNative({ install: 'never', installed: INSTALLED, setToken: null, ...answers });
  const { page, root } = loadApp({ native: fake.native });
  page.state.view = 'app';
  page.state.tab = 'plugins';
  page.state.plugins = PLUGINS;
  page.state.installed = INSTALLED;
  return { page, root, fake };
}

const click = (page, action, id) =>
  page.actions[action]({ getAttribute: name => (name === 'data-id' ? id : null) });

// The page asks the native side for room before it installs: the install itself starts a few turns later.
async function started(fake) {
  for (let i = 0; i < 100 && !fake.calls.some(c => c.name === 'install'); i++) await new Promise(resolve => setImmediate(resolve));
  // And the start has been spoken, as it is before any progress comes in.
  await new Promise(resolve => setTimeout(resolve, 0));
}
const event = (plugin, phase, done, total, index, count = 2) => ({ plugin, phase, done, total, index, count });

// The markup of one row, as the last render drew it.
function rowHtml(root, id) {
  const start = root.innerHTML.indexOf(`<li class="plugin-row" data-plugin="${id}">`);
  assert.ok(start >= 0, 'no row ' + id);
  const end = root.innerHTML.indexOf('<li class="plugin-row"', start + 1);
  return root.innerHTML.slice(start, end < 0 ? undefined : end);
}

// What a row shows: [label, share, status, cancel] in Portuguese and English; a row without a
// bar gives only its label.
function seen(page, id) {
  const work = page.rowWork(id);
  if (!work) return null;
  return work.share === undefined ? [work.label] : [work.label, work.share, work.status, work.cancel];
}

function expectIn(page, lang, header, rows) {
  page.setLang(lang);
  const batch = page.state.batches.find(b => b.all);
  if (header !== undefined) assert.equal(page.updateAllLabel(batch), header, `header (${lang})`);
  for (const [id, expected] of Object.entries(rows)) {
    const got = seen(page, id);
    if (expected === null) {
      assert.equal(got, null, `${id} (${lang})`);
      continue;
    }
    assert.equal(got.length, expected.length, `${id} (${lang}): ${JSON.stringify(got)}`);
    assert.equal(got[0], expected[0], `${id} label (${lang})`);
    if (expected.length > 1) {
      if (expected[1] === null) assert.equal(got[1], null, `${id} share (${lang})`);
      else assert.ok(Math.abs(got[1] - expected[1]) < 1e-9, `${id} share ${got[1]} (${lang})`);
      assert.equal(got[2], expected[2], `${id} status (${lang})`);
      assert.equal(got[3], expected[3], `${id} cancel (${lang})`);
    }
  }
}

// Each step: the event sent (null for none), then per language the header and the two rows. The
// two download side by side; the header counts the packages ready (unpacked), those under way
// and the share of all their bytes, a package of unknown length counting as the mean of those known.
const UPDATE_ALL = [
  [null,
    ['Atualizando', { 'tarvo-verb': ['Atualizando'], 'tarvo-delay': ['Na fila'] }],
    ['Updating', { 'tarvo-verb': ['Updating'], 'tarvo-delay': ['Queued'] }]],
  [event('tarvo-verb', 'downloading', 0, 2e6, 1),
    ['0 de 2 prontos, 1 em andamento · 0 %', { 'tarvo-verb': ['Atualizando 0 %', 0, 'Baixando 0,0 de 2,0 MB', true], 'tarvo-delay': ['Na fila'] }],
    ['0 of 2 ready, 1 under way · 0%', { 'tarvo-verb': ['Updating 0%', 0, 'Downloading 0.0 of 2.0 MB', true], 'tarvo-delay': ['Queued'] }]],
  // No length announced: no figure, a bar without a share, the bytes so far.
  [event('tarvo-delay', 'downloading', 0, 0, 2),
    ['0 de 2 prontos, 2 em andamento · 0 %', { 'tarvo-verb': ['Atualizando 0 %', 0, 'Baixando 0,0 de 2,0 MB', true], 'tarvo-delay': ['Atualizando', null, 'Baixando 0,0 MB', true] }],
    ['0 of 2 ready, 2 under way · 0%', { 'tarvo-delay': ['Updating', null, 'Downloading 0.0 MB', true] }]],
  [event('tarvo-verb', 'downloading', 840000, 2e6, 1),
    ['0 de 2 prontos, 2 em andamento · 21 %', { 'tarvo-verb': ['Atualizando 42 %', 0.42, 'Baixando 0,8 de 2,0 MB', true] }],
    ['0 of 2 ready, 2 under way · 21%', { 'tarvo-verb': ['Updating 42%', 0.42, 'Downloading 0.8 of 2.0 MB', true] }]],
  [event('tarvo-delay', 'downloading', 1234567, 0, 2),
    ['0 de 2 prontos, 2 em andamento · 51 %', { 'tarvo-delay': ['Atualizando', null, 'Baixando 1,2 MB', true] }],
    ['0 of 2 ready, 2 under way · 51%', { 'tarvo-delay': ['Updating', null, 'Downloading 1.2 MB', true] }]],
  // Its length proves far above the estimate: the header stays where it was rather than go back.
  [event('tarvo-delay', 'downloading', 1234567, 2e9, 2),
    ['0 de 2 prontos, 2 em andamento · 51 %', { 'tarvo-delay': ['Atualizando 0 %', 0.0006172835, 'Baixando 1,2 de 2.000,0 MB', true] }],
    ['0 of 2 ready, 2 under way · 51%', {}]],
  [event('tarvo-delay', 'downloading', 1234567890, 2e9, 2),
    ['0 de 2 prontos, 2 em andamento · 61 %', { 'tarvo-delay': ['Atualizando 61 %', 0.617283945, 'Baixando 1.234,6 de 2.000,0 MB', true] }],
    ['0 of 2 ready, 2 under way · 61%', { 'tarvo-delay': ['Updating 61%', 0.617283945, 'Downloading 1,234.6 of 2,000.0 MB', true] }]],
  // 99.99 % is not yet 100 %.
  [event('tarvo-verb', 'downloading', 1999800, 2e6, 1),
    ['0 de 2 prontos, 2 em andamento · 61 %', { 'tarvo-verb': ['Atualizando 99 %', 0.9999, 'Baixando 2,0 de 2,0 MB', true] }],
    ['0 of 2 ready, 2 under way · 61%', { 'tarvo-verb': ['Updating 99%', 0.9999, 'Downloading 2.0 of 2.0 MB', true] }]],
  [event('tarvo-verb', 'verifying', 2e6, 2e6, 1),
    ['0 de 2 prontos, 2 em andamento · 61 %', { 'tarvo-verb': ['Atualizando 100 %', 1, 'Conferindo o download', true] }],
    ['0 of 2 ready, 2 under way · 61%', { 'tarvo-verb': ['Updating 100%', 1, 'Checking the download', true] }]],
  // Unpacked while the other still arrives, and the batch can still be stopped.
  [event('tarvo-verb', 'unpacking', 2e6, 2e6, 1),
    ['0 de 2 prontos, 2 em andamento · 61 %', { 'tarvo-verb': ['Atualizando 100 %', 1, 'Descompactando', true], 'tarvo-delay': ['Atualizando 61 %', 0.617283945, 'Baixando 1.234,6 de 2.000,0 MB', true] }],
    ['0 of 2 ready, 2 under way · 61%', { 'tarvo-verb': ['Updating 100%', 1, 'Unpacking', true] }]],
  [event('tarvo-verb', 'unpacked', 2e6, 2e6, 1),
    ['1 de 2 pronto, 1 em andamento · 61 %', { 'tarvo-verb': ['Atualizando 100 %', 1, 'Pronto, aguardando os demais', true] }],
    ['1 of 2 ready, 1 under way · 61%', { 'tarvo-verb': ['Updating 100%', 1, 'Ready, waiting for the rest', true] }]],
  // More than announced stays at 100 %.
  [event('tarvo-delay', 'downloading', 3e9, 2e9, 2),
    ['1 de 2 pronto, 1 em andamento · 100 %', { 'tarvo-delay': ['Atualizando 100 %', 1, 'Baixando 3.000,0 de 2.000,0 MB', true] }],
    ['1 of 2 ready, 1 under way · 100%', { 'tarvo-delay': ['Updating 100%', 1, 'Downloading 3,000.0 of 2,000.0 MB', true] }]],
  [event('tarvo-delay', 'unpacked', 2e9, 2e9, 2),
    ['2 de 2 prontos · 100 %', { 'tarvo-delay': ['Atualizando 100 %', 1, 'Pronto, aguardando os demais', true] }],
    ['2 of 2 ready · 100%', {}]],
  // From the question on there is no cancel.
  [event('tarvo-delay', 'waiting for permission', 2e9, 2e9, 2),
    ['2 de 2 prontos · 100 %', { 'tarvo-verb': ['Atualizando 100 %', 1, 'Pronto, aguardando os demais', false], 'tarvo-delay': ['Atualizando 100 %', 1, 'Aguardando a sua autorização', false] }],
    ['2 of 2 ready · 100%', { 'tarvo-delay': ['Updating 100%', 1, 'Waiting for your permission', false] }]],
  // Events of no batch's plug-in, of no known phase or of no shape change nothing.
  [event('yoln-rack', 'downloading', 5, 10, 1),
    ['2 de 2 prontos · 100 %', { 'tarvo-delay': ['Atualizando 100 %', 1, 'Aguardando a sua autorização', false], 'yoln-rack': null }],
    ['2 of 2 ready · 100%', {}]],
  [event('tarvo-verb', 'resting', 5, 10, 1),
    ['2 de 2 prontos · 100 %', { 'tarvo-verb': ['Atualizando 100 %', 1, 'Pronto, aguardando os demais', false] }], ['2 of 2 ready · 100%', {}]],
  ['not a record', ['2 de 2 prontos · 100 %', {}], ['2 of 2 ready · 100%', {}]],
  [event('tarvo-verb', 'placing', 2e6, 2e6, 1),
    ['2 de 2 prontos · 100 %', { 'tarvo-verb': ['Atualizando 100 %', 1, 'Copiando os arquivos', false], 'brevaton-comp': null }],
    ['2 of 2 ready · 100%', { 'tarvo-verb': ['Updating 100%', 1, 'Copying the files', false] }]]
];

// The list's sizes, where it states them, stand for packages not started yet.
test('update all: a package not started counts as the size the list states', () => {
  const { page, fake } = plugins();
  page.state.plugins = PLUGINS.map(p => ({ ...p, size: p.id === 'tarvo-delay' ? 6e6 : 2e6 }));
  click(page, 'update-all');
  fake.emit('installProgress', event('tarvo-verb', 'downloading', 1e6, 2e6, 1));
  page.setLang('pt');
  assert.equal(page.updateAllLabel(page.state.batches[0]), '0 de 2 prontos, 1 em andamento · 12 %');
});

test('update all: header, row labels, bar, phase and cancel follow the events', async () => {
  const { page, fake } = plugins();
  click(page, 'update-all');
  await started(fake);
  assert.deepEqual(JSON.parse(JSON.stringify(fake.calls.find(c => c.name === 'install').args)),
    [[{ plugin: 'tarvo-verb', version: '2.0' }, { plugin: 'tarvo-delay', version: '2.0' }]]);
  for (const [sent, pt, en] of UPDATE_ALL) {
    if (sent !== null) fake.emit('installProgress', sent);
    expectIn(page, 'pt', ...pt);
    expectIn(page, 'en', ...en);
  }
});

test('one row: an Update reads "Atualizando 42 %", an Install "Instalando", and the rest stays usable', async () => {
  const { page, root, fake } = plugins();
  click(page, 'install', 'tarvo-verb');
  await started(fake);
  expectIn(page, 'pt', undefined, { 'tarvo-verb': ['Atualizando'], 'tarvo-delay': null, 'yoln-rack': null });
  fake.emit('installProgress', event('tarvo-verb', 'downloading', 420000, 1e6, 1, 1));
  expectIn(page, 'pt', undefined, { 'tarvo-verb': ['Atualizando 42 %', 0.42, 'Baixando 0,4 de 1,0 MB', true] });
  expectIn(page, 'en', undefined, { 'tarvo-verb': ['Updating 42%', 0.42, 'Downloading 0.4 of 1.0 MB', true] });

  page.setLang('pt');
  page.render();
  const row = rowHtml(root, 'tarvo-verb');
  assert.ok(row.includes('<div class="progress" role="progressbar" aria-label="Tarvo Verb" aria-valuemin="0"' +
    ' aria-valuemax="100" aria-valuenow="42"><i style="width: 42.0%"></i></div></div>'), row);
  // The three buttons are heard with their plug-in's name; the one under way stays focusable.
  assert.ok(row.includes('<button type="button" class="button secondary" data-action="cancel-install" data-id="tarvo-verb"' +
    ' aria-label="Cancelar a instalação de Tarvo Verb" aria-describedby="status-tarvo-verb">Cancelar</button>' +
    '<button type="button" class="button secondary" data-action="pause-install" data-id="tarvo-verb"' +
    ' aria-label="Pausar a instalação de Tarvo Verb" aria-describedby="status-tarvo-verb">Pausar</button>' +
    '<button type="button" class="button primary running" data-action="installing" data-id="tarvo-verb"' +
    ' aria-label="Tarvo Verb: Atualizando 42 %" aria-describedby="status-tarvo-verb" aria-disabled="true">Atualizando 42 %</button>'), row);
  // Both are described by the row's status, which is heard with them.
  assert.ok(row.includes('<u></u><div class="status-text" id="status-tarvo-verb"><span class="clipped">Baixando 0,4 de 1,0 MB<b class="percent">42 %</b></span>'), row);
  // Update all is still offered, for the update that is not under way.
  assert.ok(root.innerHTML.includes('<button type="button" class="button primary" data-action="update-all">Atualizar tudo</button>'));
  assert.ok(!rowHtml(root, 'tarvo-delay').includes('role="progressbar"'));
  assert.ok(rowHtml(root, 'tarvo-delay').includes('data-action="install" data-id="tarvo-delay" aria-label="Atualizar Tarvo Delay" aria-describedby="status-tarvo-delay">Atualizar</button>'));
  assert.ok(rowHtml(root, 'brevaton-comp').includes('>Abrir manual</button>'));

  // A click on a row already under way starts nothing.
  click(page, 'install', 'tarvo-verb');
  assert.equal(fake.calls.filter(c => c.name === 'install').length, 1);
});

test('an installation asked for during another waits queued, with no cancel of its own', () => {
  const { page, root, fake } = plugins();
  click(page, 'install', 'yoln-rack');
  click(page, 'update-all');
  assert.equal(page.state.batches.length, 2);
  expectIn(page, 'pt', 'Na fila', { 'yoln-rack': ['Instalando'], 'tarvo-verb': ['Na fila'], 'tarvo-delay': ['Na fila'] });
  fake.emit('installProgress', event('yoln-rack', 'downloading', 1e6, 4e6, 1, 1));
  expectIn(page, 'en', 'Queued', { 'yoln-rack': ['Installing 25%', 0.25, 'Downloading 1.0 of 4.0 MB', true], 'tarvo-verb': ['Queued'] });
  page.render();
  // The header of a queued update all: its label alone, no cancel, nothing more to update.
  assert.ok(root.innerHTML.includes('<button type="button" class="button primary running" data-action="update-all" aria-disabled="true">Queued</button></div>'));
  assert.ok(!root.innerHTML.includes('data-action="cancel-install" aria-label'));
});

// Answers that the test settles when it wants.
function later() {
  let settle;
  const promise = new Promise(resolve => { settle = resolve; });
  return { promise, settle };
}
const turn = () => new Promise(setImmediate);

test('cancel: offered until the batch changes the plug-in folders, asked once, and a cancelled batch shows no message', async () => {
  const installing = later();
  let cancelAnswer = true;
  const { page, root, fake } = plugins({ install: () => installing.promise, cancelInstall: () => cancelAnswer });
  const cancels = () => fake.calls.filter(c => c.name === 'cancelInstall').length;
  const done = click(page, 'update-all');

  await click(page, 'cancel-install');
  assert.equal(cancels(), 0, 'nothing to cancel before the first event');

  fake.emit('installProgress', event('tarvo-verb', 'unpacking', 1, 1, 1));
  assert.equal(page.rowWork('tarvo-verb').cancel, true, 'offered while a package is unpacked');

  fake.emit('installProgress', event('tarvo-verb', 'downloading', 1, 4, 1));
  cancelAnswer = false;
  await click(page, 'cancel-install');
  assert.equal(cancels(), 1);
  assert.equal(page.state.batches[0].cancelling, false, 'refused: cancel stays offered');

  cancelAnswer = true;
  const asked = click(page, 'cancel-install');
  assert.equal(page.state.batches[0].cancelling, true, 'at once, before the answer');
  await asked;
  assert.equal(page.state.batches[0].cancelling, true);
  page.render();
  assert.ok(root.innerHTML.includes('<button type="button" class="button secondary" data-action="cancel-install"' +
    ' aria-label="Cancelar a atualização de todos" aria-disabled="true">Cancelar</button>'));
  assert.ok(rowHtml(root, 'tarvo-verb').includes('data-action="cancel-install" data-id="tarvo-verb"' +
    ' aria-label="Cancelar a atualização de todos" aria-describedby="status-tarvo-verb" aria-disabled="true">Cancelar'));
  await click(page, 'cancel-install');
  assert.equal(cancels(), 2, 'a second click while cancelling asks nothing');

  installing.settle({ ok: false, error: 'cancelled' });
  await done;
  assert.equal(page.state.batches.length, 0);
  assert.equal(page.state.error, '');
  assert.equal(page.state.failure, null);
  // The status line says that nothing changed.
  assert.ok(root.innerHTML.includes('<p class="clipped" id="screen-line">Cancelado: os plugins estão como estavam</p>'), root.innerHTML);
  assert.deepEqual(fake.calls.slice(-3).map(c => c.name), ['installed', 'paused', 'packageCache'],
    'what is installed, paused and kept is read again');
  const html = root.innerHTML;
  assert.ok(!html.includes('class="notice') && !html.includes('role="progressbar"') && !html.includes('running'), html);
  assert.ok(html.includes('<button type="button" class="button primary" data-action="update-all">Atualizar tudo</button>'));
  assert.ok(rowHtml(root, 'tarvo-verb').includes('data-action="install" data-id="tarvo-verb" aria-label="Atualizar Tarvo Verb" aria-describedby="status-tarvo-verb">Atualizar</button>'));
});

test('Escape cancels only what the screen shows: the install on the plug-ins screen, the password form on the account screen', async () => {
  const installing = later();
  const { page, fake } = plugins({ install: () => installing.promise, cancelInstall: () => true });
  const cancels = () => fake.calls.filter(c => c.name === 'cancelInstall').length;
  const escape = () => {
    let prevented = false;
    page.onEscape({ key: 'Escape', preventDefault() { prevented = true; } });
    return prevented;
  };
  const done = click(page, 'install', 'tarvo-verb');
  fake.emit('installProgress', event('tarvo-verb', 'downloading', 1, 4, 1, 1));
  // [tab, password form open, Escape taken, cancels asked so far, form open after]
  const cases = [['settings', false, false, 0, false], ['account', false, false, 0, false],
    ['account', true, true, 0, false], ['plugins', false, true, 1, false]];
  for (const [tab, open, taken, asked, openAfter] of cases) {
    page.state.tab = tab;
    page.state.changingPassword = open;
    assert.equal(escape(), taken, `${tab}, form ${open}`);
    await turn();
    assert.equal(cancels(), asked, `${tab}, form ${open}: cancels`);
    assert.equal(page.state.changingPassword, openAfter, `${tab}, form ${open}: form`);
  }
  installing.settle({ ok: false, error: 'cancelled' });
  await done;
});

test('no cancel once the batch asks for permission or places, even for a late event of another row', async () => {
  for (const phase of ['waiting for permission', 'placing']) {
    const { page, root, fake } = plugins({ install: () => later().promise });
    click(page, 'update-all');
    fake.emit('installProgress', event('tarvo-verb', phase, 1, 1, 1));
    fake.emit('installProgress', event('tarvo-delay', 'unpacked', 1, 1, 2));
    await click(page, 'cancel-install');
    assert.equal(fake.calls.filter(c => c.name === 'cancelInstall').length, 0, phase);
    page.render();
    assert.ok(!root.innerHTML.includes('cancel-install'), phase);
  }
});

test('after the answer: a failure names its plug-in, "unauthorized" ends the session it was started in', async () => {
  // The last: signed out and in again while the batch ran; the old session's refusal leaves the new one.
  for (const [error, shown, view, signedInAgain] of [
    ['corrupt_download', 'Yoln Rack: o download chegou danificado. Nada foi alterado.', 'app'],
    ['network', 'Yoln Rack: o download não foi concluído. Nada foi alterado.', 'app'],
    ['no_such_code', 'Yoln Rack: Não deu certo. Tente de novo.', 'app'],
    ['unauthorized', '', 'sign-in'],
    ['unauthorized', '', 'app', true]
  ]) {
    const installing = later();
    const reading = later();
    const { page, fake } = plugins({ install: () => installing.promise, installed: () => reading.promise });
    page.state.token = 'old';
    const done = click(page, 'install', 'yoln-rack');
    fake.emit('installProgress', event('yoln-rack', 'placing', 1, 1, 1, 1));
    if (signedInAgain) page.state.token = 'new';
    installing.settle({ ok: false, error });
    await turn();
    // Until the installed versions are read again the row keeps its plain label, without a bar.
    assert.deepEqual([...seen(page, 'yoln-rack')], ['Instalando']);
    reading.settle(INSTALLED);
    await done;
    assert.equal(page.state.failure ? page.failureText(page.state.failure) : '', shown, error);
    assert.equal(page.state.view, view, error);
    assert.equal(page.state.token, view === 'app' ? (signedInAgain ? 'new' : 'old') : null, error);
    assert.equal(page.state.batches.length, 0, error);
  }
});

test('a manual being downloaded shows its share on the clicked button only', async () => {
  const opening = later();
  const { page, root, fake } = plugins({ openManual: () => opening.promise });
  const done = click(page, 'manual', 'brevaton-comp');
  assert.equal(page.manualLabel('brevaton-comp'), 'Abrir manual', 'a cached manual shows nothing');
  fake.emit('manualProgress', { line: 'brevaton', phase: 'downloading', done: 420, total: 1000 });
  assert.equal(page.manualLabel('brevaton-comp'), 'Baixando 42 %');
  fake.emit('manualProgress', { line: 'tarvo', phase: 'downloading', done: 999, total: 1000 });
  fake.emit('manualProgress', { line: 'brevaton', phase: 'unpacking', done: 999, total: 1000 });
  page.setLang('en');
  assert.equal(page.manualLabel('brevaton-comp'), 'Downloading 42%');
  page.render();
  assert.ok(rowHtml(root, 'brevaton-comp').includes('data-action="manual" data-id="brevaton-comp"' +
    ' aria-label="Brevaton Comp: Downloading 42%" aria-describedby="status-brevaton-comp">Downloading 42%</button>'));
  opening.settle({ ok: true });
  await done;
  assert.equal(page.state.manual, null);
  assert.ok(rowHtml(root, 'brevaton-comp').includes('>Open manual</button>'));
});

test('every phase after the download has its text in both languages', () => {
  const { page } = plugins();
  const { pt, en } = page.TEXTS;
  // Resuming tells its attempt in a text of its own.
  const later = page.PHASES.filter(phase => phase !== 'downloading' && phase !== 'resuming');
  assert.deepEqual(Object.keys(pt.phases).sort(), [...later].sort());
  assert.deepEqual(Object.keys(en.phases).sort(), [...later].sort());
  for (const phase of later) assert.ok(pt.phases[phase] && en.phases[phase] && pt.phases[phase] !== en.phases[phase], phase);
});

// What the two spoken regions were given, after the page's turn has ended.
const spokenAfter = async (regions) => {
  await new Promise(resolve => setTimeout(resolve, 5));
  return { status: regions.status.said.slice(), alert: regions.alert.said.slice() };
};

test('spoken: the start, each item of update all, every quarter of a download, the end, and errors', async () => {
  const installing = later();
  const fake = fakeNative({ install: () => installing.promise, installed: INSTALLED });
  const { page, regions } = loadApp({ native: fake.native });
  Object.assign(page.state, { view: 'app', tab: 'plugins', plugins: PLUGINS, installed: INSTALLED });
  page.setLang('en');
  const done = click(page, 'update-all');
  await started(fake);
  for (const [index, id] of [[1, 'tarvo-verb'], [2, 'tarvo-delay']]) {
    // Ten events a second for a whole download: only the quarters are spoken, each once.
    for (let done = 0; done <= 100; done += 1) fake.emit('installProgress', event(id, 'downloading', done, 100, index));
    fake.emit('installProgress', event(id, 'verifying', 100, 100, index));
  }
  fake.emit('installProgress', event('tarvo-verb', 'waiting for permission', 1, 1, 1));
  fake.emit('installProgress', event('tarvo-verb', 'waiting for permission', 1, 1, 1));
  installing.settle({ ok: false, error: 'plugin_in_use' });
  await done;
  const { status, alert } = await spokenAfter(regions);
  assert.deepEqual(status, ['Updating 2 plugins.', '1 of 2: Tarvo Verb. Tarvo Verb: 25%. Tarvo Verb: 50%. Tarvo Verb: 75%.' +
    ' 2 of 2: Tarvo Delay. Tarvo Delay: 25%. Tarvo Delay: 50%. Tarvo Delay: 75%. Waiting for your permission.']);
  assert.deepEqual(alert, ['Tarvo Verb: the plugin is in use. Nothing was changed. Quit your audio applications and try again.']);

  // A finished install says so; the same words twice are still spoken twice.
  const again = fakeNative({ install: { ok: true }, installed: INSTALLED });
  const second = loadApp({ native: again.native });
  Object.assign(second.page.state, { view: 'app', tab: 'plugins', plugins: PLUGINS, installed: INSTALLED });
  for (let i = 0; i < 2; i++) {
    await click(second.page, 'install', 'yoln-rack');
    await spokenAfter(second.regions);
  }
  assert.deepEqual(second.regions.status.said, ['Instalando Yoln Rack. Yoln Rack instalado.', 'Instalando Yoln Rack. Yoln Rack instalado.']);
  assert.notEqual(second.regions.status.textContent, 'Instalando Yoln Rack. Yoln Rack instalado.');
});

test('pause: offered beside cancel, asked once; a paused row says what it kept in both languages, Resume goes on with the paused version and Cancel discards it', async () => {
  const installing = later();
  let listed = [];
  const { page, root, fake } = plugins({ install: () => installing.promise, pauseInstall: () => true,
    paused: () => ({ paused: listed }), discardPaused: () => true });
  const asked = name => fake.calls.filter(c => c.name === name);
  const done = click(page, 'install', 'tarvo-verb');
  await started(fake);
  fake.emit('installProgress', event('tarvo-verb', 'downloading', 1.25e9, 3e9, 1, 1));
  page.render();
  assert.ok(rowHtml(root, 'tarvo-verb').includes('Cancelar</button><button type="button" class="button secondary" data-action="pause-install"' +
    ' data-id="tarvo-verb" aria-label="Pausar a instalação de Tarvo Verb" aria-describedby="status-tarvo-verb">Pausar</button>' +
    '<button type="button" class="button primary running"'), rowHtml(root, 'tarvo-verb'));

  const pausing = click(page, 'pause-install');
  assert.equal(page.state.batches[0].pausing, true, 'at once, before the answer');
  await pausing;
  await click(page, 'pause-install');
  await click(page, 'cancel-install');
  assert.equal(asked('pauseInstall').length, 1, 'a second click while pausing asks nothing');
  assert.equal(asked('cancelInstall').length, 0, 'nor does Cancel meanwhile');
  page.render();
  assert.equal((rowHtml(root, 'tarvo-verb').match(/aria-disabled="true">(Pausar|Cancelar)</g) || []).length, 2, 'both wait');

  // The native side kept a part of the version it was asked for.
  listed = [{ plugin: 'tarvo-verb', version: '2.0', done: 1.25e9, total: 3e9 }];
  installing.settle({ ok: false, error: 'paused', items: [{ ok: false, error: 'paused', plugin: 'tarvo-verb' }] });
  await done;
  page.render();
  assert.equal(page.state.failure, null);
  assert.equal(page.state.error, '');
  assert.ok(root.innerHTML.includes('<p class="clipped" id="screen-line">Pausado: Tarvo Verb guarda o que já chegou</p>'));
  const row = () => rowHtml(root, 'tarvo-verb');
  const words = {
    pt: ['Pausado em 1,2 de 3,0 GB', 'Cancelar o download pausado de Tarvo Verb', 'Cancelar', 'Retomar Tarvo Verb', 'Retomar'],
    en: ['Paused at 1.2 of 3.0 GB', 'Cancel the paused download of Tarvo Verb', 'Cancel', 'Resume Tarvo Verb', 'Resume']
  };
  for (const [lang, [status, discardName, discard, resumeName, resume]] of Object.entries(words)) {
    page.setLang(lang);
    page.render();
    assert.ok(row().includes(`<div class="status-text" id="status-tarvo-verb"><span class="clipped">${status}</span></div>`), `${lang}: ${row()}`);
    // Both described by the row's status, Resume last: the row's own button.
    assert.ok(row().endsWith(`<div class="row-actions"><button type="button" class="button secondary" data-action="discard-paused"` +
      ` data-id="tarvo-verb" aria-label="${discardName}" aria-describedby="status-tarvo-verb">${discard}</button>` +
      `<button type="button" class="button primary" data-action="resume" data-id="tarvo-verb" aria-label="${resumeName}"` +
      ` aria-describedby="status-tarvo-verb">${resume}</button></div></li>`), `${lang}: ${row()}`);
    assert.ok(row().includes('role="progressbar" aria-label="Tarvo Verb" aria-valuemin="0" aria-valuemax="100" aria-valuenow="41"'), lang);
  }
  page.setLang('pt');

  // Resume asks for the version that was paused, even when the list has moved on since.
  listed = [{ plugin: 'tarvo-verb', version: '1.9', done: 1.25e9, total: 3e9 }];
  page.state.paused = { 'tarvo-verb': listed[0] };
  const resumed = later();
  fake.native.install = (...args) => { fake.calls.push({ name: 'install', args }); return resumed.promise; };
  const going = click(page, 'resume', 'tarvo-verb');
  await started(fake);
  assert.deepEqual(JSON.parse(JSON.stringify(asked('install').slice(-1)[0].args[0])), [{ plugin: 'tarvo-verb', version: '1.9' }]);
  assert.ok(!rowHtml(root, 'tarvo-verb').includes('data-action="resume"'), 'no second Resume while it goes on');
  listed = [];
  resumed.settle({ ok: true, items: [{ ok: true, plugin: 'tarvo-verb' }] });
  await going;
  assert.deepEqual(Object.keys(page.state.paused), []);

  // Cancel on a paused row: what was kept goes, the row is as it was.
  page.state.paused = { 'tarvo-verb': { version: '2.0', done: 1, total: 3e9 } };
  await click(page, 'discard-paused', 'tarvo-verb');
  assert.deepEqual(asked('discardPaused').map(c => c.args), [['tarvo-verb']]);
  page.render();
  assert.deepEqual(Object.keys(page.state.paused), []);
  assert.ok(root.innerHTML.includes('id="screen-line">Cancelado: Tarvo Verb está como estava</p>'));
  assert.ok(row().includes('data-action="install" data-id="tarvo-verb"') && !row().includes('Pausado'), row());
});

test('a pause in update all: the paused rows keep their part, a failure beside them is named alone, and the kept share is never rounded up to the whole', async () => {
  const installing = later();
  const { page, root } = plugins({ install: () => installing.promise, pauseInstall: () => true,
    paused: { paused: [{ plugin: 'tarvo-verb', version: '2.0', done: 2.999e9, total: 3e9 }, { plugin: 'bogus', total: 'x' }] } });
  const done = click(page, 'update-all');
  installing.settle({ ok: false, error: 'paused', items: [{ ok: false, error: 'paused', plugin: 'tarvo-verb' },
    { ok: false, error: 'not_available', plugin: 'tarvo-delay' }] });
  await done;
  page.render();
  assert.deepEqual(Object.keys(page.state.paused), ['tarvo-verb'], 'an entry that is not whole is left out');
  assert.deepEqual(page.state.failure.plugins, ['tarvo-delay']);
  assert.equal(page.state.failure.code, 'not_available');
  assert.ok(rowHtml(root, 'tarvo-verb').includes('Pausado em 2,9 de 3,0 GB'), rowHtml(root, 'tarvo-verb'));
  assert.ok(!rowHtml(root, 'tarvo-delay').includes('Pausado'));

  // [kept, whole, Portuguese, English]
  const amounts = [[480e6, 960e6, '480,0 de 960,0 MB', '480.0 of 960.0 MB'], [300e3, 900e3, '300 de 900 kB', '300 of 900 kB'],
    [5e9, 3e9, '3,0 de 3,0 GB', '3.0 of 3.0 GB'], [0, 12.5e9, '0,0 de 12,5 GB', '0.0 of 12.5 GB']];
  for (const [kept, whole, pt, en] of amounts) {
    for (const [lang, expected] of [['pt', pt], ['en', en]]) {
      page.setLang(lang);
      page.state.paused = { 'tarvo-verb': { version: '2.0', done: kept, total: whole } };
      page.render();
      assert.ok(rowHtml(root, 'tarvo-verb').includes(`${lang === 'pt' ? 'Pausado em' : 'Paused at'} ${expected}<`), `${lang} ${kept}/${whole}`);
    }
  }
});

test('a pause before any byte arrived says the plug-in is as it was, and its row offers no Resume', async () => {
  const installing = later();
  const { page, root } = plugins({ install: () => installing.promise, pauseInstall: () => true, paused: { paused: [] } });
  const done = click(page, 'install', 'tarvo-verb');
  installing.settle({ ok: false, error: 'paused', items: [{ ok: false, error: 'paused', plugin: 'tarvo-verb' }] });
  await done;
  page.render();
  assert.ok(root.innerHTML.includes('id="screen-line">Pausado antes que algo chegasse: Tarvo Verb está como estava</p>'), root.innerHTML);
  assert.ok(rowHtml(root, 'tarvo-verb').includes('data-action="install"') && !rowHtml(root, 'tarvo-verb').includes('resume'));
});
