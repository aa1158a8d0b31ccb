// The server's plug-in list read as outside input: bad entries left out one by one, a list that
// cannot be read shown as the catalogue's rows and said so, answers bounded as they stream in.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp, fakeNative, drawn } = require('./load.js');

const GOOD = [
  { id: 'tarvo-verb', name: 'Tarvo Verb', description: 'Reverb', version: '1.2', line: 'tarvo', line_name: 'Tarvo' },
  { id: 'yoln-rack', name: 'Yoln Rack', description: 'Rack', version: '1.0.4', line: 'yoln', line_name: 'Yoln', size: 1000 }
];
const ACCOUNT = '{"email":"ana@example.com","password_changed_at":1800000000000}';

// The page signed in on its plug-ins tab, with `list` as the body of GET /v1/plugins.
async function signedIn(list, { installed = { 'yoln-rack': '1.0.4' }, lang = 'en' } = {}) {
  let answer = [200, list];
  const fetch = async url => {
    const [status, body] = url.endsWith('/v1/plugins') ? answer : [200, ACCOUNT];
    if (status === 'fail') throw new TypeError('Load failed');
    return { status, text: async () => body };
  };
  const { native } = fakeNative({ installed });
  const loaded = loadApp({ fetch, native });
  const { page } = loaded;
  page.setLang(lang);
  Object.assign(page.state, { api: 'http://srv', token: 't', view: 'app', tab: 'plugins' });
  assert.equal(await page.loadApp(), true);
  page.update();
  await drawn();
  return { ...loaded, answerWith: (status, body) => { answer = [status, body]; } };
}

const rowsOf = html => Array.from(html.matchAll(/data-plugin="([^"]+)"/g), m => m[1]);

test('each bad entry is left out with one line in the log; the rest are shown', async () => {
  const bad = [
    ['null', null],
    ['a number', 7],
    ['an id not in the catalogue', { ...GOOD[0], id: 'other-thing' }],
    ['the same id twice', GOOD[0]],
    ['a version that is a number', { ...GOOD[0], id: 'tarvo-comp', version: 2 }],
    ['an empty version', { ...GOOD[0], id: 'tarvo-comp', version: ' ' }],
    ['no name', { ...GOOD[0], id: 'tarvo-comp', name: undefined }],
    ['a name of 2,000 characters', { ...GOOD[0], id: 'tarvo-comp', name: 'x'.repeat(2000) }],
    ['a line name that is a record', { ...GOOD[0], id: 'tarvo-comp', line_name: { a: 1 } }],
    ['a size that is text', { ...GOOD[0], id: 'tarvo-comp', size: '12' }]
  ];
  for (const [what, entry] of bad) {
    const { root, logged, page } = await signedIn(JSON.stringify({ plugins: [GOOD[0], entry, GOOD[1]] }));
    assert.deepEqual(rowsOf(root.innerHTML), ['tarvo-verb', 'yoln-rack'], what);
    assert.equal(logged.length, 1, what);
    assert.match(logged[0], /^plug-in list: entry 1 left out: /, what);
    assert.equal(page.state.listUnread, false, what);
    assert.ok(root.innerHTML.includes(page.TEXTS.en.upToDate), what);
  }
});

test('a list that cannot be read shows the catalogue with what is installed, and says so', async () => {
  const deep = '['.repeat(100000) + ']'.repeat(100000);
  const many = JSON.stringify({ plugins: Array(20000).fill({ id: 'tarvo-verb' }) });
  const cases = [
    ['not an array', '{"plugins":{"tarvo-verb":{}}}', /no list of plug-ins/],
    ['an array at the top', JSON.stringify(GOOD), /no list of plug-ins/],
    ['cut short', JSON.stringify({ plugins: GOOD }).slice(0, 60), /not JSON/],
    ['nested 100,000 deep', deep, /not JSON|no list of plug-ins/],
    ['20,000 entries', many, /20000 entries, more than the 1000 read/],
    ['over the size bound', JSON.stringify({ plugins: GOOD, pad: 'x'.repeat(1100000) }), /longer than 1048576 bytes/]
  ];
  for (const lang of ['en', 'pt']) {
    for (const [what, body, reason] of cases) {
      const { root, logged, page } = await signedIn(body, { lang });
      const texts = page.TEXTS[lang];
      assert.equal(logged.length, 1, what);
      assert.match(logged[0], /^plug-in list not read: /, what);
      assert.match(logged[0], reason, what);
      assert.deepEqual(rowsOf(root.innerHTML).length, 9, what);
      assert.ok(root.innerHTML.includes(texts.listUnreadable), what);
      assert.ok(!root.innerHTML.includes(texts.upToDate), what);
      // Installed: its version and its manual; not installed: said so, and nothing to install.
      const yoln = root.innerHTML.slice(root.innerHTML.indexOf('data-plugin="yoln-rack"'));
      assert.ok(yoln.includes(texts.installed('1.0.4')) && yoln.includes('data-action="manual"'), what);
      const verb = root.innerHTML.slice(root.innerHTML.indexOf('data-plugin="tarvo-verb"'));
      const verbRow = verb.slice(0, verb.indexOf('</li>'));
      assert.ok(verbRow.includes(texts.notInstalled) && !verbRow.includes('data-action="install"'), what);
      assert.equal(page.updateCount(), 0, what);
    }
  }
});

