// A start with a saved session while the account server does not answer: the plug-ins screen from
// the catalogue and what is installed, said to be offline, then brought up to date where it stands
// once the server answers. The server is asked again quietly, after growing pauses and when the
// window comes back; a 401 then still signs out.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp, fakeNative, drawn, heldTimers } = require('./load.js');

const LIST = JSON.stringify({ plugins: [
  { id: 'tarvo-verb', name: 'Tarvo Verb', description: 'Reverb', version: '3.2.0', line: 'tarvo', line_name: 'Tarvo' },
  { id: 'yoln-rack', name: 'Yoln Rack', description: 'Rack', version: '1.0.4', line: 'yoln', line_name: 'Yoln' }
] });
const ACCOUNT = JSON.stringify({ email: 'ana@example.com', password_changed_at: 1800000000000 });

// The server as the test makes it: 'down' (no connection), or a status for every request.
function server() {
  const asked = [];
  const answer = { now: 'down' };
  const fetch = async url => {
    const path = url.replace('http://srv', '');
    asked.push(path);
    if (answer.now === 'down') throw new TypeError('Could not connect to the server.');
    const body = answer.now !== 200 ? '{"error":"server_error"}' : path === '/v1/plugins' ? LIST : path === '/v1/account' ? ACCOUNT : '{}';
    return { status: answer.now, text: async () => body, headers: { get: () => null } };
  };
  return { fetch, asked, answer };
}

// A start with the token 'kept' and `installed` on this computer, against `srv`.
async function startWith(srv, { lang = 'en', installed = { 'tarvo-verb': '3.1.0' } } = {}) {
  const timers = heldTimers();
  const fake = fakeNative({ config: { api: 'http://srv', version: '1.0', lang, email: 'ana@example.com' },
    getToken: 'kept', installed, bundles: { bundles: [] } });
  const loaded = loadApp({ fetch: srv.fetch, native: fake.native, timers });
  for (let i = 0; i < 20 && loaded.page.state.view !== 'app' && loaded.root.innerHTML.indexOf('sign-in') < 0; i++) await drawn();
  await drawn();
  return { ...loaded, ...fake, timers };
}

const rowOf = (html, id) => {
  const at = html.indexOf(`data-plugin="${id}"`);
  return html.slice(at, html.indexOf('</li>', at));
};
const pending = timers => timers.held.filter(timer => !timer.cleared && !timer.ran);
async function runNext(timers) {
  const [timer] = pending(timers);
  timer.ran = true;
  timer.fn();
  for (let i = 0; i < 5; i++) await drawn();
  return timer.ms;
}

