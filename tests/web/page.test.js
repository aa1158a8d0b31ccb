// The page's own logic: escaping, texts, dates, language choice, the plug-in list's arithmetic
// and the server client's result records.
'use strict';
process.env.TZ = 'America/Sao_Paulo';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadApp, fakeNative, drawn } = require('./load.js');

test('esc makes every outside value safe for markup', () => {
  const { page } = loadApp();
  const cases = [
    [null, ''],
    [undefined, ''],
    ['', ''],
    [0, '0'],
    ['plain', 'plain'],
    [`<img src=x onerror="a('b')">&`, '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;'],
    ['&amp;', '&amp;amp;']
  ];
  for (const [value, expected] of cases) assert.equal(page.esc(value), expected, String(value));
});

test('message gives the code text or the fallback, in the current language', () => {
  const { page } = loadApp();
  page.setLang('pt');
  assert.equal(page.message('wrong_password'), 'Senha incorreta.');
  for (const code of ['no_such_code', 'constructor', '__proto__', undefined, '']) {
    assert.equal(page.message(code), 'Não deu certo. Tente de novo.', String(code));
  }
  page.setLang('en');
  assert.equal(page.message('plugin_in_use'),
    'Installation failed because the plugin is in use. Quit your audio applications and try again.');
  // The server's own failure has words of its own, not the line's.
  assert.equal(page.message('server_error'), 'The server could not complete the request. Try again in a few minutes.');
  assert.equal(page.message('no_such_code'), 'Something went wrong. Try again.');
});

test('singular only for exactly one, digits for every other number', () => {
  const { page } = loadApp();
  const { pt, en } = page.TEXTS;
  assert.equal(en.updates(1), '1 update available.');
  assert.equal(en.updates(2), '2 updates available.');
  assert.equal(pt.updates(1), '1 atualização disponível.');
  assert.equal(pt.updates(3), '3 atualizações disponíveis.');
  assert.equal(en.nPlugins(1), '1 plugin');
  assert.equal(en.nPlugins(0), '0 plugins');
  assert.equal(pt.nPlugins(0), '0 plugins');
  assert.equal(pt.nPlugins(12), '12 plugins');
});

test('long dates in both languages, in the computer time zone', () => {
  const { page } = loadApp();
  const local = (y, m, d) => new Date(y, m - 1, d, 12).getTime();
  page.setLang('pt');
  assert.equal(page.longDate(local(2027, 3, 5)), '5 de março de 2027');
  assert.equal(page.longDate(local(2027, 4, 1)), '1º de abril de 2027');
  assert.equal(page.longDate(local(2027, 4, 11)), '11 de abril de 2027');
  assert.equal(page.longDate(local(2027, 5, 21)), '21 de maio de 2027');
  assert.equal(page.longDate(local(2027, 5, 31)), '31 de maio de 2027');
  assert.equal(page.longDate(local(2027, 10, 10)), '10 de outubro de 2027');
  // 02:00 UTC on the 1st of April is still the 31st of March in São Paulo.
  assert.equal(page.longDate(Date.UTC(2027, 3, 1, 2)), '31 de março de 2027');
  assert.equal(page.longDate(Date.UTC(2027, 3, 1, 4)), '1º de abril de 2027');
  page.setLang('en');
  assert.equal(page.longDate(local(2027, 3, 5)), 'March 5, 2027');
  assert.equal(page.longDate(local(2027, 4, 1)), 'April 1, 2027');
  assert.equal(page.longDate('not a time'), '');
});

test('the language follows the configuration, then the browser, then English', () => {
  const { page, attributes } = loadApp();
  const cases = [
    ['pt_BR', '', 'pt'], ['PT', '', 'pt'], ['pt-PT', 'en-US', 'pt'], ['PT_br', '', 'pt'],
    ['es-ES', 'pt-BR', 'en'], ['', 'de-DE', 'en'], ['', 'pt-BR', 'pt'], [null, 'C', 'en'],
    [undefined, undefined, 'en'], ['', '', 'en'], ['en', 'pt', 'en']
  ];
  for (const [configured, browser, expected] of cases) {
    assert.equal(page.chooseLang(configured, browser), expected, `${configured} / ${browser}`);
  }
  page.setLang('en');
  assert.equal(attributes.lang, 'en');
  assert.equal(page.current().signIn, 'Sign in');
  page.setLang('pt');
  assert.equal(attributes.lang, 'pt-BR');
  assert.equal(page.current().signIn, 'Entrar');
});

