// The page in real WebKit (WebKitWebDriver driving MiniBrowser under Xvfb), in browser-adapter
// mode against the development account server, used as a person would.
// Usage: node --test page.e2e.js, with DEVSERVER (the server's binary) and SCREENSHOTS (a folder).
'use strict';
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { KEY } = require('./webdriver.js');
const { startWorld, stopWorld, pageSteps } = require('./world.js');
const { DEMO, signIn: serverSignIn } = require('../../harness/devserver.js');

const shots = process.env.SCREENSHOTS || path.join(__dirname, '..', '..', '..', 'build', 'screenshots', 'page');

const world = {};
const steps = pageSteps(world);
const { open, text, waitFor } = steps;
const signIn = (email = DEMO.email, password = DEMO.password) => steps.signIn(email, password);
let session;
let page;
let server;
let chrome = { width: 0, height: 0 };

// The window's inner size, as the page sees it.
async function setInner(width, height) {
  await session.setWindow(width + chrome.width, height + chrome.height);
  await session.until('return innerWidth === arguments[0] && innerHeight === arguments[1]',
    `inner size ${width} x ${height}`, width, height);
}


const value = selector => session.run('const e = document.querySelector(arguments[0]); return e ? e.value : null', selector);
const exists = selector => session.run('return !!document.querySelector(arguments[0])', selector);
const focused = () => session.run('const e = document.activeElement; return e ? e.id : null');
const waitText = (selector, expected) => session.until(
  'const e = document.querySelector(arguments[0]); return !!e && e.textContent === arguments[1]',
  `${selector} to read "${expected}"`, selector, expected);
const view = () => session.run('return state.view');

async function shot(name) {
  await session.settle();
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, name + '.png'), await session.screenshot());
}


async function typeCode(code) {
  await session.click('#code-digit-0');
  await session.keys(code);
}

async function paste(selector, pasted) {
  await session.run(`
    const data = new DataTransfer();
    data.setData('text/plain', arguments[1]);
    const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    document.querySelector(arguments[0]).dispatchEvent(event);`, selector, pasted);
}

// A tab draws at once and again after its data load; a click between the two could be lost.
async function openTab(id) {
  await session.run('window.accountBefore = state.account');
  await session.click(`.nav button[data-id="${id}"]`);
  await session.until('return state.account !== window.accountBefore', `the data load of the tab ${id}`);
  await session.settle();
}

const boxes = () => session.run('return [0,1,2,3,4,5].map(i => document.getElementById("code-digit-" + i).value).join(",")');

before(async () => {
  assert.ok(process.env.DEVSERVER, 'DEVSERVER names the development account server');
  ({ session, page, server, chrome } = await startWorld(world));
  await setInner(1280, 762);
});

after(() => stopWorld(world));

beforeEach(async () => {
  await server.control('reset', {});
  if (session) await setInner(1280, 762);
});

describe('sign-in', () => {
  it('signs in, and a wrong password keeps the address and focuses the password', async () => {
    await open({ lang: 'pt', showcase: 'tarvo-verb' });
    assert.equal(await text('.sign-in h1'), 'Entrar');
    assert.equal(await focused(), 'email');
    assert.equal(await session.run('return document.documentElement.lang'), 'pt-BR');
    assert.equal(await text('.showcase .showcase-name b'), 'Tarvo Verb');
    assert.equal(await session.run('return document.querySelector(".showcase img").getAttribute("src")'),
      'img/vitrine-tarvo-verb.jpg');
    assert.deepEqual(await session.runAsync(`const done = arguments[arguments.length - 1];
      Promise.all(['400 15px Plex', '600 15px Plex'].map(f => document.fonts.load(f)))
        .then(faces => done(faces.map(list => list.length && list[0].status)));`), ['loaded', 'loaded']);
    await shot('pt-sign-in');

    await session.type('#email', DEMO.email);
    await session.type('#password', 'not the password');
    await session.keys(KEY.enter);
    await waitText('.error-line', 'E-mail ou senha incorretos.');
    assert.equal(await value('#email'), DEMO.email);
    assert.equal(await value('#password'), '');
    assert.equal(await focused(), 'password');

    await session.keys(DEMO.password);
    await session.click('form[data-form="login"] button[type="submit"]');
    await waitFor('.plugin-row');
    assert.equal(await text('.sidebar .sidebar-footer b'), DEMO.email);
    assert.equal(await text('.sidebar .sidebar-footer'), DEMO.email + 'Brevaton Access 1.0');
    assert.equal(await text('.nav button.current'), 'Meus plugins');
    assert.equal(await session.run('return document.querySelectorAll(".plugin-row").length'), 9);
  });

  it('shows what a person types and what the server sends as text, never as markup', async () => {
    await open({ lang: 'en' });
    const typed = 'x"><b id="bold">hi</b>@example.com';
    await session.type('#email', typed);
    await session.type('#password', '<i>');
    await session.click('form[data-form="login"] button[type="submit"]');
    await waitText('.error-line', 'Incorrect email or password.');
    assert.equal(await value('#email'), typed);
    assert.equal(await exists('#bold'), false);

    // The server accepts & and ' in an address and sends it back in the account record.
    const email = "o'neil&co@example.com";
    await session.click('[data-action="first"]');
    await waitFor('form[data-form="start"]');
    await session.run('document.getElementById("email").value = ""');
    await session.type('#email', email);
    await session.click('form[data-form="start"] button');
    await waitFor('#code-digit-0');
    assert.equal(await text('.sign-in .subtitle'), `We sent a 6-digit code to ${email}.`);
    await typeCode(await server.code(email));
    await session.click('form[data-form="verify"] button');
    await waitFor('#repeat-password');
    await session.type('#new-password', 'a long enough password');
    await session.type('#repeat-password', 'a long enough password');
    await session.click('form[data-form="password"] button[type="submit"]');
    await waitFor('.plugin-row');
    assert.equal(await text('.sidebar .sidebar-footer b'), email);
    await session.click('.nav button[data-id="account"]');
    await waitText('.screen-header p', email);
  });
});