test('Check for updates: a server failure is not a lost connection, and an unreadable list says so', async () => {
  const { page, root, answerWith } = await signedIn(JSON.stringify({ plugins: GOOD }));
  const texts = page.TEXTS.en;
  const check = async () => {
    await page.actions['check-updates']();
    await drawn();
    return page.state.note;
  };
  answerWith(500, '<html>down</html>');
  assert.equal(await check(), texts.messages.server_error);
  answerWith('fail');
  assert.equal(await check(), texts.listFailed);
  answerWith(200, '{"plugins":[null');
  assert.equal(await check(), texts.listUnreadable);
  assert.equal(rowsOf(root.innerHTML).length, 9);
  answerWith(200, JSON.stringify({ plugins: GOOD }));
  assert.equal(await check(), texts.noNewUpdates);
  assert.deepEqual(rowsOf(root.innerHTML), ['tarvo-verb', 'yoln-rack']);
  assert.ok(!texts.messages.server_error.includes('internet') && !page.TEXTS.pt.messages.server_error.includes('internet'));
});

test('an answer is read only up to its bound: an endless stream and a declared length are not read on', async () => {
  let pulled = 0;
  let cancelled = false;
  const chunk = new Uint8Array(64 * 1024).fill(32);
  const endless = () => new ReadableStream({
    pull(controller) { pulled += chunk.byteLength; controller.enqueue(chunk); },
    cancel() { cancelled = true; }
  });
  const answers = {
    '/v1/plugins': () => new Response(endless(), { status: 200 }),
    '/v1/account': () => new Response(endless(), { status: 200, headers: { 'content-length': String(1e9) } })
  };
  const { page } = loadApp({ fetch: async url => answers[url.slice('http://srv'.length)]() });
  page.state.api = 'http://srv';
  const list = await page.api('GET', '/v1/plugins');
  assert.equal(list.ok, true);
  assert.equal(list.data, null);
  assert.match(list.unread, /longer than 1048576 bytes/);
  assert.ok(cancelled, 'the stream is stopped');
  assert.ok(pulled <= page.ANSWER_LIMITS['/v1/plugins'] + 4 * chunk.byteLength, `pulled ${pulled}`);

  pulled = 0;
  cancelled = false;
  const account = await page.api('GET', '/v1/account');
  assert.match(account.unread, /longer than 65536 bytes/);
  assert.ok(cancelled);
  assert.ok(pulled <= 4 * chunk.byteLength, `pulled ${pulled} of a declared gigabyte`);

  // Within the bound, a streamed answer reads whole, multi-byte characters included.
  const body = JSON.stringify({ plugins: [{ ...GOOD[0], description: 'Reverberação' }] });
  const fine = loadApp({ fetch: async () => new Response(body, { status: 200 }) }).page;
  fine.state.api = 'http://srv';
  assert.equal((await fine.api('GET', '/v1/plugins')).data.plugins[0].description, 'Reverberação');
});

test('the account and the showcase keep only fields of the right kind', async () => {
  const answers = {
    '/v1/plugins': JSON.stringify({ plugins: GOOD }),
    '/v1/account': JSON.stringify({ email: { toString: 1 }, password_changed_at: [1] }),
    '/v1/showcase': JSON.stringify({ plugins: [null, { id: 'nope', name: 'x' }, { id: 'tarvo-verb', name: 'Tarvo Verb', description: 'Reverb' }] })
  };
  const fetch = async url => ({ status: 200, text: async () => answers[url.slice('http://srv'.length)] });
  const { page, logged } = loadApp({ fetch, native: fakeNative({ installed: {} }).native });
  Object.assign(page.state, { api: 'http://srv', token: 't' });
  assert.equal(await page.loadApp(), true);
  assert.equal(page.state.email, '');
  assert.equal(page.state.account.password_changed_at, null);
  await page.loadShowcase();
  assert.deepEqual(Array.from(page.state.showcaseList, item => item.id), ['tarvo-verb']);
  assert.deepEqual(logged, ['account: a field of the wrong kind left out', 'showcase: 2 entries left out']);

  answers['/v1/showcase'] = '{"plugins":[null]}';
  await page.loadShowcase();
  assert.equal(page.state.showcaseList.length, 9, 'the offline showcase');
});