test('update count and product-line groups', () => {
  const { page } = loadApp();
  const plugin = (id, line, version) => ({ id, line, line_name: line.toUpperCase(), version,
    name: id, description: '' });
  page.state.plugins = [
    plugin('a1', 'a', '1.0.0'), plugin('b1', 'b', '2.0.0'), plugin('a2', 'a', '1.9.0'),
    plugin('code-digit-1', 'c', '3.0'), plugin('code-digit-2', 'c', '3.0')
  ];
  page.state.installed = { a1: '1.0.0', b1: '1.0.0', a2: '2.0.0', c1: '', zz: '9' };
  // b1 is older, a2 is newer than the server's: both count; c1 is not installed.
  assert.equal(page.updateCount(), 2);
  page.state.installed = {};
  assert.equal(page.updateCount(), 0);

  const groups = page.groups(page.state.plugins);
  assert.deepEqual(JSON.parse(JSON.stringify(groups.map(g => [g.line, g.title, g.plugins.map(p => p.id)]))),
    [['a', 'A', ['a1', 'a2']], ['b', 'B', ['b1']], ['c', 'C', ['code-digit-1', 'code-digit-2']]]);
  assert.equal(page.groups([]).length, 0);
});

test('both text tables hold the same keys of the same kinds', () => {
  const { page } = loadApp();
  const { pt, en } = page.TEXTS;
  assert.deepEqual(Object.keys(pt).sort(), Object.keys(en).sort());
  for (const key of Object.keys(pt)) {
    assert.equal(typeof pt[key], typeof en[key], key);
    if (typeof pt[key] === 'string') assert.ok(pt[key] && en[key], key);
    if (typeof pt[key] === 'function') assert.ok(pt[key](7).includes('7') && en[key](7).includes('7'), key);
  }
  assert.deepEqual(Object.keys(pt.messages).sort(), Object.keys(en.messages).sort());
  assert.equal(Object.keys(pt.messages).length, 20);
  assert.deepEqual(Object.keys(pt.describe), Object.keys(page.SHOWCASE_NAMES));
  assert.deepEqual(Object.keys(en.describe), Object.keys(page.SHOWCASE_NAMES));
  assert.equal(pt.steps.length, 3);
  assert.equal(en.steps.length, 3);
  page.setLang('en');
  const offline = page.offlineShowcase();
  assert.equal(offline.length, 9);
  assert.deepEqual({ ...offline[8] }, { id: 'yoln-rack', name: 'Yoln Rack',
    description: 'Compression rack with clipper' });
});

// A fetch stand-in that answers each request from a table and records what was sent.
function fakeFetch(answer) {
  const sent = [];
  const fetch = async (url, request) => {
    sent.push({ url, ...request });
    const [status, body] = answer(url, request);
    if (status === 'fail') throw new TypeError('Load failed');
    return { status, text: async () => body };
  };
  return { fetch, sent };
}