describe('first access and forgotten password', () => {
  it('goes through the code boxes: typing, Backspace, paste, a wrong code, resend, mismatch', async () => {
    const email = 'nova.pessoa@example.com';
    await open({ lang: 'pt' });
    await session.click('[data-action="first"]');
    await waitFor('form[data-form="start"]');
    assert.equal(await text('.sign-in h1'), 'Primeiro acesso');
    assert.equal(await text('.steps b'), 'E-mail');
    await session.type('#email', '  ' + email + '  ');
    await session.click('form[data-form="start"] button');
    await waitFor('#code-digit-0');
    assert.equal(await text('.sign-in h1'), 'Digite o código');
    assert.equal(await text('.steps b'), 'Código');
    assert.equal(await focused(), 'code-digit-0');
    assert.equal(await text('.sign-in .subtitle'), `Enviamos um código de 6 números para ${email}.`);
    await shot('pt-code');

    // Typing moves on; a letter leaves the box empty; Backspace in an empty box goes back.
    await session.keys('12');
    assert.equal(await boxes(), '1,2,,,,');
    assert.equal(await focused(), 'code-digit-2');
    await session.keys('x');
    assert.equal(await boxes(), '1,2,,,,');
    assert.equal(await focused(), 'code-digit-2');
    await session.keys(KEY.backspace);
    assert.equal(await focused(), 'code-digit-1');
    assert.equal(await boxes(), '1,2,,,,');
    await session.keys(KEY.backspace);
    assert.equal(await boxes(), '1,,,,,');
    await session.click('#code-digit-0');
    await session.keys(KEY.backspace + KEY.backspace);
    assert.equal(await focused(), 'code-digit-0');

    await paste('#code-digit-3', '1-2 3-4 5 6 7');
    assert.equal(await boxes(), '1,2,3,4,5,6');
    assert.equal(await focused(), 'code-digit-5');
    await paste('#code-digit-1', 'a9b8 7');
    assert.equal(await boxes(), '9,8,7,,,');
    assert.equal(await focused(), 'code-digit-3');
    await paste('#code-digit-1', 'no digits');
    assert.equal(await boxes(), '9,8,7,,,');

    const code = await server.code(email);
    const wrong = code.split('').map(d => String((Number(d) + 1) % 10)).join('');
    await paste('#code-digit-0', wrong);
    await session.keys(KEY.enter);
    await waitText('.error-line', 'Código incorreto ou vencido. Confira o código ou peça outro.');
    assert.equal(await boxes(), ',,,,,');
    assert.equal(await focused(), 'code-digit-0');

    // Within its minute the resend link waits, and a click on it sends nothing.
    assert.match(await text('[data-action="resend"]'), /^Enviar outro código em (1:00|0:[0-5][0-9])$/);
    await session.click('[data-action="resend"]');
    await session.settle();
    assert.equal(await text('.error-line'), 'Código incorreto ou vencido. Confira o código ou peça outro.');

    await typeCode(code);
    assert.equal(await focused(), 'code-digit-5');
    await session.click('form[data-form="verify"] button');
    await waitFor('#repeat-password');
    assert.equal(await text('.steps b'), 'Nova senha');
    assert.equal(await focused(), 'new-password');

    const before = (await server.requests()).length;
    await session.type('#new-password', 'uma senha bem longa');
    await session.type('#repeat-password', 'uma senha bem longX');
    await session.click('form[data-form="password"] button[type="submit"]');
    await waitText('.error-line', 'As duas senhas estão diferentes.');
    assert.equal(await value('#new-password'), '');
    assert.equal((await server.requests()).length, before);

    await session.type('#new-password', 'curta');
    await session.type('#repeat-password', 'curta');
    await session.click('form[data-form="password"] button[type="submit"]');
    await waitText('.error-line', 'A senha precisa ter pelo menos 12 caracteres.');

    await session.type('#new-password', 'uma senha bem longa');
    await session.type('#repeat-password', 'uma senha bem longa');
    await session.click('form[data-form="password"] button[type="submit"]');
    await waitFor('.plugin-row');
    assert.equal(await text('.sidebar .sidebar-footer b'), email);
  });

  it('an expired reset goes back to the e-mail step; back and change-email keep the address', async () => {
    await open({ lang: 'en' });
    await session.click('[data-action="forgot"]');
    await waitFor('form[data-form="start"]');
    assert.equal(await text('.sign-in h1'), 'Forgot password');
    assert.equal(await text('.sign-in .subtitle'), 'Enter your account email address.');
    await session.type('#email', DEMO.email);
    await session.click('form[data-form="start"] button');
    await waitFor('#code-digit-0');
    await session.click('[data-action="change-email"]');
    await waitFor('form[data-form="start"]');
    assert.equal(await text('.sign-in h1'), 'Forgot password');
    assert.equal(await value('#email'), DEMO.email);
    await session.click('form[data-form="start"] button');
    await waitFor('#code-digit-0');
    await shot('en-code');

    await typeCode(await server.code(DEMO.email));
    await session.click('form[data-form="verify"] button');
    await waitFor('#repeat-password');
    await server.control('clock', { advance_ms: 11 * 60 * 1000 });
    await session.type('#new-password', 'a long enough password');
    await session.type('#repeat-password', 'a long enough password');
    await session.click('form[data-form="password"] button[type="submit"]');
    await waitText('.error-line', 'The time to create your password has run out. Request a new code.');
    assert.equal(await view(), 'email');
    assert.equal(await value('#email'), DEMO.email);

    await session.click('[data-action="back"]');
    await waitFor('form[data-form="login"]');
    assert.equal(await value('#email'), DEMO.email);
    assert.equal(await focused(), 'password');
    assert.equal(await text('.error-line'), '');
  });
});

describe('plug-ins screen', () => {
  it('groups, badge, install, update all and manual', async () => {
    const versions = await server.versions();
    await open({ lang: 'pt' }, 'index.html', {
      'brevaton-master': versions['brevaton-master'],
      'tarvo-verb': '0.9.0',
      'yoln-rack': '9.9.9'
    });
    await signIn();
    assert.deepEqual(await session.run('return [...document.querySelectorAll(".line-heading")].map(g => g.textContent)'),
      ['Brevaton · Mixagem e masterização4 plugins', 'Tarvo · Voz e ambiência4 plugins',
        'Yoln · Rack de processamento1 plugin']);
    assert.equal(await text('.nav button[data-id="plugins"] em'), '2');
    assert.equal(await text('.screen-header p'), '2 atualizações disponíveis.');
    assert.equal(await text('[data-plugin="tarvo-verb"] .row-status .status-text > span'), `Atualização disponível: 0.9.0 → ${versions['tarvo-verb']}`);
    assert.equal(await session.run('return document.querySelector(\'[data-plugin="tarvo-verb"] .row-status\').className'), 'row-status update');
    assert.equal(await text('[data-plugin="brevaton-master"] .row-status .status-text > span'), `Instalado, ${versions['brevaton-master']}`);
    assert.equal(await text('[data-plugin="brevaton-master"] [data-action="manual"]'), 'Abrir manual');
    assert.equal(await text('[data-plugin="tarvo-comp"] button'), 'Instalar');
    // Loaded, in the size it is shown at on a display of one pixel per point (its -2x twin on two).
    assert.equal(await session.run('return document.querySelector(\'[data-plugin="tarvo-comp"] img\').naturalWidth'), 60);
    await shot('pt-plugins');

    // The figures of these labels, as the progress comes in, are checked under "installations under way".
    await session.click('[data-plugin="tarvo-comp"] button');
    assert.match(await text('[data-plugin="tarvo-comp"] .running'), /^Instalando( [0-9]{1,3} %)?$/);
    assert.equal(await session.run('return document.querySelector(\'[data-plugin="tarvo-comp"] .running\').getAttribute("aria-disabled")'), 'true');
    await waitText('[data-plugin="tarvo-comp"] .row-status .status-text > span', `Instalado, ${versions['tarvo-comp']}`);

    await session.click('[data-action="update-all"]');
    assert.match(await text('[data-action="update-all"]'), /^(Atualizando|[0-2] de 2 prontos?(, [12] em andamento)? · [0-9]{1,3} %)$/);
    await waitText('.screen-header p', 'Tudo atualizado.');
    assert.equal(await exists('.nav em'), false);
    assert.equal(await exists('[data-action="update-all"]'), false);
    const installed = JSON.parse(await session.run('return localStorage.getItem("dev.installed")'));
    assert.equal(installed['tarvo-verb'], versions['tarvo-verb']);
    assert.equal(installed['yoln-rack'], versions['yoln-rack']);

    await session.click('[data-plugin="yoln-rack"] [data-action="manual"]');
    await session.until('return localStorage.getItem("dev.opened") === \'"manual:yoln"\'', 'the manual');
    assert.equal(await exists('.notice'), false);
  });

  it('a failing install shows its message and keeps the installed versions', async () => {
    await open({ lang: 'en', installError: 'permission_refused' }, 'index.html', { 'tarvo-verb': '0.9.0' });
    await signIn();
    await session.click('[data-plugin="tarvo-verb"] [data-action="install"]');
    assert.match(await text('[data-plugin="tarvo-verb"] .running'), /^Updating( [0-9]{1,3}%)?$/);
    await waitText('#failure-text', 'Tarvo Verb: the installation needs your permission. Nothing was changed.');
    assert.equal(await text('[data-plugin="tarvo-verb"] .row-status .status-text > span').then(t => t.startsWith('Update available: ')), true);
    assert.equal(await text('.nav em'), '1');
    await shot('en-plugins-failed');
    await session.click('.nav button[data-id="plugins"]');
    await session.until('return !document.querySelector(".notice")', 'the message to go');
  });

  it('a tab switch reloads the data', async () => {
    const versions = await server.versions();
    await open({ lang: 'en' }, 'index.html', { 'tarvo-delay': versions['tarvo-delay'] });
    await signIn();
    assert.equal(await text('[data-plugin="tarvo-delay"] .row-status .status-text > span'), `Installed, ${versions['tarvo-delay']}`);
    await server.control('version', { plugin: 'tarvo-delay', version: '7.0.0' });
    await openTab('account');
    await waitFor('[data-action="signout"]');
    await openTab('plugins');
    await waitText('[data-plugin="tarvo-delay"] .row-status .status-text > span', `Update available: ${versions['tarvo-delay']} → 7.0.0`);
    assert.equal(await text('.nav em'), '1');
    assert.equal(await text('.screen-header p'), '1 update available.');
    await shot('en-plugins');
  });
});