// A row whose update carries release notes, its disclosure opened.
const notesRow = (html, id = 'tarvo-verb') => {
  const at = html.indexOf(`data-plugin="${id}"`);
  return html.slice(at, html.indexOf('</li>', at));
};
const panelText = row => {
  const m = /<div class="release-notes"[^>]*>([\s\S]*?)<\/div>/.exec(row);
  return m ? m[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&') : null;
};

test('release notes: a disclosure on a row with an update, the server\'s words as text only, in each language', async () => {
  const notes = 'Novo modo <b id="bold">Sala</b> & <img src=x onerror="alert(1)">\nMenos CPU.';
  for (const lang of ['en', 'pt']) {
    const list = JSON.stringify({ plugins: [{ ...GOOD[0], version: '3.2.0', release_notes: notes }, { ...GOOD[1], release_notes: 'Nada.' }] });
    const { page, root } = await signedIn(list, { installed: { 'tarvo-verb': '3.1.0', 'yoln-rack': '1.0.4' }, lang });
    const texts = page.TEXTS[lang];
    let row = notesRow(root.innerHTML);
    assert.ok(row.includes(`aria-expanded="false"`) && row.includes(`>${texts.whatsNew}</button>`), lang);
    assert.ok(row.includes(`aria-label="${texts.whatsNewIn('Tarvo Verb', '3.2.0')}"`), lang);
    assert.match(row, /class="release-notes"[^>]* hidden>/, 'closed, its words are not shown');
    // A row with nothing to update has nothing to disclose, whatever the list says.
    assert.ok(!notesRow(root.innerHTML, 'yoln-rack').includes('toggle-notes'), lang);

    page.actions['toggle-notes']({ getAttribute: () => 'tarvo-verb' });
    await drawn();
    row = notesRow(root.innerHTML);
    assert.ok(row.includes('aria-expanded="true"') && row.includes('aria-controls="notes-tarvo-verb"'), lang);
    assert.ok(!/class="release-notes"[^>]* hidden>/.test(row), 'open');
    // Every character as it came, none of it markup.
    assert.equal(panelText(row), notes);
    const panel = /<div class="release-notes"[^>]*>([\s\S]*?)<\/div>/.exec(row)[1];
    assert.ok(!panel.includes('<'), `${lang}: no element in the notes: ${panel}`);

    page.actions['toggle-notes']({ getAttribute: () => 'tarvo-verb' });
    await drawn();
    assert.ok(notesRow(root.innerHTML).includes('aria-expanded="false"'), 'closed again');
  }
});

test('release notes are bounded: long ones cut, odd ones none, and never the row\'s undoing', async () => {
  const cases = [
    // [what, release_notes, what the open disclosure shows (null: no disclosure)]
    ['absent', undefined, null],
    ['empty', '  ', null],
    ['a number', 42, null],
    ['a record', { pt: 'x' }, null],
    ['3,000 characters', 'a'.repeat(3000), 'a'.repeat(1000) + '\u2026'],
    ['40 lines', Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n'), Array.from({ length: 12 }, (_, i) => `line ${i}`).join('\n') + '\u2026'],
    ['astral characters at the cut', '\u{1F3B9}'.repeat(1200), '\u{1F3B9}'.repeat(1000) + '\u2026'],
    ['CRLF, controls, marks that reorder text, empty lines', 'one\r\ntwo\u0007\u202e\n\n\n\nthree', 'one\ntwo\n\nthree']
  ];
  for (const [what, release_notes, shown] of cases) {
    const list = JSON.stringify({ plugins: [{ ...GOOD[0], version: '3.2.0', release_notes }] });
    const { page, root } = await signedIn(list, { installed: { 'tarvo-verb': '3.1.0' } });
    assert.equal(page.updateCount(), 1, `${what}: the entry is kept`);
    page.actions['toggle-notes']({ getAttribute: () => 'tarvo-verb' });
    await drawn();
    const row = notesRow(root.innerHTML);
    assert.equal(row.includes('toggle-notes'), shown !== null, what);
    assert.equal(panelText(row), shown, what);
  }
});