test('offline, a saved session shows what is installed, with its manual and Remove, and says it is offline', async () => {
  for (const lang of ['en', 'pt']) {
    const srv = server();
    const { page, root } = await startWith(srv, { lang });
    const texts = page.TEXTS[lang];
    assert.equal(page.state.view, 'app', lang);
    assert.equal(page.state.token, 'kept', 'the session is kept, not forgotten');
    const html = root.innerHTML;
    assert.ok(html.includes(texts.offline), lang);
    assert.equal((html.match(/data-plugin="/g) || []).length, 9, 'the catalogue, from this computer');
    assert.ok(html.includes('ana@example.com'), 'the address that last signed in, in the side bar');
    const verb = rowOf(html, 'tarvo-verb');
    assert.ok(verb.includes(texts.installed('3.1.0')), lang);
    for (const action of ['manual', 'ask-remove', 'row-more']) assert.ok(verb.includes(`data-action="${action}"`), action);
    // Nothing can be installed while nothing says what the current versions are.
    assert.ok(!html.includes('data-action="install"'), lang);
    assert.ok(!html.includes('data-action="update-all"'), lang);
    assert.ok(rowOf(html, 'yoln-rack').includes(texts.notInstalled), lang);
  }
});

test('the server answering brings the screen up to date: after a pause, on the window coming back, on Check for updates', async () => {
  const ways = {
    pause: async ({ timers }) => runNext(timers),
    'window back': async ({ page }) => { await page.onWindowActive({ active: true }); },
    'check for updates': async ({ page }) => { await page.actions['check-updates'](); }
  };
  for (const [way, bring] of Object.entries(ways)) {
    const srv = server();
    const loaded = await startWith(srv);
    const { page, root, regions, timers } = loaded;
    srv.answer.now = 200;
    await bring(loaded);
    for (let i = 0; i < 5; i++) await drawn();
    assert.equal(page.state.offline, false, way);
    const html = root.innerHTML;
    assert.ok(!html.includes(page.TEXTS.en.offline), way);
    assert.ok(rowOf(html, 'tarvo-verb').includes('3.1.0 \u2192 3.2.0'), `${way}: the update is offered`);
    assert.ok(html.includes('data-action="update-all"'), way);
    assert.ok(regions.status.said.includes(page.TEXTS.en.updates(1)), `${way}: what changed is said`);
    assert.equal(pending(timers).length, 0, `${way}: nothing more is asked once it answered`);
  }
});

test('while it does not answer, it is asked again after longer and longer pauses, quietly', async () => {
  const srv = server();
  const { page, root, timers, regions } = await startWith(srv);
  const said = regions.status.said.length + regions.alert.said.length;
  const pauses = [];
  for (let i = 0; i < 10; i++) pauses.push(await runNext(timers));
  for (let i = 1; i < pauses.length; i++) assert.ok(pauses[i] >= pauses[i - 1], `growing: ${pauses}`);
  assert.ok(pauses[0] <= 5000, `the first soon: ${pauses}`);
  assert.ok(pauses[9] > pauses[0] * 8, `then far apart: ${pauses}`);
  assert.ok(pauses[9] <= 5 * 60 * 1000, `never more than minutes: ${pauses}`);
  assert.equal(srv.asked.filter(path => path === '/v1/plugins').length, 11, 'once at start, once a pause');
  assert.equal(pending(timers).length, 1, 'one pause at a time');
  assert.equal(regions.status.said.length + regions.alert.said.length, said, 'nothing is said while it stays offline');
  assert.ok(root.innerHTML.includes(page.TEXTS.en.offline));
});

test('a 401 when the server answers still signs out, and nothing more is asked', async () => {
  const srv = server();
  const { page, root, timers, calls } = await startWith(srv);
  srv.answer.now = 401;
  await runNext(timers);
  for (let i = 0; i < 5; i++) await drawn();
  assert.equal(page.state.view, 'sign-in');
  assert.equal(page.state.token, null);
  assert.ok(calls.some(call => call.name === 'setToken' && call.args[0] === null), 'the kept token is forgotten');
  assert.ok(!root.innerHTML.includes(page.TEXTS.en.offline));
  assert.equal(pending(timers).length, 0);
  const asked = srv.asked.length;
  await page.onWindowActive({ active: true });
  assert.equal(srv.asked.length, asked);
});

test('how the start ends by what the server answers', async () => {
  const cases = [
    // [server at start, view, header line]
    ['down', 'app', texts => texts.offline],
    [500, 'app', texts => texts.offlineServer],
    [401, 'sign-in', null],
    [200, 'app', texts => texts.updates(1)]
  ];
  for (const [answer, view, line] of cases) {
    const srv = server();
    srv.answer.now = answer;
    const { page, root, timers } = await startWith(srv);
    assert.equal(page.state.view, view, String(answer));
    if (line) assert.ok(root.innerHTML.includes(line(page.TEXTS.en)), String(answer));
    assert.equal(pending(timers).length, page.state.offline ? 1 : 0, `${answer}: asked again only while offline`);
  }
});

test('a language chosen while offline names the catalogue\'s rows in it', async () => {
  const srv = server();
  const { page, root } = await startWith(srv, { lang: 'en' });
  assert.ok(root.innerHTML.includes(page.TEXTS.en.lines.tarvo));
  await page.actions.lang({ getAttribute: () => 'pt' });
  for (let i = 0; i < 5; i++) await drawn();
  assert.equal(page.state.offline, true);
  assert.ok(root.innerHTML.includes(page.TEXTS.pt.lines.tarvo) && root.innerHTML.includes(page.TEXTS.pt.describe['tarvo-verb']));
  assert.ok(!root.innerHTML.includes(page.TEXTS.en.lines.tarvo));
  assert.ok(root.innerHTML.includes(page.TEXTS.pt.offline));
});