// The browser adapter's simulated download of each package takes `installTime` ms (one value per
// place in the batch, the last repeating), reported as the native side reports it.
const label = selector => text(selector).then(t => t === null ? null : t.trim());
const untilPercent = (selector, word, least) => session.until(`
  const e = document.querySelector(arguments[0]);
  const m = e && new RegExp('^' + arguments[1] + ' ([0-9]+) ?%$').exec(e.textContent);
  return m && Number(m[1]) >= arguments[2] ? Number(m[1]) : false;`, `${selector} at ${least} %`, selector, word, least);

describe('installations under way', () => {
  it('a row shows its bar and share, keeps them across a tab switch, and cancel puts it back', async () => {
    const versions = await server.versions();
    await open({ lang: 'pt', installTime: 8000 }, 'index.html', { 'tarvo-verb': '0.9.0' });
    await signIn();
    const row = '[data-plugin="tarvo-verb"]';
    await session.click(`${row} [data-action="install"]`);
    const reached = await untilPercent(`${row} .running`, 'Atualizando', 40);
    assert.ok(reached < 50, `${reached} %`);
    // The share is readable on the row, beside the status, and is the bar's value.
    const status = await session.run(`const row = document.querySelector(arguments[0]);
      return [row.querySelector('.row-status .status-text > span').textContent, row.querySelector('.progress').getAttribute('aria-valuenow')];`, row);
    const shown = /^Baixando [0-9]{1,2},[0-9] de 48,0 MB([0-9]{1,2}) %$/.exec(status[0]);
    assert.ok(shown, status[0]);
    assert.ok(Math.abs(Number(shown[1]) - Number(status[1])) <= 1, JSON.stringify(status));
    assert.equal(await text(`${row} [data-action="cancel-install"]`), 'Cancelar');
    assert.equal(await exists('[data-plugin="tarvo-delay"] .running'), false);
    // The bar: accent colour, as wide as the share, under the name and inside the row's 54 px.
    const bar = await session.run(`
      const row = document.querySelector(arguments[0]);
      const r = row.getBoundingClientRect();
      const track = row.querySelector('.progress').getBoundingClientRect();
      const fill = row.querySelector('.progress i');
      const name = row.querySelector('.row-name span').getBoundingClientRect();
      return { rowHeight: r.height, gapBelow: r.bottom - track.bottom, gapAbove: track.top - name.bottom,
        height: track.height, width: track.width, share: fill.getBoundingClientRect().width / track.width,
        colour: getComputedStyle(fill).backgroundColor };`, row);
    assert.equal(bar.rowHeight, 54);
    assert.equal(bar.height, 3);
    assert.equal(bar.width, 250);
    assert.ok(bar.gapAbove >= 2 && bar.gapBelow >= 1, JSON.stringify(bar));
    assert.ok(bar.share > 0.35 && bar.share < 0.55, JSON.stringify(bar));
    assert.equal(bar.colour, 'rgb(188, 69, 83)');
    await shot('pt-install-40');

    await openTab('account');
    await waitFor('[data-action="signout"]');
    await openTab('plugins');
    await waitFor(`${row} .progress`);
    const after = await untilPercent(`${row} .running`, 'Atualizando', reached);
    assert.ok(after >= reached && after < 100, `${after} %`);

    // Progress changes the nodes in place, so a click that has begun still lands on them. (The
    // tab's second drawing, after its data load, is over by the time the share has grown.)
    const later = await untilPercent(`${row} .running`, 'Atualizando', after + 2);
    await session.run('window.kept = [...document.querySelectorAll(arguments[0])]', `${row} .row-actions button, ${row} .progress i`);
    await untilPercent(`${row} .running`, 'Atualizando', later + 2);
    assert.deepEqual(await session.run('return window.kept.map(e => e.isConnected)'), [true, true, true, true], 'Pause, Cancel, the running button and the bar');

    await session.click(`${row} [data-action="cancel-install"]`);
    await waitText(`${row} [data-action="install"]`, 'Atualizar');
    assert.equal(await text(`${row} .row-status .status-text > span`), `Atualização disponível: 0.9.0 → ${versions['tarvo-verb']}`);
    assert.equal(await exists('.progress'), false);
    assert.equal(await exists('.notice'), false);
    assert.equal(await text('.nav em'), '1');
    assert.equal(await session.run('return localStorage.getItem("dev.installed")'), '{"tarvo-verb":"0.9.0"}');
    await shot('pt-install-cancelled');
  });

  it('pause keeps what arrived through a new start, in both languages, and Resume goes on from there', async () => {
    await open({ lang: 'pt', installTime: 8000 }, 'index.html', { 'tarvo-verb': '0.9.0' });
    await signIn();
    const row = '[data-plugin="tarvo-verb"]';
    const status = `${row} .row-status .status-text > span`;
    await session.click(`${row} [data-action="install"]`);
    await untilPercent(`${row} .running`, 'Atualizando', 30);
    assert.equal(await text(`${row} [data-action="pause-install"]`), 'Pausar');
    await shot('pt-install-with-pause');

    await session.click(`${row} [data-action="pause-install"]`);
    await waitFor(`${row} [data-action="resume"]`);
    const kept = /^Pausado em ([0-9]{1,2}),([0-9]) de 48,0 MB$/.exec(await text(status));
    assert.ok(kept, await text(status));
    assert.equal(await text('.screen-header p'), 'Pausado: Tarvo Verb guarda o que já chegou');
    assert.equal(await session.run('return document.activeElement.getAttribute("data-action")'), 'resume', 'the keyboard is on Resume');
    assert.equal(await exists('.notice'), false);
    assert.equal(await text(`${row} [data-action="discard-paused"]`), 'Cancelar');
    assert.equal(await session.run('return localStorage.getItem("dev.installed")'), '{"tarvo-verb":"0.9.0"}');
    await shot('pt-paused');

    // Started again, in English: the row is still paused at what it kept.
    const query = new URLSearchParams({ api: server.origin, lang: 'en', installTime: 8000 });
    // The address it remembers would be typed after again.
    await session.run('localStorage.removeItem("dev.email")');
    await session.go(`${page.origin}/index.html?${query}`);
    await waitFor('#email');
    await signIn();
    await waitFor(`${row} [data-action="resume"]`);
    assert.equal(await text(status), `Paused at ${kept[1]}.${kept[2]} of 48.0 MB`);
    assert.equal(await text(`${row} [data-action="resume"]`), 'Resume');
    assert.equal(await text(`${row} [data-action="discard-paused"]`), 'Cancel');
    await shot('en-paused');

    await session.click(`${row} [data-action="resume"]`);
    const first = await untilPercent(`${row} .running`, 'Updating', 0);
    assert.ok(first >= Math.floor(Number(`${kept[1]}.${kept[2]}`) / 48 * 100) - 1, `goes on from what was kept: ${first} %`);
    await waitFor(`${row} [data-action="manual"]`, 'the update placed');
    assert.equal(await session.run('return localStorage.getItem("dev.paused")'), '{}');
  });

  it('update all downloads four at once with the fifth queued, the header over the whole batch, across a language switch, and cancels', async () => {
    const old = { 'brevaton-master': '0.1.0', 'brevaton-dyneq': '0.1.0', 'tarvo-verb': '0.1.0',
      'tarvo-delay': '0.1.0', 'yoln-rack': '0.1.0' };
    const four = ['brevaton-master', 'brevaton-dyneq', 'tarvo-verb', 'tarvo-delay'];
    await open({ lang: 'pt', installTime: 8000 }, 'index.html', old);
    await signIn();
    assert.equal(await text('.screen-header p'), '5 atualizações disponíveis.');
    await session.click('[data-action="update-all"]');
    await untilPercent('[data-plugin="brevaton-dyneq"] .running', 'Atualizando', 30);
    // All four downloading: none is ready yet, four are under way.
    assert.match(await label('.screen-header .running'), /^0 de 5 prontos, 4 em andamento · [0-9]{1,2} %$/);
    for (const id of four) assert.match(await label(`[data-plugin="${id}"] .running`), /^Atualizando [0-9]{1,2} %$/, id);
    assert.equal(await label('[data-plugin="yoln-rack"] .running'), 'Na fila');
    assert.equal(await session.run('return document.querySelectorAll(".progress").length'), 4);
    assert.equal(await exists('[data-plugin="yoln-rack"] .progress'), false);
    assert.equal(await text('.screen-header [data-action="cancel-install"]'), 'Cancelar');
    assert.equal(await text('.screen-header p'), '5 atualizações disponíveis.');
    assert.equal(await text('[data-plugin="tarvo-comp"] .row-actions'), 'Instalar');
    await boxes_([['.screen-header .button', null, null, null, 38], ['.plugin-row', 272, null, 968, 54]]);
    await shot('pt-update-all-four-at-once');

    await openTab('settings');
    await waitFor('.languages');
    await session.click('.languages [data-id="en"]');
    await waitText('.screen-header h1', 'Settings');
    await session.until('return state.plugins[0].line_name === "Brevaton · Mixing and mastering"', 'English plug-ins');
    await session.settle();
    await openTab('plugins');
    await waitFor('.screen-header .running');
    assert.match(await label('.screen-header .running'), /^0 of 5 ready, 4 under way · [0-9]{1,2}%$/);
    assert.equal(await label('[data-plugin="yoln-rack"] .running'), 'Queued');
    assert.match(await label('[data-plugin="brevaton-dyneq"] .running'), /^Updating [0-9]{1,2}%$/);
    assert.match(await text('[data-plugin="brevaton-dyneq"] .row-status .status-text > span'), /^Downloading [0-9]{1,2}\.[0-9] of 48\.0 MB[0-9]{1,2}%$/);

    await session.click('.screen-header [data-action="cancel-install"]');
    await waitText('.screen-header [data-action="update-all"]', 'Update all');
    assert.equal(await exists('.running'), false);
    assert.equal(await exists('.notice'), false);
    assert.equal(await text('.screen-header p'), 'Cancelled: the plugins are as they were');
    assert.deepEqual(JSON.parse(await session.run('return localStorage.getItem("dev.installed")')), old);
    await shot('en-update-all-cancelled');
  });
});

