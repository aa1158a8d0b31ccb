// The page in real WebKit as a screen reader and a keyboard meet it: axe-core over every screen
// and state in both languages, and the whole journey done with the keyboard alone.
// Usage: node --test a11y.e2e.js, with DEVSERVER (the server's binary) and SCREENSHOTS (a folder).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { KEY } = require('./webdriver.js');
const { startWorld, stopWorld, pageSteps } = require('./world.js');
const { DEMO } = require('../../harness/devserver.js');

const shots = process.env.SCREENSHOTS || path.join(__dirname, '..', '..', '..', 'build', 'screenshots', 'page');
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const world = {};
const steps = pageSteps(world);
const open = (params, installed) => steps.open(params, 'index.html', installed);
const { text, waitFor } = steps;
const signIn = (email = DEMO.email, password = DEMO.password) => steps.signIn(email, password);
let session;
let page;
let server;




async function openTab(id) {
  await session.run('window.accountBefore = state.account');
  await session.click(`.nav button[data-id="${id}"]`);
  await session.until('return state.account !== window.accountBefore', `the data load of the tab ${id}`);
  await session.settle();
}

// axe's findings for the page as it is now: [{ id, impact, nodes, targets }].
async function audit() {
  await session.settle();
  if (!await session.run('return !!window.axe')) await session.run(AXE);
  return session.runAsync(`const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ['violations'] })
      .then(r => done(r.violations.map(v => ({ id: v.id, impact: v.impact, nodes: v.nodes.length,
        targets: v.nodes.slice(0, 3).map(n => n.target.join(' ')) }))))
      .catch(e => done([{ id: 'axe failed: ' + e.message, impact: 'critical', nodes: 0, targets: [] }]));`);
}

before(async () => {
  assert.ok(process.env.DEVSERVER, 'DEVSERVER names the development account server');
  ({ session, page, server } = await startWorld(world));
  const { chrome } = world;
  await session.setWindow(1280 + chrome.width, 762 + chrome.height);
  await session.until('return innerWidth === 1280 && innerHeight === 762', 'the layout size');
});

after(() => stopWorld(world));

beforeEach(async () => {
  await server.control('reset', {});
});

const message = selector => session.until(
  'const e = document.querySelector(arguments[0]); return !!e && e.textContent.trim() !== ""', 'a message in ' + selector, selector);