test('api turns every answer into one result record', async () => {
  const answers = {
    '/v1/a': [500, '<html>oops</html>'],
    '/v1/b': [200, ''],
    '/v1/c': [422, '{"error":"weak_password","detail":1}'],
    '/v1/d': [400, '{"error":""}'],
    '/v1/e': [503, '["error"]'],
    '/v1/f': ['fail'],
    '/v1/g': [204, '{"x":1}']
  };
  const { fetch, sent } = fakeFetch(url => answers[url.slice('http://srv'.length)]);
  const { page } = loadApp({ fetch });
  page.state.api = 'http://srv';
  const plain = value => JSON.parse(JSON.stringify(value));
  assert.deepEqual(plain(await page.api('GET', '/v1/a')), { ok: false, error: 'server_error', data: null });
  assert.deepEqual(plain(await page.api('GET', '/v1/b')), { ok: true, data: null });
  assert.deepEqual(plain(await page.api('POST', '/v1/c', { password: 'x' })),
    { ok: false, error: 'weak_password', data: { error: 'weak_password', detail: 1 } });
  assert.equal((await page.api('GET', '/v1/d')).error, 'server_error');
  assert.equal((await page.api('GET', '/v1/e')).error, 'server_error');
  assert.deepEqual(plain(await page.api('GET', '/v1/f')), { ok: false, error: 'network' });
  assert.deepEqual(plain(await page.api('GET', '/v1/g')), { ok: true, data: { x: 1 } });

  // A GET carries no content type, so that without a token it needs no preflight.
  assert.equal(sent[0].method, 'GET');
  assert.equal(sent[0].headers['content-type'], undefined);
  assert.equal(sent[2].headers['content-type'], 'application/json');
  assert.equal(sent[0].headers['accept-language'], 'pt');
  assert.equal(sent[0].headers.authorization, undefined);
  assert.equal(sent[0].body, undefined);
  assert.equal(sent[2].body, '{"password":"x"}');

  page.setLang('en');
  page.state.token = 'tok';
  await page.api('GET', '/v1/b');
  assert.equal(sent.at(-1).headers['accept-language'], 'en');
  assert.equal(sent.at(-1).headers.authorization, 'Bearer tok');
});

test('the start asks for the showcase picture the draw will choose before the list arrives', async () => {
  // The server's list in the offline list's order, as the development server sends it.
  const SHOWCASE_ORDER = loadApp().page.offlineShowcase().map(item => item.id);
  const cases = [
    // draw, configured id, the server's list (null: the request fails), expected picture
    [0.5, undefined, SHOWCASE_ORDER, 'tarvo-vocal'],
    [0.999999, undefined, SHOWCASE_ORDER, 'yoln-rack'],
    [0, 'tarvo-delay', SHOWCASE_ORDER, 'tarvo-delay'],
    [0.5, undefined, null, 'tarvo-vocal']
  ];
  for (const [draw, showcase, list, expected] of cases) {
    let answer;
    const held = new Promise(resolve => { answer = resolve; });
    const fetch = async () => {
      await held;
      if (list === null) throw new TypeError('Load failed');
      return { status: 200, text: async () => JSON.stringify({ plugins: list.map(id => ({ id, name: id, description: '' })) }) };
    };
    const { native } = fakeNative({ config: { api: 'http://srv', lang: 'en', showcase }, getToken: null });
    const { root, context, pictures } = loadApp({ native, fetch });
    // One draw for the whole start: any second one would land on another item.
    const draws = [draw];
    require('node:vm').runInContext('Math', context).random = () => (draws.length ? draws.shift() : 0.1);
    await new Promise(resolve => setTimeout(resolve, 0));
    assert.deepEqual(pictures.map(picture => ({ ...picture })),
      [{ src: `img/vitrine-${expected}.jpg`, srcset: `img/vitrine-${expected}-2x.jpg 2x` }], `${draw} ${showcase}`);
    assert.equal(root.renders, 0, 'nothing drawn before the list arrives');

    answer();
    await new Promise(resolve => setTimeout(resolve, 0));
    assert.ok(root.innerHTML.includes(`<img src="img/vitrine-${expected}.jpg" srcset="img/vitrine-${expected}-2x.jpg 2x"`),
      `the screen shows the picture asked for: ${draw} ${showcase}`);
  }
});