describe('account and settings', () => {
  it('changes the password, with a wrong current password first', async () => {
    await open({ lang: 'pt' });
    await signIn();
    await openTab('account');
    await waitFor('[data-action="change-password"]');
    assert.equal(await text('.screen-header p'), DEMO.email);
    assert.equal(await text('.panel.password-panel .masked-password'), '••••••••••');
    assert.match(await text('.panel.password-panel .changed-on'), /^Alterada em (1º|[0-9]{1,2}) de [a-zç]+ de 20[0-9]{2}\.$/);
    await shot('pt-account');

    await session.click('[data-action="change-password"]');
    await waitFor('#current-password');
    await openTab('account');
    assert.equal(await exists('[data-action="change-password"]'), true);
    assert.equal(await exists('#current-password'), false);

    await session.click('[data-action="change-password"]');
    await waitFor('#current-password');
    // As complete as the first access's: the new password twice, and the rule.
    assert.equal(await text('label[for="repeat-password"]'), 'Repita a senha');
    assert.equal(await text('.panel.password-panel .rule'), 'Use pelo menos 12 caracteres.');
    const before = (await server.requests()).length;
    await session.type('#current-password', DEMO.password);
    await session.type('#new-password', 'outra senha bem longa');
    await session.type('#repeat-password', 'outra senha bem longX');
    await session.click('form[data-form="change-password"] button[type="submit"]');
    await waitText('.panel.password-panel .error-line', 'As duas senhas estão diferentes.');
    assert.equal((await server.requests()).length, before, 'nothing sent');
    await shot('pt-account-password-mismatch');

    await session.type('#current-password', 'wrong one');
    await session.type('#new-password', 'outra senha bem longa');
    await session.type('#repeat-password', 'outra senha bem longa');
    await session.click('form[data-form="change-password"] button[type="submit"]');
    await waitText('.panel.password-panel .error-line', 'Senha incorreta.');
    assert.equal(await value('#current-password'), '');
    assert.equal(await value('#new-password'), '');

    await session.type('#current-password', DEMO.password);
    await session.type('#new-password', 'outra senha bem longa');
    await session.type('#repeat-password', 'outra senha bem longa');
    await session.click('form[data-form="change-password"] button[type="submit"]');
    await waitFor('[data-action="change-password"]');
    // Said on the screen, not only to a screen reader.
    await waitText('.panel.password-panel .confirmation', 'Senha alterada.');
    await shot('pt-account-password-changed');
    const changed = await session.run('return state.account.password_changed_at');
    const expected = await session.run('return longDate(arguments[0])', changed);
    await waitText('.panel.password-panel .changed-on', `Alterada em ${expected}.`);

    await session.click('[data-action="signout"]');
    await waitFor('form[data-form="login"]');
    await session.type('#password', 'outra senha bem longa');
    await session.click('form[data-form="login"] button[type="submit"]');
    await waitFor('.plugin-row');

    // The same in English.
    await session.run('setLang("en"); update()');
    await openTab('account');
    await session.click('[data-action="change-password"]');
    await waitFor('#repeat-password');
    assert.equal(await text('label[for="repeat-password"]'), 'Confirm password');
    assert.equal(await text('.panel.password-panel .rule'), 'Use at least 12 characters.');
    await session.type('#current-password', 'outra senha bem longa');
    await session.type('#new-password', 'a third long password');
    await session.type('#repeat-password', 'a third long passwort');
    await session.click('form[data-form="change-password"] button[type="submit"]');
    await waitText('.panel.password-panel .error-line', 'The passwords do not match.');
    await shot('en-account-password-mismatch');
    await session.type('#current-password', 'outra senha bem longa');
    await session.type('#new-password', 'a third long password');
    await session.type('#repeat-password', 'a third long password');
    await session.click('form[data-form="change-password"] button[type="submit"]');
    await waitText('.panel.password-panel .confirmation', 'Password changed.');
    await shot('en-account-password-changed');
  });

  it('switches the language both ways and keeps the showcase item', async () => {
    await open({ lang: 'pt' });
    const shown = await session.run('return state.showcase.id');
    await signIn();
    await openTab('settings');
    await waitFor('.languages');
    assert.equal(await text('.screen-header h1'), 'Configurações');
    assert.equal(await session.run('return document.querySelector(\'.languages [data-id="pt"]\').getAttribute("aria-pressed")'), 'true');
    await shot('pt-settings');

    await session.click('.languages [data-id="en"]');
    await waitText('.screen-header h1', 'Settings');
    assert.equal(await session.run('return document.documentElement.lang'), 'en');
    assert.equal(await text('.nav button[data-id="plugins"]'), 'My plugins');
    await session.until('return state.showcaseList[0].description.startsWith("Transparent")', 'the English showcase list');
    assert.equal(await session.run('return state.showcase.id'), shown);
    assert.equal(await session.run('return state.showcase === state.showcaseList.find(i => i.id === state.showcase.id)'), true);
    await session.until('return state.plugins[0].line_name === "Brevaton · Mixing and mastering"', 'English plug-ins');
    assert.equal(await session.run('return localStorage.getItem("dev.lang")'), '"en"');
    await shot('en-settings');

    await openTab('account');
    await waitFor('[data-action="signout"]');
    assert.match(await text('.panel.password-panel .changed-on'), /^Changed on [A-Z][a-z]+ [0-9]{1,2}, 20[0-9]{2}\.$/);
    await shot('en-account');

    await openTab('settings');
    await waitFor('.languages');
    const sent = (await server.requests()).length;
    await session.click('.languages [data-id="en"]');
    await session.settle();
    assert.equal((await server.requests()).length, sent);

    await session.click('.languages [data-id="pt"]');
    await waitText('.screen-header h1', 'Configurações');
    assert.equal(await session.run('return document.documentElement.lang'), 'pt-BR');
    await session.until('return state.plugins[0].line_name === "Brevaton · Mixagem e masterização"', 'Portuguese plug-ins');
    assert.equal(await session.run('return state.showcase.id'), shown);
  });

  it('a stored language choice wins over the parameter at the next load', async () => {
    await open({ lang: 'pt', showcase: 'yoln-rack' });
    await signIn();
    await openTab('settings');
    await waitFor('.languages');
    await session.click('.languages [data-id="en"]');
    await session.until('return localStorage.getItem("dev.lang") === \'"en"\'', 'the stored choice');
    await session.go(`${page.origin}/index.html?${new URLSearchParams({ api: server.origin, lang: 'pt', showcase: 'yoln-rack' })}`);
    await waitText('.sign-in h1', 'Sign in');
    assert.equal(await text('.showcase .showcase-name span'), 'A compression rack with clipper for drums and the mix bus.');
    await shot('en-sign-in');
  });

  it('signs out, telling the server', async () => {
    await open({ lang: 'en' });
    await signIn();
    await openTab('account');
    await waitFor('[data-action="signout"]');
    await session.click('[data-action="signout"]');
    await waitFor('form[data-form="login"]');
    assert.equal(await value('#email'), DEMO.email);
    assert.equal(await focused(), 'password');
    assert.equal(await session.run('return state.token'), null);
    const logout = (await server.requests()).filter(r => r.method === 'POST' && r.path === '/v1/auth/logout');
    assert.equal(logout.length, 1);
    assert.equal(logout[0].authorized, true);
  });

  it('a 401 on any path signs out without a message or a logout request', async () => {
    await open({ lang: 'en' });
    await signIn();
    await server.control('sessions/end', {});
    await session.click('.nav button[data-id="account"]');
    await waitFor('form[data-form="login"]');
    assert.equal(await text('.error-line'), '');
    assert.equal(await session.run('return state.token'), null);
    const requests = await server.requests();
    assert.equal(requests.filter(r => r.path === '/v1/auth/logout').length, 0);
    assert.ok(requests.some(r => r.status === 401 && r.path !== '/v1/auth/login'));
  });
});