// Every screen and state a person can reach, each reached as a person would, in one language.
function states(lang) {
  const old = { 'brevaton-master': '0.1.0', 'tarvo-verb': '0.1.0', 'yoln-rack': '0.1.0' };
  return [
    ['sign-in', async () => open({ lang })],
    ['sign-in, wrong password', async () => {
      await session.type('#email', DEMO.email);
      await session.type('#password', 'not the password');
      await session.click('form[data-form="login"] button[type="submit"]');
      await message('.error-line');
    }],
    ['first access', async () => {
      await session.click('[data-action="first"]');
      await waitFor('form[data-form="start"]');
    }],
    ['forgotten password, bad address', async () => {
      await session.click('[data-action="back"]');
      await waitFor('form[data-form="login"]');
      await session.click('[data-action="forgot"]');
      await waitFor('form[data-form="start"]');
      await session.run('document.getElementById("email").value = ""');
      await session.type('#email', 'no address');
      await session.click('form[data-form="start"] button[type="submit"]');
      await message('.error-line');
    }],
    ['code step', async () => {
      await session.run('document.getElementById("email").value = ""');
      await session.type('#email', 'axe@example.com');
      await session.click('form[data-form="start"] button[type="submit"]');
      await waitFor('#code-digit-0');
    }],
    ['code step, wrong code', async () => {
      const code = await server.code('axe@example.com');
      await session.click('#code-digit-0');
      await session.keys(code.split('').map(d => String((Number(d) + 1) % 10)).join(''));
      await session.click('form[data-form="verify"] button[type="submit"]');
      await message('.error-line');
    }],
    ['new password, mismatch', async () => {
      await session.click('#code-digit-0');
      await session.keys(await server.code('axe@example.com'));
      await session.click('form[data-form="verify"] button[type="submit"]');
      await waitFor('#repeat-password');
      await session.type('#new-password', 'a long enough password');
      await session.type('#repeat-password', 'another long password');
      await session.click('form[data-form="password"] button[type="submit"]');
      await message('.error-line');
    }],
    ['plug-ins with updates', async () => {
      await open({ lang, installTime: '8000' }, old);
      await signIn();
    }],
    ["what's new, open", async () => {
      await session.click('[data-plugin="tarvo-verb"] [data-action="toggle-notes"]');
      await waitFor('[data-plugin="tarvo-verb"] [aria-expanded="true"]');
    }],
    ['an install under way', async () => {
      await session.click('[data-plugin="tarvo-comp"] [data-action="install"]');
      await session.until('return !!document.querySelector(".progress") && state.batches[0].items["tarvo-comp"]?.phase === "downloading"', 'the bar');
    }],
    ['an install cancelled', async () => {
      await session.click('[data-plugin="tarvo-comp"] [data-action="cancel-install"]');
      await session.until('return state.batches.length === 0', 'the cancel');
    }],
    ['an install paused', async () => {
      await session.click('[data-plugin="tarvo-comp"] [data-action="install"]');
      await session.until('return state.batches[0]?.items["tarvo-comp"]?.done > 0', 'the bar');
      await session.click('[data-plugin="tarvo-comp"] [data-action="pause-install"]');
      await waitFor('[data-plugin="tarvo-comp"] [data-action="resume"]');
    }],
    ['a paused download discarded', async () => {
      await session.click('[data-plugin="tarvo-comp"] [data-action="discard-paused"]');
      await session.until('return Object.keys(state.paused).length === 0', 'the discard');
    }],
    ['update all under way, items queued', async () => {
      await session.settle();
      await session.click('[data-action="update-all"]');
      await session.until('return state.batches[0] && Object.values(state.batches[0].items).some(item => item.phase === "downloading")', 'the first item');
    }],
    ['update all cancelled', async () => {
      await session.click('.screen-header [data-action="cancel-install"]');
      await session.until('return state.batches.length === 0', 'the cancel');
    }],
    ['a failed install', async () => {
      await open({ lang, installError: 'permission_refused' }, old);
      await signIn();
      await session.click('[data-plugin="tarvo-verb"] [data-action="install"]');
      await waitFor('.notice');
    }],
    ['a removal asked for', async () => {
      await session.click('[data-plugin="tarvo-verb"] [data-action="ask-remove"]');
      await waitFor('#removal [data-action="confirm-remove"]:not([aria-disabled])');
    }],
    ['account', async () => {
      await openTab('account');
      await waitFor('[data-action="change-password"]');
    }],
    ['account, password form with an error', async () => {
      await session.click('[data-action="change-password"]');
      await waitFor('#current-password');
      await session.type('#current-password', 'wrong one');
      await session.type('#new-password', 'another long password');
      await session.click('form[data-form="change-password"] button[type="submit"]');
      await message('.panel.password-panel .error-line');
    }],
    ['settings', async () => {
      await openTab('settings');
      await waitFor('.languages');
    }],
    ['a saved session, offline', async () => {
      await open({ lang, api: 'http://127.0.0.1:9', session: 'kept' }, old);
      await waitFor('.plugin-row');
    }]
  ].map(([name, reach]) => [`${lang} ${name}`, reach]);
}

function table(rows) {
  const lines = ['| state | rule | impact | elements |', '|---|---|---|---|'];
  for (const [state, found] of rows) {
    if (found.length === 0) lines.push(`| ${state} | (none) | | |`);
    for (const v of found) lines.push(`| ${state} | ${v.id} | ${v.impact} | ${v.nodes} |`);
  }
  return lines.join('\n') + '\n';
}

describe('axe-core', () => {
  it('finds no serious or critical violation on any screen or state, in either language', async () => {
    const rows = [];
    for (const [name, reach] of [...states('pt'), ...states('en')]) {
      await reach();
      rows.push([name, await audit()]);
    }
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'axe.md'), table(rows));
    const bad = rows.flatMap(([state, found]) => found
      .filter(v => v.impact === 'serious' || v.impact === 'critical' ||
        v.id === 'landmark-one-main' || v.id === 'page-has-heading-one')
      .map(v => `${state}: ${v.id} (${v.impact}, ${v.nodes}) ${v.targets.join(', ')}`));
    assert.deepEqual(bad, []);
  });
});