test('a 401 with a token signs out without telling the server, except on the sign-in path', async () => {
  const { fetch, sent } = fakeFetch(() => [401, '{"error":"wrong_email_or_password"}']);
  const { native, calls } = fakeNative({ setToken: null });
  const { page, root } = loadApp({ fetch, native });
  page.state.api = 'http://srv';

  page.state.token = 'old';
  page.state.view = 'app';
  const login = await page.api('POST', '/v1/auth/login', { email: 'a', password: 'b' });
  assert.equal(login.error, 'wrong_email_or_password');
  assert.equal(page.state.token, 'old');
  assert.equal(page.state.view, 'app');
  assert.equal(calls.length, 0);

  const result = await page.api('GET', '/v1/plugins');
  assert.deepEqual(JSON.parse(JSON.stringify(result)), { ok: false, error: 'unauthorized' });
  assert.equal(page.state.token, null);
  assert.equal(page.state.view, 'sign-in');
  assert.deepEqual(calls.map(c => [c.name, c.args]), [['setToken', [null]]]);
  assert.ok(root.innerHTML.includes('data-form="login"'));
  assert.ok(!sent.some(r => r.url.endsWith('/v1/auth/logout')));

  // Without a token a 401 is an ordinary error.
  const again = await page.api('GET', '/v1/account');
  assert.equal(again.error, 'wrong_email_or_password');
  assert.equal(calls.length, 1);
});

test('a 401 answering a request sent with an older token leaves the session begun since', async () => {
  let answer;
  const held = new Promise(resolve => { answer = resolve; });
  const fetch = async () => { await held; return { status: 401, text: async () => '' }; };
  const { native, calls } = fakeNative({ setToken: null });
  const { page } = loadApp({ fetch, native });
  Object.assign(page.state, { api: 'http://srv', token: 'old', view: 'app' });
  const asked = page.api('GET', '/v1/plugins');
  page.state.token = 'new';
  answer();
  assert.equal((await asked).error, 'unauthorized');
  assert.deepEqual([page.state.token, page.state.view, calls.length], ['new', 'app', 0]);
});

test('the data load changes nothing unless both requests succeed', async () => {
  const plugins = '{"plugins":[{"id":"tarvo-verb","name":"Tarvo Verb","line":"tarvo","line_name":"Tarvo","version":"1.2"}]}';
  let accountAnswer = [500, ''];
  const { fetch } = fakeFetch(url => (url.endsWith('/v1/plugins') ? [200, plugins] : accountAnswer));
  const { native, calls } = fakeNative({ installed: { 'tarvo-verb': '1.1' } });
  const { page } = loadApp({ fetch, native });
  page.state.api = 'http://srv';
  assert.equal(await page.loadApp(), false);
  assert.equal(page.state.plugins.length, 0);
  assert.equal(calls.length, 0);

  accountAnswer = [200, '{"email":"ana@example.com","password_changed_at":1800000000000}'];
  assert.equal(await page.loadApp(), true);
  assert.equal(page.state.email, 'ana@example.com');
  assert.equal(page.state.plugins[0].id, 'tarvo-verb');
  assert.equal(page.state.installed['tarvo-verb'], '1.1');
  assert.equal(page.updateCount(), 1);
});

test('the screens draw outside values as text', async () => {
  const { page, root, context } = loadApp();
  const evil = '<img src=x onerror="alert(1)">';
  page.state.view = 'app';
  page.state.tab = 'plugins';
  page.state.email = evil + '@example.com';
  page.state.appVersion = evil;
  page.state.error = evil;
  page.state.plugins = [{ id: 'a"b', name: evil, description: evil, version: evil, line: 'l',
    line_name: evil }];
  page.state.installed = { 'a"b': '<b>1</b>' };
  const render = () => require('node:vm').runInContext('render()', context);
  render();
  const html = root.innerHTML;
  assert.ok(!html.includes('<img src=x'), html);
  assert.ok(!html.includes('<b>1</b>'), html);
  assert.ok(html.includes('data-plugin="a&quot;b"'));
  assert.ok(html.includes('Atualização disponível: &lt;b&gt;1&lt;/b&gt; → &lt;img src=x onerror=&quot;alert(1)&quot;&gt;'));

  page.state.tab = 'account';
  page.state.account = { email: evil, password_changed_at: '<script>' };
  render();
  assert.ok(!root.innerHTML.includes('<img src=x'));
  assert.ok(root.innerHTML.includes('<div class="changed-on"></div>'), 'an unreadable time gives no date');

  page.state.view = 'code';
  page.state.reset.email = evil;
  page.state.showcase = { id: '"><script>', name: evil, description: evil };
  render();
  assert.ok(!root.innerHTML.includes('<img src=x'));
  assert.ok(!root.innerHTML.includes('<script>'));
  assert.ok(root.innerHTML.includes('para &lt;img src=x'));
});