// Boxes as WebKit lays them out at 1280 x 762: [selector, left, top, width, height], null for a
// value that is not checked.
async function boxes_(table) {
  const found = await session.run(`return arguments[0].map(([selector]) => {
    const e = document.querySelector(selector);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(v => Math.round(v * 100) / 100);
  })`, table);
  table.forEach(([selector, ...expected], i) => {
    assert.ok(found[i], 'no element ' + selector);
    expected.forEach((v, k) => {
      if (v !== null) assert.equal(found[i][k], v, `${selector} ${['left', 'top', 'width', 'height'][k]}`);
    });
  });
}

describe('visual style', () => {
  it('lays the screens out on the fixed geometry', async () => {
    await open({ lang: 'en', showcase: 'brevaton-comp' });
    await boxes_([
      ['.sign-in', 0, 0, 470, 762], ['.showcase', 470, 0, 810, 762], ['.showcase img', 471, 0, 810, 762],
      ['.sign-in .logo', 64, 70, 178, null], ['#email', 64, null, 342, 44],
      ['.sign-in .button', 64, null, 342, 44], ['.error-line', 64, null, 342, 20]
    ]);
    assert.equal(await session.run('return getComputedStyle(document.body).fontFamily'), 'Plex, sans-serif');
    await session.click('[data-action="first"]');
    await waitFor('form[data-form="start"]');
    await session.type('#email', 'someone@example.com');
    await session.click('form[data-form="start"] button');
    await waitFor('#code-digit-0');
    // The six boxes span the column, as the button under them does.
    await boxes_([['#code-digit-0', 64, null, 48.67, 54], ['#code-digit-1', 122.67, null, 48.67, 54], ['.steps u', null, null, 22, 1]]);
    const ends = await session.run(`const right = s => document.querySelector(s).getBoundingClientRect().right;
      return [right('#code-digit-5'), right('form[data-form="verify"] .button')];`);
    assert.ok(Math.abs(ends[0] - 406) < 0.1 && Math.abs(ends[1] - 406) < 0.1, JSON.stringify(ends));

    await session.click('[data-action="change-email"]');
    await waitFor('[data-action="back"]');
    await session.click('[data-action="back"]');
    await waitFor('form[data-form="login"]');
    await session.run('document.getElementById("email").value = ""');
    await signIn();
    await boxes_([
      ['.sidebar', 0, 0, 232, 762], ['.content', 232, 0, 1048, 762], ['.sidebar .logo', 24, 26, 150, null],
      ['.nav button', 18, null, 195, 38], ['.plugin-row', 272, null, 968, 54], ['.plugin-row img', 272, null, 60, 40],
      ['.plugin-row .row-name', 346, null, 250, null], ['.plugin-row .row-status', 596, null, 270, null], ['.plugin-row .button', null, null, null, 34]
    ]);
    // A long address ends in an ellipsis and leaves the side bar as it is.
    await session.run('state.email = "a-very-long-address-for-the-footer@a-long-domain.example.com"; render()');
    await boxes_([['.sidebar', 0, 0, 232, 762], ['.sidebar .sidebar-footer b', 24, null, 189, null]]);
    assert.equal(await session.run('const b = document.querySelector(".sidebar .sidebar-footer b"); return b.scrollWidth > b.clientWidth'), true);

    await openTab('account');
    await waitFor('[data-action="change-password"]');
    await boxes_([['.panel.password-panel', 272, null, 474, null], ['.screen-header .button', null, null, null, 38], ['.panel.password-panel .button', null, null, null, 36]]);
    await openTab('settings');
    await waitFor('.languages');
    await boxes_([['.panel .setting', 273, null, 966, 76], ['.languages button', null, null, null, 28]]);
    assert.equal(await session.run('const b = document.querySelector(".languages button"); b.disabled = true; return getComputedStyle(b).opacity'), '1');
    // One script: the tab's second drawing (after its data load) may replace the markup at any time.
    assert.deepEqual(await session.run('document.querySelector(".screen-header").insertAdjacentHTML("beforeend", \'<button class="button primary" disabled id="off">x</button>\'); const s = getComputedStyle(document.getElementById("off")); return [s.opacity, s.cursor]'), ['0.55', 'default']);
  });
});

describe('typeface', () => {
  it('draws the first screen from the subsets alone, and a character beyond them brings the complete face', async () => {
    await open({ lang: 'pt-BR', showcase: 'tarvo-verb' });
    const faces = `return document.fonts.ready.then(() => [...document.fonts]
      .map(f => [f.weight, f.unicodeRange === 'U+0-10FFFF' ? 'complete' : 'subset', f.status]).sort())`;
    assert.deepEqual(await session.run(faces), [
      ['400', 'complete', 'unloaded'], ['400', 'subset', 'loaded'],
      ['600', 'complete', 'unloaded'], ['600', 'subset', 'loaded']]);

    // A name from outside, in the weight of the showcase caption. The layout asks for the face,
    // and fonts.ready may still be the promise of the loads before it: wait for no face loading.
    await session.run('document.querySelector(".showcase .showcase-name b").textContent = "Łukasz Żółw"');
    await session.until(`document.body.getBoundingClientRect();
      return [...document.fonts].some(f => f.status === 'loaded' && f.unicodeRange === 'U+0-10FFFF')
        && [...document.fonts].every(f => f.status !== 'loading');`, 'a complete face loaded');
    assert.deepEqual(await session.run(faces), [
      ['400', 'complete', 'unloaded'], ['400', 'subset', 'loaded'],
      ['600', 'complete', 'loaded'], ['600', 'subset', 'loaded']]);
  });
});