// Where the keyboard is: enough of the focused element to tell which control it is.
const active = () => session.run(`const e = document.activeElement;
  if (!e || e === document.body) return null;
  return { id: e.id, label: e.getAttribute('aria-label') || e.textContent.trim(),
    inside: document.getElementById('app').contains(e) };`);

// Tab (or Shift+Tab) until the focused control matches; every stop on the way is in the page.
async function tabTo(match, back = false, most = 30) {
  for (let i = 0; i < most; i++) {
    if (back) await session.chord([KEY.shift], KEY.tab);
    else await session.keys(KEY.tab);
    const now = await active();
    assert.ok(now && now.inside, `Tab left the page: ${JSON.stringify(now)}`);
    if (match(now)) return now;
  }
  throw new Error('never reached the control');
}

const focusIs = (label, what) => session.until(
  'const e = document.activeElement; return !!e && (e.getAttribute("aria-label") || e.textContent.trim()) === arguments[0]',
  what || `the focus on "${label}"`, label);

// Everything put into the two spoken regions from now on, in order.
async function listen() {
  await session.run(`window.heard = [];
    for (const [id, name] of [['status-region', 'status'], ['alert-region', 'alert']]) {
      const region = document.getElementById(id);
      new MutationObserver(() => window.heard.push(name + ': ' + region.textContent.trim()))
        .observe(region, { childList: true, characterData: true, subtree: true });
    }`);
}
const heard = () => session.run('return window.heard');
const hears = (expected) => session.until('return window.heard.some(t => t === arguments[0])', `to hear "${expected}"`, expected);