test('the showcase item: the configured one when listed, else a random one; none from an empty list', () => {
  const { page, context } = loadApp();
  const list = page.offlineShowcase();
  page.state.showcaseList = [];
  page.pickShowcase();
  assert.equal(page.state.showcase, null);

  page.state.showcaseList = list;
  page.state.fixedShowcase = 'tarvo-delay';
  page.pickShowcase();
  assert.equal(page.state.showcase.id, 'tarvo-delay');

  page.state.fixedShowcase = 'not-a-product';
  const draws = [0, 0.5, 0.999999];
  let drawn = 0;
  require('node:vm').runInContext('Math', context).random = () => draws[drawn++];
  const seen = [];
  for (let i = 0; i < 3; i++) {
    page.pickShowcase();
    seen.push(page.state.showcase.id);
  }
  assert.deepEqual(seen, ['brevaton-master', 'tarvo-vocal', 'yoln-rack']);

  page.state.showcaseList = [];
  page.pickShowcase();
  assert.equal(page.state.showcase.id, 'yoln-rack');
});

test('the changes of one turn are drawn once, after it', async () => {
  const { page, root } = loadApp();
  page.update({ view: 'email' });
  page.update(state => { state.reset.forgot = true; });
  page.update();
  assert.equal(root.renders, 0, 'nothing drawn within the turn');
  await drawn();
  assert.equal(root.renders, 1);
  assert.ok(root.innerHTML.includes('Esqueci a senha'), 'the last state of the turn');
});

test('a handler that throws has its failure shown and spoken; a screen that throws leaves the tabs working; a frame that throws leaves the last drawing whole', async () => {
  const { native } = fakeNative({ openManual: () => { throw new Error('the native side broke'); } });
  const { page, root, regions, failures } = loadApp({ native });
  const plugin = { id: 'yoln-rack', name: 'Yoln Rack', description: '', version: '1.0', line: 'yoln', line_name: 'Yoln' };
  Object.assign(page.state, { view: 'app', tab: 'plugins', plugins: [plugin], installed: { 'yoln-rack': '1.0' } });
  page.update();
  await drawn();
  const button = { getAttribute: name => ({ 'data-action': 'manual', 'data-id': 'yoln-rack' })[name] || null };
  page.onClick({ target: { closest: () => button } });
  await drawn();
  await drawn(); // and the turn that speaks
  assert.ok(root.innerHTML.includes('<div class="notice" id="error-message"><span class="clipped">Não deu certo. Tente de novo.</span></div>'), root.innerHTML);
  assert.deepEqual(regions.alert.said, ['Não deu certo. Tente de novo.']);
  assert.match(String(failures[0][0]), /the native side broke/);

  page.update({ error: '', plugins: [{ ...plugin, get name() { throw new Error('an unreadable record'); } }] });
  await drawn();
  assert.match(String(failures[1][0]), /an unreadable record/);
  assert.ok(root.innerHTML.includes('<nav class="nav">'), 'the side bar is drawn');
  assert.ok(root.innerHTML.includes('<div class="notice" id="error-message">Não deu certo. Tente de novo.</div>'), root.innerHTML);
  page.update({ tab: 'account' });
  await drawn();
  assert.ok(root.innerHTML.includes('data-action="signout"'), 'another tab is drawn');

  const before = root.innerHTML;
  const renders = root.renders;
  page.update({ plugins: null });
  await drawn();
  await drawn();
  assert.equal(root.renders, renders, 'no half-drawn screen');
  assert.equal(root.innerHTML, before);
  assert.match(String(failures[2][0]), /TypeError/);
  assert.equal(regions.alert.said.length, 2);

  // The next change that can be drawn is.
  page.update({ tab: 'plugins', plugins: [plugin], error: '' });
  await drawn();
  assert.ok(!root.innerHTML.includes('error-message'));
});