// The installer's own words and ways on, with the packages fetched from the development server
// (download=real), so that sizes, speeds and failures are the server's.
describe('what an installer should say', () => {
  const row = id => `[data-plugin="${id}"]`;
  const firstLine = id => text(`${row(id)} .row-status .status-text > span`);
  const detail = id => text(`${row(id)} .row-status small`);

  it('says what an update changes, starts nothing a full disk cannot hold, and removes after naming what goes', async () => {
    const versions = await server.versions();
    const WORDS = {
      pt: { update: 'Atualização disponível: ', manual: 'Abrir manual',
        space: /^Precisa de [0-9,]+ (kB|MB); há 1 kB livres no disco de ~\/Library\/Audio\/Plug-Ins\.$/,
        confirm: 'Remover o Tarvo Verb? Saem tarvo-verb.component de ~/Library/Audio/Plug-Ins/Components; ' +
          'tarvo-verb.vst3 de ~/Library/Audio/Plug-Ins/VST3. Nada mais nas pastas muda.', removed: 'Tarvo Verb removido.' },
      en: { update: 'Update available: ', manual: 'Open manual',
        space: /^It needs [0-9.]+ (kB|MB); there are 1 kB free on the disk of ~\/Library\/Audio\/Plug-Ins\.$/,
        confirm: 'Remove Tarvo Verb? This takes away tarvo-verb.component from ~/Library/Audio/Plug-Ins/Components; ' +
          'tarvo-verb.vst3 from ~/Library/Audio/Plug-Ins/VST3. Nothing else in the folders changes.', removed: 'Tarvo Verb removed.' }
    };
    for (const [lang, words] of Object.entries(WORDS)) {
      await open({ lang, freeSpace: '1000' }, 'index.html', { 'tarvo-verb': '0.9.0' });
      await signIn();
      assert.equal(await firstLine('tarvo-verb'), `${words.update}0.9.0 \u2192 ${versions['tarvo-verb']}`);
      assert.equal(await text(`${row('tarvo-verb')} [data-action="manual"]`), words.manual);
      await shot(`${lang}-update-what-changes`);

      await session.click(`${row('tarvo-verb')} [data-action="install"]`);
      await waitFor('.notice.failure');
      assert.match(await text('#failure-text'), words.space);
      assert.equal(await session.run('return localStorage.getItem("dev.installed")'), '{"tarvo-verb":"0.9.0"}', 'nothing started');
      await shot(`${lang}-no-space`);

      await session.click(`${row('tarvo-verb')} [data-action="ask-remove"]`);
      await waitFor('#removal [data-action="confirm-remove"]:not([aria-disabled])');
      assert.equal(await text('#removal-text'), words.confirm);
      await shot(`${lang}-remove-confirm`);
      await session.click('#removal [data-action="confirm-remove"]');
      await waitText('.screen-header p', words.removed);
      assert.equal(await session.run('return localStorage.getItem("dev.installed")'), '{}');
      assert.equal(await exists(`${row('tarvo-verb')} [data-action="ask-remove"]`), false);
      await shot(`${lang}-removed`);
    }
  });

  it('sizes before installing, speed and time left during a throttled download, then installed', async () => {
    const versions = await server.versions();
    await server.control('package-size', { plugin: 'tarvo-verb', bytes: 3000000 });
    await open({ lang: 'en', download: 'real' }, 'index.html',
      { 'tarvo-verb': '0.9.0', 'brevaton-master': versions['brevaton-master'] });
    await signIn();
    assert.equal(await detail('tarvo-verb'), 'Download 3.0 MB');
    assert.match(await detail('tarvo-comp'), /^Download [0-9]+ kB$/);
    assert.equal(await exists(`${row('brevaton-master')} .row-status small`), false, 'nothing to download');
    await shot('en-installer-sizes');

    await server.control('throttle', { bytesPerSecond: 300000 });
    await session.click(`${row('tarvo-verb')} [data-action="install"]`);
    const speed = await session.until(
      'const e = document.querySelector(arguments[0]); return e && new RegExp(arguments[1]).test(e.textContent) ? e.textContent : false;',
      'speed and time left', `${row('tarvo-verb')} .row-status small`, '^[0-9]+(\\.[0-9])? (kB|MB)/s \u00b7 [0-9]+ (s|min) left$');
    assert.match(await firstLine('tarvo-verb'), /^Downloading [0-9]\.[0-9] of 3\.0 MB[0-9]{1,2}%$/);
    // About 300 kB/s, smoothed: the figure is near the limit, not a burst or a stall.
    const perSecond = Number(/^([0-9.]+) kB/.exec(speed) ? /^([0-9.]+)/.exec(speed)[1] : 0);
    assert.ok(perSecond > 150 && perSecond < 450, speed);
    await shot('en-installer-speed');
    await server.control('throttle', { bytesPerSecond: 0 });
    await waitText(`${row('tarvo-verb')} .row-status .status-text > span`, `Installed, ${versions['tarvo-verb']}`);
  });

  it('a failure names its plug-in and offers Retry, which goes through; a dismiss takes it away', async () => {
    const versions = await server.versions();
    await open({ lang: 'en', download: 'real' });
    await signIn();
    await server.control('fault', { plugin: 'tarvo-comp', fault: 'unavailable' });
    await session.click(`${row('tarvo-comp')} .row-actions button`);
    await waitText('#failure-text', 'Tarvo Comp: the download is not available right now. Nothing was changed.' +
      ' Try again in a few minutes.');
    assert.equal(await text('.notice [data-action="retry"]'), 'Retry');
    assert.equal(await session.run('return document.querySelector(\'.notice [data-action="retry"]\').getAttribute("aria-label")'),
      'Retry installing Tarvo Comp');
    assert.equal(await firstLine('tarvo-comp'), '', 'the row is as it was');
    await shot('en-installer-failure');

    await session.click('.notice [data-action="retry"]');
    await waitText(`${row('tarvo-comp')} .row-status .status-text > span`, `Installed, ${versions['tarvo-comp']}`);
    assert.equal(await exists('.notice'), false);

    await server.control('fault', { plugin: 'tarvo-delay', fault: 'truncated' });
    await session.click(`${row('tarvo-delay')} .row-actions button`);
    await waitText('#failure-text', 'Tarvo Delay: the download did not complete. Nothing was changed.');
    await session.click('.notice [data-action="dismiss"]');
    await session.until('return !document.querySelector(".notice")', 'the message to go');
    assert.equal(await session.run('return document.activeElement && document.activeElement.id'), 'screen-title');
  });

  it('a cancel says the plug-in is as it was, or that a first install installed nothing', async () => {
    await open({ lang: 'pt', installTime: 8000 }, 'index.html', { 'tarvo-verb': '0.9.0' });
    await signIn();
    await session.click(`${row('tarvo-verb')} [data-action="install"]`);
    await untilPercent(`${row('tarvo-verb')} .running`, 'Atualizando', 5);
    await session.click(`${row('tarvo-verb')} [data-action="cancel-install"]`);
    await waitText('.screen-header p', 'Cancelado: Tarvo Verb está como estava');
    await shot('pt-installer-cancelled');

    await session.click(`${row('tarvo-comp')} .row-actions button`);
    await untilPercent(`${row('tarvo-comp')} .running`, 'Instalando', 5);
    await session.click(`${row('tarvo-comp')} [data-action="cancel-install"]`);
    await waitText('.screen-header p', 'Cancelado: Tarvo Comp não foi instalado');
    await shot('pt-installer-cancelled-first-install');
    await session.run('setLang("en"); update()');
    await session.click(`${row('tarvo-comp')} .row-actions button`);
    await untilPercent(`${row('tarvo-comp')} .running`, 'Installing', 5);
    await session.click(`${row('tarvo-comp')} [data-action="cancel-install"]`);
    await waitText('.screen-header p', 'Cancelled: Tarvo Comp was not installed');
    await shot('en-installer-cancelled-first-install');
  });

  it('Check for updates finds a new version and leaves the screen and the focus as they were', async () => {
    const versions = await server.versions();
    await open({ lang: 'en' }, 'index.html', { 'tarvo-delay': versions['tarvo-delay'] });
    await signIn();
    await session.click('[data-action="check-updates"]');
    await waitText('.screen-header p', 'No new updates.');
    await server.control('version', { plugin: 'tarvo-delay', version: '7.0.0' });
    await session.run('document.querySelector(".content").scrollTop = 40; window.mark = document.querySelector(\'[data-plugin="yoln-rack"]\')');
    await session.click('[data-action="check-updates"]');
    await waitText('.screen-header p', '1 update available.');
    assert.equal(await firstLine('tarvo-delay'), `Update available: ${versions['tarvo-delay']} → 7.0.0`);
    assert.equal(await text('.nav em'), '1');
    assert.equal(await session.run('return document.activeElement.getAttribute("data-action")'), 'check-updates');
    assert.equal(await session.run('return window.mark === document.querySelector(\'[data-plugin="yoln-rack"]\')'), true,
      'the rows were brought up to date, not drawn again');
    await shot('en-installer-check-for-updates');
  });

  it('sign-in: the last address is remembered, a password can be shown, Caps Lock is told', async () => {
    await open({ lang: 'en' });
    await signIn();
    await session.click('.nav button[data-id="account"]');
    await waitFor('[data-action="signout"]');
    await session.click('[data-action="signout"]');
    await waitFor('form[data-form="login"]');
    // A new start: the address is there, the password is not, and the keyboard is on the password.
    await session.go(`${page.origin}/index.html?${new URLSearchParams({ api: server.origin, lang: 'en' })}`);
    await waitFor('#password');
    assert.equal(await value('#email'), DEMO.email);
    assert.equal(await value('#password'), '');
    assert.equal(await focused(), 'password');
    assert.equal(await session.run('return localStorage.getItem("dev.email")'), JSON.stringify(DEMO.email));

    await session.keys('visible secret');
    await session.click('[data-action="show-password"][data-id="password"]');
    assert.equal(await session.run('return document.getElementById("password").type'), 'text');
    assert.equal(await text('[data-action="show-password"]'), 'Hide');
    // Named by what it shows: the word on it starts its name.
    assert.equal(await session.run('return document.querySelector(\'[data-action="show-password"]\').getAttribute("aria-label")'), 'Hide password');
    await session.run(`document.getElementById('password').dispatchEvent(new KeyboardEvent('keydown',
      { key: 'A', bubbles: true, modifierCapsLock: true }))`);
    assert.equal(await session.run('return document.getElementById("caps-password").hidden'), false);
    assert.equal(await text('#caps-password'), 'Caps Lock is on');
    await shot('en-installer-password-shown');
    await session.click('[data-action="show-password"][data-id="password"]');
    assert.equal(await session.run('return document.getElementById("password").type'), 'password');
  });

  it('the code step counts down to another code and shows how long the code is valid', async () => {
    await open({ lang: 'pt' });
    await session.click('[data-action="first"]');
    await waitFor('form[data-form="start"]');
    await session.type('#email', 'timer@example.com');
    await session.click('form[data-form="start"] button');
    await waitFor('#code-times');
    assert.match(await text('#code-times'), /^O código vale por mais (10:00|9:5[0-9])\.$/);
    // The resend link waits for its minute, with the time left on it.
    const resend = '[data-action="resend"]';
    assert.match(await text(resend), /^Enviar outro código em (1:00|0:5[0-9])$/);
    assert.equal(await session.run('return document.querySelector(arguments[0]).getAttribute("aria-disabled")', resend), 'true');
    assert.equal(await session.run('return getComputedStyle(document.querySelector(arguments[0])).color', resend), 'rgb(166, 166, 172)');
    const before = (await server.requests()).length;
    await session.click(resend);
    await session.settle();
    assert.equal((await server.requests()).length, before, 'a click while it waits sends nothing');
    assert.equal(await text('.error-line'), '');
    const first = await text('#code-times');
    await session.run('document.getElementById("code-digit-0").value = "4"');
    await session.until('return document.getElementById("code-times").textContent !== arguments[0]', 'the next second', first);
    assert.equal(await value('#code-digit-0'), '4', 'the tick leaves what was typed');
    await shot('pt-installer-code-times');

    // Once the minute is over: the link is usable, and what it did is said as a confirmation.
    await session.run('state.codeSentAt -= 60000');
    await waitText(resend, 'Enviar outro código');
    await session.click(resend);
    await waitText('.error-line', 'Enviamos um código novo.');
    assert.equal(await session.run('return document.querySelector(".error-line").className'), 'error-line confirmation');
    assert.equal(await session.run('return getComputedStyle(document.querySelector(".error-line")).color'), 'rgb(111, 191, 143)');
    assert.match(await text(resend), /^Enviar outro código em (1:00|0:5[0-9])$/);
    await shot('pt-code-resent');
    await session.run('setLang("en"); update()');
    await session.until('return /^The code is valid for/.test(document.getElementById("code-times").textContent)', 'the times in English');
    assert.match(await text(resend), /^Send another code in (1:00|0:5[0-9])$/);
    await shot('en-code-waiting');
    await session.run('state.codeSentAt -= 60000');
    await waitText(resend, 'Send another code');
    await session.click(resend);
    await waitText('.error-line', 'We sent a new code.');
    await shot('en-code-resent');
  });

  it('cut text can be read in full on hover and keyboard focus', async () => {
    await open({ lang: 'en' });
    await signIn();
    const long = 'A reverb of rooms and plates, dense without turning muddy, with a long tail and early reflections';
    await session.run(`state.plugins.find(p => p.id === "tarvo-verb").description = arguments[0];
      state.plugins.find(p => p.id === "tarvo-comp").description = "Short"; render()`, long);
    const cut = `${row('tarvo-verb')} .row-name span`;
    assert.equal(await session.run('return document.querySelector(arguments[0]).getAttribute("title")', cut), long);
    assert.equal(await exists(`${row('tarvo-comp')} .row-name span[title]`), false, 'text that fits has no title');
    assert.equal(await exists('.plugin-row [tabindex]'), false, 'a row takes no Tab stops beyond its buttons');
    // The keyboard on the row's button draws its text whole over the block, and nothing moves.
    const before = await session.run('return JSON.stringify(document.querySelector(arguments[0]).getBoundingClientRect())', cut);
    await session.click('#screen-title');
    await session.keys(KEY.tab);
    while (await session.run('return document.activeElement.getAttribute("data-id")') !== 'tarvo-verb') await session.keys(KEY.tab);
    const shown = await session.run(`const block = document.querySelector(arguments[0]).closest('.row-name');
      const after = getComputedStyle(block, '::after');
      return [after.content, after.position, JSON.stringify(document.querySelector(arguments[0]).getBoundingClientRect())];`, cut);
    assert.deepEqual(shown, [`"Tarvo Verb\\a ${long}"`, 'absolute', before]);
    await shot('en-installer-cut-text');
    // Cut text outside the rows, such as a long address, is a Tab stop of its own.
    await session.run('state.email = "a-very-long-address-for-the-footer@a-long-domain.example.com"; render()');
    assert.equal(await session.run('return document.querySelector(".sidebar .sidebar-footer b").tabIndex'), 0);
    assert.equal(await session.run('return document.querySelector(".sidebar .sidebar-footer b").title'), 'a-very-long-address-for-the-footer@a-long-domain.example.com');
  });
});