describe('keyboard only', () => {
  it('signs in, installs, cancels with Escape, switches the language and signs out, focus placed at each step', async () => {
    await open({ lang: 'pt', installTime: 8000 }, { 'tarvo-verb': '0.9.0' });
    await listen();
    assert.equal((await active()).id, 'email');
    assert.deepEqual(await session.run('return ["status-region", "alert-region"].map(id => document.getElementById(id).getAttribute("aria-live"))'),
      ['polite', 'assertive']);

    // A wrong password: spoken at once, the field marked and pointing at the message.
    await session.keys(DEMO.email);
    await tabTo(now => now.id === 'password');
    await session.keys('not the password' + KEY.enter);
    await hears('alert: E-mail ou senha incorretos.');
    assert.equal((await active()).id, 'password');
    assert.deepEqual(await session.run(`const f = document.getElementById('password');
      return [f.getAttribute('aria-invalid'), document.getElementById(f.getAttribute('aria-describedby')).textContent];`),
    ['true', 'E-mail ou senha incorretos.']);

    await session.keys(DEMO.password + KEY.enter);
    await waitFor('.plugin-row');
    await hears(`status: Você entrou como ${DEMO.email}. Meus plugins. 1 atualização disponível.`);
    assert.equal((await active()).id, 'screen-title');
    assert.equal(await text('#screen-title'), 'Meus plugins');

    // Install from the keyboard: Cancel takes the focus, Escape cancels, the row's button gets it back.
    await tabTo(now => now.label === 'Atualizar Tarvo Verb');
    await session.keys(KEY.enter);
    await focusIs('Cancelar a instalação de Tarvo Verb');
    await hears('status: Atualizando Tarvo Verb.');
    await hears('status: Tarvo Verb: 25 %.');
    assert.equal(await session.run('return document.querySelector(\'[data-plugin="tarvo-verb"] [role="progressbar"]\').getAttribute("aria-label")'), 'Tarvo Verb');
    await session.keys(KEY.escape);
    await focusIs('Atualizar Tarvo Verb', 'the focus back on the row');
    await hears('status: Instalação cancelada. Nada foi alterado.');
    assert.equal(await session.run('return localStorage.getItem("dev.installed")'), '{"tarvo-verb":"0.9.0"}');

    // Remove asks first, in a dialog named for it that takes the keyboard; Escape keeps the plug-in
    // and gives the keyboard back to the row.
    await tabTo(now => now.label === 'Remover Tarvo Verb', true);
    await session.keys(KEY.enter);
    await focusIs('Manter', 'the focus on Keep');
    assert.deepEqual(await session.run(`const d = document.getElementById('removal');
      return [d.getAttribute('role'), d.getAttribute('aria-label'), document.getElementById(d.getAttribute('aria-describedby')).textContent];`),
    ['alertdialog', 'Remover Tarvo Verb', 'Remover o Tarvo Verb? Saem tarvo-verb.component de ~/Library/Audio/Plug-Ins/Components; ' +
      'tarvo-verb.vst3 de ~/Library/Audio/Plug-Ins/VST3. Nada mais nas pastas muda.']);
    await session.keys(KEY.escape);
    await focusIs('Remover Tarvo Verb', 'the focus back on the row');
    assert.equal(await session.run('return !!document.getElementById("removal")'), false);
    assert.equal(await session.run('return localStorage.getItem("dev.installed")'), '{"tarvo-verb":"0.9.0"}');

    // Past the last control Tab comes round to the first, never to a stop outside the page.
    const first = await session.run('return document.querySelector(".nav button").textContent');
    let wrapped = false;
    for (let i = 0; i < 40 && !wrapped; i++) {
      const before = await session.run('return document.activeElement === [...document.querySelectorAll("#app button")].pop()');
      await session.keys(KEY.tab);
      const now = await active();
      assert.ok(now && now.inside, `Tab left the page: ${JSON.stringify(now)}`);
      wrapped = before && now.label.startsWith(first);
    }
    assert.ok(wrapped, 'Tab did not come round');

    // Settings: the heading takes the focus, then the language chosen keeps it.
    await tabTo(now => now.label === 'Configurações');
    await session.keys(KEY.enter);
    await focusIs('Configurações', 'the settings heading');
    await tabTo(now => now.label === 'English');
    await session.keys(KEY.enter);
    await waitFor('#screen-title');
    await session.until('return document.getElementById("screen-title").textContent === "Settings"', 'English');
    await focusIs('English', 'the focus on the language chosen');
    await hears('status: Language: English.');
    await session.until('return state.plugins[0].line_name === "Brevaton · Mixing and mastering"', 'English plug-ins');
    await session.settle();
    await focusIs('English', 'the focus kept across the second drawing');

    // The password form: its first field on opening, Escape closes it back to its button.
    await tabTo(now => now.label === 'Account', true);
    await session.keys(KEY.enter);
    await focusIs('Account', 'the account heading');
    await tabTo(now => now.label === 'Change password');
    await session.keys(KEY.enter);
    await session.until('return document.activeElement.id === "current-password"', 'the first field');
    await session.keys(KEY.escape);
    await focusIs('Change password', 'the focus back on the button');
    assert.equal(await session.run('return !!document.getElementById("current-password")'), false);

    await tabTo(now => now.label === 'Sign out', true);
    await session.keys(KEY.enter);
    await waitFor('form[data-form="login"]');
    assert.equal((await active()).id, 'password');
    await hears('status: You have signed out. Sign in. Sign in with the email address used at checkout.');
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'heard.txt'), (await heard()).join('\n') + '\n');
  });

  it('moves between the code boxes with the arrow keys, Home and End', async () => {
    await open({ lang: 'en' });
    await session.click('[data-action="first"]');
    await waitFor('form[data-form="start"]');
    await session.keys('arrows@example.com' + KEY.enter);
    await waitFor('#code-digit-0');
    assert.equal((await active()).id, 'code-digit-0');
    await session.keys('12');
    const cases = [[KEY.left, 'code-digit-1'], [KEY.left, 'code-digit-0'], [KEY.left, 'code-digit-0'], [KEY.end, 'code-digit-5'],
      [KEY.right, 'code-digit-5'], [KEY.home, 'code-digit-0'], [KEY.right, 'code-digit-1']];
    for (const [key, expected] of cases) {
      await session.keys(key);
      assert.equal((await active()).id, expected);
    }
    assert.equal(await session.run('return [0,1,2,3,4,5].map(i => document.getElementById("code-digit-" + i).value).join("")'), '12');
  });
});
