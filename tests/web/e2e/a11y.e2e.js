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
      await session.type('#senha', 'not the password');
      await session.click('form[data-form="login"] button[type="submit"]');
      await message('.erro');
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
      await message('.erro');
    }],
    ['code step', async () => {
      await session.run('document.getElementById("email").value = ""');
      await session.type('#email', 'axe@example.com');
      await session.click('form[data-form="start"] button[type="submit"]');
      await waitFor('#c0');
    }],
    ['code step, wrong code', async () => {
      const code = await server.code('axe@example.com');
      await session.click('#c0');
      await session.keys(code.split('').map(d => String((Number(d) + 1) % 10)).join(''));
      await session.click('form[data-form="verify"] button[type="submit"]');
      await message('.erro');
    }],
    ['new password, mismatch', async () => {
      await session.click('#c0');
      await session.keys(await server.code('axe@example.com'));
      await session.click('form[data-form="verify"] button[type="submit"]');
      await waitFor('#nova2');
      await session.type('#nova', 'a long enough password');
      await session.type('#nova2', 'another long password');
      await session.click('form[data-form="password"] button[type="submit"]');
      await message('.erro');
    }],
    ['plug-ins with updates', async () => {
      await open({ lang, installTime: '8000' }, old);
      await signIn();
    }],
    ['an install under way', async () => {
      await session.click('[data-plugin="tarvo-comp"] button');
      await session.until('return !!document.querySelector(".barra") && state.batches[0].items["tarvo-comp"]?.phase === "downloading"', 'the bar');
    }],
    ['an install cancelled', async () => {
      await session.click('[data-plugin="tarvo-comp"] [data-action="cancel-install"]');
      await session.until('return state.batches.length === 0', 'the cancel');
    }],
    ['update all under way, items queued', async () => {
      await session.settle();
      await session.click('[data-action="update-all"]');
      await session.until('return state.batches[0] && Object.values(state.batches[0].items).some(item => item.phase === "downloading")', 'the first item');
    }],
    ['update all cancelled', async () => {
      await session.click('.topo [data-action="cancel-install"]');
      await session.until('return state.batches.length === 0', 'the cancel');
    }],
    ['a failed install', async () => {
      await open({ lang, installError: 'permission_refused' }, old);
      await signIn();
      await session.click('[data-plugin="tarvo-verb"] button');
      await waitFor('.aviso');
    }],
    ['account', async () => {
      await openTab('conta');
      await waitFor('[data-action="change-password"]');
    }],
    ['account, password form with an error', async () => {
      await session.click('[data-action="change-password"]');
      await waitFor('#atual');
      await session.type('#atual', 'wrong one');
      await session.type('#nova', 'another long password');
      await session.click('form[data-form="change-password"] button[type="submit"]');
      await message('.cx.p .erro');
    }],
    ['settings', async () => {
      await openTab('ajustes');
      await waitFor('.idioma');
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
    for (const id of ['fala', 'alerta']) {
      const region = document.getElementById(id);
      new MutationObserver(() => window.heard.push(id + ': ' + region.textContent.trim()))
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
    assert.deepEqual(await session.run('return ["fala", "alerta"].map(id => document.getElementById(id).getAttribute("aria-live"))'),
      ['polite', 'assertive']);

    // A wrong password: spoken at once, the field marked and pointing at the message.
    await session.keys(DEMO.email);
    await tabTo(now => now.id === 'senha');
    await session.keys('not the password' + KEY.enter);
    await hears('alerta: E-mail ou senha incorretos.');
    assert.equal((await active()).id, 'senha');
    assert.deepEqual(await session.run(`const f = document.getElementById('senha');
      return [f.getAttribute('aria-invalid'), document.getElementById(f.getAttribute('aria-describedby')).textContent];`),
    ['true', 'E-mail ou senha incorretos.']);

    await session.keys(DEMO.password + KEY.enter);
    await waitFor('.lin');
    await hears(`fala: Você entrou como ${DEMO.email}. Meus plugins. 1 atualização disponível.`);
    assert.equal((await active()).id, 'titulo');
    assert.equal(await text('#titulo'), 'Meus plugins');

    // Install from the keyboard: Cancel takes the focus, Escape cancels, the row's button gets it back.
    await tabTo(now => now.label === 'Atualizar Tarvo Verb');
    await session.keys(KEY.enter);
    await focusIs('Cancelar a instalação de Tarvo Verb');
    await hears('fala: Atualizando Tarvo Verb.');
    await hears('fala: Tarvo Verb: 25 %.');
    assert.equal(await session.run('return document.querySelector(\'[data-plugin="tarvo-verb"] [role="progressbar"]\').getAttribute("aria-label")'), 'Tarvo Verb');
    await session.keys(KEY.escape);
    await focusIs('Atualizar Tarvo Verb', 'the focus back on the row');
    await hears('fala: Instalação cancelada. Nada foi alterado.');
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
    await waitFor('#titulo');
    await session.until('return document.getElementById("titulo").textContent === "Settings"', 'English');
    await focusIs('English', 'the focus on the language chosen');
    await hears('fala: Language: English.');
    await session.until('return state.plugins[0].line_name === "Brevaton · Mixing and mastering"', 'English plug-ins');
    await session.settle();
    await focusIs('English', 'the focus kept across the second drawing');

    // The password form: its first field on opening, Escape closes it back to its button.
    await tabTo(now => now.label === 'Account', true);
    await session.keys(KEY.enter);
    await focusIs('Account', 'the account heading');
    await tabTo(now => now.label === 'Change password');
    await session.keys(KEY.enter);
    await session.until('return document.activeElement.id === "atual"', 'the first field');
    await session.keys(KEY.escape);
    await focusIs('Change password', 'the focus back on the button');
    assert.equal(await session.run('return !!document.getElementById("atual")'), false);

    await tabTo(now => now.label === 'Sign out', true);
    await session.keys(KEY.enter);
    await waitFor('form[data-form="login"]');
    assert.equal((await active()).id, 'senha');
    await hears('fala: You have signed out. Sign in. Sign in with the email address used at checkout.');
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'heard.txt'), (await heard()).join('\n') + '\n');
  });

  it('moves between the code boxes with the arrow keys, Home and End', async () => {
    await open({ lang: 'en' });
    await session.click('[data-action="first"]');
    await waitFor('form[data-form="start"]');
    await session.keys('arrows@example.com' + KEY.enter);
    await waitFor('#c0');
    assert.equal((await active()).id, 'c0');
    await session.keys('12');
    const cases = [[KEY.left, 'c1'], [KEY.left, 'c0'], [KEY.left, 'c0'], [KEY.end, 'c5'],
      [KEY.right, 'c5'], [KEY.home, 'c0'], [KEY.right, 'c1']];
    for (const [key, expected] of cases) {
      await session.keys(key);
      assert.equal((await active()).id, expected);
    }
    assert.equal(await session.run('return [0,1,2,3,4,5].map(i => document.getElementById("c" + i).value).join("")'), '12');
  });
});