// A loopback port where nothing listens until `reach` puts a relay to the development server there.
async function laterServer(target) {
  const open = new Set();
  const relay = net.createServer(client => {
    const upstream = net.connect(Number(new URL(target).port), '127.0.0.1');
    client.pipe(upstream).pipe(client);
    const end = () => { client.destroy(); upstream.destroy(); open.delete(end); };
    open.add(end);
    client.on('error', end);
    upstream.on('error', end);
  });
  const port = await new Promise(resolve => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    reach: () => new Promise(resolve => relay.listen(port, '127.0.0.1', resolve)),
    // The web view keeps its connections open: they are ended here, not waited for.
    stop: () => new Promise(resolve => {
      relay.close(resolve);
      for (const end of open) end();
    })
  };
}

describe('offline start', () => {
  const row = id => `[data-plugin="${id}"]`;
  const WORDS = {
    pt: { offline: 'Sem conexão: mostrando os plugins instalados neste computador. O app tenta o servidor de novo sozinho.',
      online: '1 atualização disponível.', installed: 'Instalado, 0.9.0', whatsNew: 'Novidades',
      notes: 'Novo modo <b>Sala</b>, com pré-delay até 500 ms.\nMenos CPU em sessões longas.' },
    en: { offline: 'Offline: showing the plugins installed on this computer. Trying the server again by itself.',
      online: '1 update available.', installed: 'Installed, 0.9.0', whatsNew: 'What\'s new',
      notes: 'A new <b>Room</b> mode, with pre-delay up to 500 ms.\nLess CPU in long sessions.' }
  };

  it('shows what is installed from a saved session, then brings the rows up to date in place once the server answers', async () => {
    for (const [lang, words] of Object.entries(WORDS)) {
      await server.control('version', { plugin: 'tarvo-verb', version: '3.2.0', notes: { pt: WORDS.pt.notes, en: WORDS.en.notes } });
      const token = await serverSignIn(server);
      const later = await laterServer(server.origin);
      try {
        await open({ lang, api: later.origin, session: token }, 'index.html', { 'tarvo-verb': '0.9.0' });
        await waitFor('.plugin-row');
        assert.equal(await text('.screen-header p'), words.offline);
        assert.equal(await text(`${row('tarvo-verb')} .row-status .status-text > span`), words.installed);
        assert.deepEqual(await session.run(`return [...document.querySelectorAll('${row('tarvo-verb')} .row-actions button')]
          .map(b => b.getAttribute('data-action'))`), ['ask-remove', 'row-more', 'manual']);
        assert.equal(await exists('[data-action="install"]'), false, 'nothing to install without the server');
        assert.equal(await text('.sidebar .sidebar-footer b'), '', 'no address is known in a plain browser');
        await shot(`${lang}-offline-start`);

        // The server comes: at the next pause the same rows change where they stand.
        await session.run('window.keptRows = document.querySelector(".plugin-rows"); document.querySelector(\'[data-action="check-updates"]\').focus()');
        await later.reach();
        // The system saying the network is back is a moment to ask at once, not at the next pause.
        await session.run('window.dispatchEvent(new Event("online"))');
        await waitText('.screen-header p', words.online);
        assert.equal(await session.run('return window.keptRows === document.querySelector(".plugin-rows")'), true, 'drawn in place');
        assert.equal(await session.run('return document.activeElement.getAttribute("data-action")'), 'check-updates', 'the keyboard stays');
        assert.equal(await text('.sidebar .sidebar-footer b'), DEMO.email);
        assert.equal(await exists(`${row('tarvo-verb')} [data-action="install"]`), true);
        await shot(`${lang}-offline-then-online`);

        // What the update brings, disclosed: the server's words as text, its markup shown as written.
        const toggle = `${row('tarvo-verb')} [data-action="toggle-notes"]`;
        assert.equal(await text(toggle), words.whatsNew);
        assert.equal(await session.run('return document.getElementById("notes-tarvo-verb").hidden'), true);
        await session.click(toggle);
        await session.until(`return document.querySelector('${toggle}').getAttribute('aria-expanded') === 'true'`, 'the notes open');
        assert.deepEqual(await session.run(`const notes = document.getElementById('notes-tarvo-verb');
          const lines = notes.getBoundingClientRect().height / parseFloat(getComputedStyle(notes).lineHeight);
          return [notes.hidden, notes.textContent, notes.children.length, lines > 1.9 && lines < 3]`),
        [false, words.notes, 0, true]);
        // The row's own line as it was: nothing wraps under the notes' line.
        assert.equal(await session.run(`const r = document.querySelector('${row('tarvo-verb')}');
          return Math.round(r.querySelector('.row-actions').getBoundingClientRect().top - r.getBoundingClientRect().top)`), 10);
        assert.equal(await session.run(`return document.activeElement === document.querySelector('${toggle}')`), true);
        await shot(`${lang}-whats-new`);
        await session.keys(KEY.enter);
        await session.until(`return document.querySelector('${toggle}').getAttribute('aria-expanded') === 'false'`, 'closed by the keyboard');
      } finally {
        await later.stop();
      }
    }
  });
});

describe('kept packages', () => {
  const row = id => `[data-plugin="${id}"]`;
  const firstLine = id => text(`${row(id)} .row-status .status-text > span`);
  const actions = id => session.run('return [...document.querySelectorAll(arguments[0])].map(b => b.textContent)', `${row(id)} .row-actions button`);

  it('a row goes back to its kept version, holds at its version, and Settings show what is kept', async () => {
    const versions = await server.versions();
    const WORDS = {
      pt: { more: ['Voltar para 0.9.0', 'Reparar', 'Mostrar na pasta', 'Não atualizar', 'Fechar'], back: 'Tarvo Verb voltou para 0.9.0.',
        held: `Mantido na 0.9.0 (${versions['yoln-rack']} disponível)`, use: /^Usando 96,0 MB de 2 GB\.$/, tab: 'Configurações' },
      en: { more: ['Go back to 0.9.0', 'Repair', 'Show in folder', "Don't update", 'Close'], back: 'Tarvo Verb is back at 0.9.0.',
        held: `Held at 0.9.0 (${versions['yoln-rack']} available)`, use: /^Using 96\.0 MB of 2 GB\.$/, tab: 'Settings' }
    };
    for (const [lang, words] of Object.entries(WORDS)) {
      await open({ lang }, 'index.html', { 'tarvo-verb': versions['tarvo-verb'], 'yoln-rack': '0.9.0' });
      await session.run('localStorage.setItem("dev.kept", arguments[0])', JSON.stringify([
        { plugin: 'tarvo-verb', version: versions['tarvo-verb'], size: 48000000 }, { plugin: 'tarvo-verb', version: '0.9.0', size: 48000000 }]));
      await signIn();
      await session.click(`${row('tarvo-verb')} [data-action="row-more"]`);
      await waitFor(`${row('tarvo-verb')} [data-action="go-back"]`);
      assert.deepEqual(await actions('tarvo-verb'), words.more);
      assert.equal(await session.run('return document.activeElement.getAttribute("data-action")'), 'go-back', 'the keyboard goes with them');
      await shot(`${lang}-row-more`);
      await session.click(`${row('tarvo-verb')} [data-action="go-back"]`);
      // Back at the old version, the current one is an update again.
      await waitText(`${row('tarvo-verb')} .row-status .status-text > span`,
        `${lang === 'pt' ? 'Atualização disponível: ' : 'Update available: '}0.9.0 \u2192 ${versions['tarvo-verb']}`);
      assert.equal(JSON.parse(await session.run('return localStorage.getItem("dev.installed")'))['tarvo-verb'], '0.9.0');
      await shot(`${lang}-went-back`);

      await session.click(`${row('yoln-rack')} [data-action="row-more"]`);
      await session.click(`${row('yoln-rack')} [data-action="hold"]`);
      await waitText(`${row('yoln-rack')} .row-status .status-text > span`, words.held);
      assert.equal(await exists(`${row('yoln-rack')} [data-action="install"]`), false);
      assert.equal(await text('.nav em'), '1', 'the badge counts tarvo-verb only');
      await shot(`${lang}-held`);

      await openTab('settings');
      await waitFor('#cache-use');
      assert.match(await text('#cache-use'), words.use);
      await shot(`${lang}-settings-cache`);
    }
  });
});

describe('native adapter and zoom', () => {
  it('leaves the zoom to the web view: Control +, - and 0 ask for its levels, the page draws at its own size', async () => {
    await open({ zoom: '3' }, 'native.html');
    assert.equal(await text('.sign-in h1'), 'Sign in');
    assert.deepEqual(await session.run('return window.invoked.slice(0, 2)'), ['config:0', 'getToken:1']);
    assert.deepEqual(await session.run('return window.listened'), ['__juce__complete', 'installProgress', 'manualProgress', 'windowActive']);
    await session.click('#email');
    // From the stored 300 %: up to 400 % and no further, then down, then back to 100 %.
    for (const key of ['=', '+', '-', '-', '0']) await session.chord([KEY.control], key);
    await session.until('return (window.zooms || []).length === 4', 'four zooms asked for');
    assert.deepEqual(await session.run('return window.zooms'), [4, 3, 2.5, 1]);
    assert.deepEqual(await session.run('return [document.documentElement.style.zoom, getComputedStyle(document.documentElement).zoom]'), ['', '1']);
    assert.equal(await session.run('return document.getElementById("email").value'), '', 'the keys typed nothing');
  });
});
